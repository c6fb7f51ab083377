// The preview of a region with the real engine and the shipped models: its pixels are those of the
// same region in the run on the whole picture, for methods whose runs shrink before and after the
// engine and blend, and the previews of one region are flipped between by changing the method.
#include <QComboBox>
#include <QCheckBox>
#include <QDir>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <filesystem>

#include "tests/support/EngineFolder.h"
#include "tests/support/JobWait.h"
#include "app/TForm1.h"
#include "engine/Models.h"
#include "platform/qt/MessageBox.h"
#include "processing/RegionRuns.h"
#include "ProcessingFakes.h"

namespace fs = std::filesystem;

class PreviewEndToEndTest : public QObject {
    Q_OBJECT

private:
    QTemporaryDir root;
    QString temp;
    std::unique_ptr<TForm1> form;
    QStringList messages;

    Ui::TForm1& ui() { return form->Controls(); }

    // Zooms into the middle of the picture, so that the part in view lies inside it.
    void zoomIn()
    {
        form->ZoomViewTo(4.0, QPointF(ui().Panel1->width() / 2.0, ui().Panel1->height() / 2.0));
        QVERIFY(form->ViewZoomed());
    }

    // By the button, or by its shortcut.
    imaging::ImageBuffer preview(bool byKey = false)
    {
        const std::uint64_t shown = form->ResultsShown();
        if (byKey)
            QTest::keyClick(form.get(), Qt::Key_P, Qt::ControlModifier);
        else
            ui().PreviewButton->click();
        [&] { QVERIFY(support::WaitForJobEnd(*form)); }();
        // A preview is no result: Save as still has only what Start made.
        [&] { QCOMPARE(form->ResultsShown(), shown); }();
        return form->ShownPreview() ? *form->ShownPreview() : imaging::ImageBuffer();
    }

    // The whole picture's run, and its part where the preview shown lies.
    imaging::ImageBuffer sameRegionOfTheWholeRun(QRect place)
    {
        const std::uint64_t shown = form->ResultsShown();
        QPushButton* start = ui().PageControl1->currentWidget() == ui().TabSheet1 ? ui().Button4 : ui().Button7;
        [&] { QVERIFY(support::ClickStart(*form, start)); }();
        [&] { QCOMPARE(form->ResultsShown(), shown + 1); }();
        return processing::CopyArea(form->Result(), place);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(root.isValid());
        temp = root.filePath("temp");
        QVERIFY(QDir().mkpath(temp));
        support::UseRealEngine(temp, REAL_ENGINE_PATH,
                               [](const engine::Model& model) { return fs::path(SHIPPED_MODELS) / model.name; });
        platform::SetMessagePresenter(
            [this](QWidget*, platform::MessageKind, const QString&, const QString& text) { messages << text; });
    }

    void cleanupTestCase() { platform::SetMessagePresenter({}); }

    void init()
    {
        form = std::make_unique<TForm1>();
        form->resize(700, 560);
        form->show();
        QVERIFY(QTest::qWaitForWindowExposed(form.get()));
        messages.clear();  // start-up finds no engine archive beside the test and says so
    }

    void cleanup() { form.reset(); }

    void aPreviewIsThatRegionOfTheWholeRun_data()
    {
        QTest::addColumn<QString>("picture");
        QTest::addColumn<bool>("upscale");
        QTest::addColumn<QString>("method");
        QTest::addColumn<QString>("zoom");
        QTest::addColumn<bool>("soft");
        // The photograph model enlarges 4 times, the text model 8: x2 and x4 shrink after the
        // engine by 2 and 1, and by 4 and 2. The noise removal's photograph shrinks before the
        // engine by 4, the dithered colours after it by 4.
        QTest::newRow("photo x2") << "cat.png" << true << "2) Photograph" << "x2" << false;
        QTest::newRow("photo x4") << "cat.png" << true << "2) Photograph" << "x4" << false;
        QTest::newRow("text x2") << "text.png" << true << "3) Text" << "x2" << false;
        QTest::newRow("text x4") << "text.png" << true << "3) Text" << "x4" << false;
        QTest::newRow("photo x2 soft") << "cat.png" << true << "2) Photograph" << "x2" << true;
        QTest::newRow("noise photo, a JPEG") << "cat-artifacts.jpg" << false << "2) Photograph" << "" << false;
        QTest::newRow("noise dither") << "coffee-dithered.gif" << false << "4) Dithered Colors" << "" << false;
    }

    void aPreviewIsThatRegionOfTheWholeRun()
    {
        QFETCH(QString, picture);
        QFETCH(bool, upscale);
        QFETCH(QString, method);
        QFETCH(QString, zoom);
        QFETCH(bool, soft);
        ui().PageControl1->setCurrentWidget(upscale ? ui().TabSheet1 : ui().TabSheet2);
        support::OpenAndWait(*form, QStringLiteral(VANTREL_TEST_IMAGES "/") + picture);
        QVERIFY(form->PictureOpened());
        (upscale ? ui().MetCombo : ui().MetCombo3)->setCurrentText(method);
        if (upscale)
            ui().ZoomCombo->setCurrentText(zoom);
        (upscale ? ui().CheckBox1 : ui().CheckBox3)->setChecked(soft);
        zoomIn();
        const imaging::ImageBuffer previewed = preview();
        const QRect place = form->ShownPreviewPlace();
        QVERIFY(!previewed.empty());
        QCOMPARE(proctest::SizeOf(previewed), place.size());
        // Inside the picture, so that the crop's edges are not the picture's.
        QVERIFY2(place.left() > 0 && place.top() > 0, qPrintable(QString("%1,%2").arg(place.x()).arg(place.y())));
        QVERIFY(form->PreviewText().contains(method));

        const imaging::ImageBuffer whole = sameRegionOfTheWholeRun(place);
        QVERIFY(place.right() < form->Result().width - 1 && place.bottom() < form->Result().height - 1);
        QCOMPARE(proctest::SizeOf(whole), place.size());
        QVERIFY2(whole.pixels == previewed.pixels, "the preview differs from the same region of the whole run");
        QVERIFY2(messages.isEmpty(), qPrintable(messages.join('\n')));
    }

    // Two methods previewed on one region: changing the method flips between their previews,
    // a method not previewed shows the source alone, and another picture forgets them.
    void previewsOfOneRegionAreFlippedBetween()
    {
        support::OpenAndWait(*form, QStringLiteral(VANTREL_TEST_IMAGES "/cat.png"));
        ui().ZoomCombo->setCurrentText("x2");
        ui().MetCombo->setCurrentText("2) Photograph");
        zoomIn();
        const imaging::ImageBuffer photo = preview();
        ui().MetCombo->setCurrentText("1) Cartoon / Anime");
        const imaging::ImageBuffer cartoon = preview(true);
        QVERIFY(!photo.empty() && !cartoon.empty());
        QVERIFY(photo.pixels != cartoon.pixels);

        ui().MetCombo->setCurrentText("2) Photograph");
        QVERIFY(form->ShownPreview() && form->ShownPreview()->pixels == photo.pixels);
        QVERIFY(!ui().Image2->isHidden());
        ui().MetCombo->setCurrentText("3) Text");
        QVERIFY(!form->ShownPreview());
        QVERIFY(ui().Image2->isHidden());
        QCOMPARE(form->PreviewText(), QString());
        ui().MetCombo->setCurrentText("1) Cartoon / Anime");
        QVERIFY(form->ShownPreview() && form->ShownPreview()->pixels == cartoon.pixels);

        support::OpenAndWait(*form, QStringLiteral(VANTREL_TEST_IMAGES "/text.png"));
        QVERIFY(!form->ShownPreview());
        ui().MetCombo->setCurrentText("2) Photograph");
        QVERIFY(!form->ShownPreview());
        QCOMPARE(QDir(temp).entryList(QDir::Files), QStringList());
    }
};

QTEST_MAIN(PreviewEndToEndTest)
#include "PreviewEndToEndTest.moc"
