// The main window's viewer driven offscreen: opening, dropping, the comparison view and its
// divider, zoom and pan, Save as and Copy. One file over 600 lines: every case drives the same
// window through the fixtures at the top, and QtTest runs one test class a program.
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMouseEvent>
#include <QCheckBox>
#include <QSet>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>
#include <optional>
#include <QThreadPool>
#include <QTimer>
#include <QWheelEvent>
#include <cmath>
#include <functional>

#include "tests/support/JobWait.h"
#include "app/SaveQuality.h"
#include "app/TForm1.h"
#include "imaging/ImageCodecs.h"
#include "app/VantrelApplication.h"
#include "platform/qt/MessageBox.h"
#include "viewer/DividerDrag.h"
#include "viewer/ZoomedView.h"
#include "FileDialogs.h"
#include "TestFiles.h"

namespace {

struct Shown {
    QString caption;
    QString text;
};

const QRgb kRed = qRgb(255, 0, 0);
const QRgb kGreen = qRgb(0, 255, 0);

} // namespace

class ViewerWindowTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<TForm1> form;
    QList<Shown> warnings;
    QStringList questions;
    bool answer = false;  // to every question
    std::unique_ptr<QTemporaryDir> dir;
    std::uint32_t clock = 0;
    std::uint32_t redrawCost = 0;  // what the clock moves on while a redraw runs
    int clockReads = 0;
    std::unique_ptr<QObject> timers;  // dialog answers still waiting, dropped after each test
    // The quality asked after Save as: the names it was asked for, what it started from, and the
    // answer (0: the quality offered, -1: cancel, else that quality).
    QStringList qualityAsked;
    viewer::ExportQuality qualityOffered;
    int qualityAnswer = 0;

    Ui::TForm1& ui() { return form->Controls(); }

    QString file(const QString& name) const { return dir->filePath(name); }

    // A picture file: left half red, right half blue.
    QString picture(const QString& name, int width, int height)
    {
        viewertest::WritePng(file(name), viewertest::Halves(width, height));
        return file(name);
    }

    void showPage(QWidget* page)
    {
        ui().PageControl1->setCurrentWidget(page);
        QCoreApplication::processEvents();
    }

    // The panel at the size the documented numbers assume: the window grows or shrinks by what the
    // panel lacks or has over it, as the page's layout hands the panel what the window gains.
    void usePanel(int width, int height)
    {
        form->resize(form->size() + QSize(width, height) - ui().Panel1->size());
        QCoreApplication::processEvents();
        QCOMPARE(ui().Panel1->size(), QSize(width, height));
    }

    // A picture open and a solid green result shown in a panel of the designed size.
    void compare(int width = 1000, int height = 500)
    {
        usePanel(496, 410);
        support::OpenAndWait(*form, picture("source.png", width, height));
        form->ShowResult(viewertest::Solid(width * 4, height * 4, 0, 255, 0));
        form->RedrawComparison();
    }

    // Column by column across the view's middle row: 'S' where the source shows, 'R' where the
    // green result shows, '?' elsewhere.
    QString viewColumns()
    {
        const QImage view = ui().Image1->picture();
        QString columns;
        const int y = view.height() / 2;
        for (int x = 0; x < view.width(); ++x)
            columns += view.pixel(x, y) == form->SourceOnScreen().pixel(x, y) ? 'S' : view.pixel(x, y) == kGreen ? 'R' : '?';
        return columns;
    }

    // The column at which the view changes from source to result, or -1.
    int resultStartsAt()
    {
        const QImage view = ui().Image1->picture();
        const int y = view.height() / 2;
        for (int x = 0; x < view.width(); ++x)
            if (view.pixel(x, y) != form->SourceOnScreen().pixel(x, y))
                return x;
        return view.width();
    }

    void mouse(QEvent::Type type, Qt::MouseButton button, int panelX)
    {
        const QPointF local(panelX - ui().Image2->x(), 1000);
        const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(button);
        QMouseEvent event(type, local, ui().Image2->mapToGlobal(local), type == QEvent::MouseMove ? Qt::NoButton : button,
                          held, Qt::NoModifier);
        QApplication::sendEvent(ui().Image2, &event);
    }

    void answerNextDialog(std::function<bool(QFileDialog*)> fill)
    {
        support::AnswerNextFileDialog(timers.get(), std::move(fill));
    }

    // Save as through the dialog with the given name and 1-based filter. The name is typed into
    // the name field, as selecting an existing file waits for the folder's listing.
    void saveAs(const QString& name, int filter)
    {
        answerNextDialog([name, filter](QFileDialog* dialog) {
            dialog->selectNameFilter(dialog->nameFilters().at(filter - 1));
            support::TypeFileName(dialog, name);
            return true;
        });
        ui().MenuItem7->trigger();
        support::WaitForWindow(*form);
    }

    // A wheel turn of `notches` (negative: towards the user) with the pointer at a panel position.
    void wheel(QPointF panelPoint, int notches, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        const QPointF local = panelPoint - QPointF(ui().Image1->pos());
        QWheelEvent event(local, ui().Image1->mapToGlobal(local), QPoint(), QPoint(0, 120 * notches), Qt::NoButton,
                          modifiers, Qt::NoScrollPhase, false);
        QApplication::sendEvent(ui().Image1, &event);
    }

    // A press, a move and a release of `button` on `widget`, at positions given in the panel.
    void dragOn(QWidget* widget, Qt::MouseButton button, QPoint from, QPoint to)
    {
        const auto send = [&](QEvent::Type type, QPoint panelPoint) {
            const QPointF local = widget->mapFrom(ui().Panel1, panelPoint);
            const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(button);
            QMouseEvent event(type, local, widget->mapToGlobal(local), type == QEvent::MouseMove ? Qt::NoButton : button,
                              held, Qt::NoModifier);
            QApplication::sendEvent(widget, &event);
        };
        send(QEvent::MouseButtonPress, from);
        clock += 40;
        send(QEvent::MouseMove, to);
        send(QEvent::MouseButtonRelease, to);
    }

    // The colour shown at a panel position.
    QRgb shownAt(QPoint panelPoint)
    {
        return ui().Image1->picture().pixel(panelPoint - ui().Image1->pos()) & 0xFFFFFF;
    }

    // Which column of the coded picture each view column shows along the view's middle row.
    QList<int> shownColumns(int first, int count)
    {
        QList<int> columns;
        for (int x = first; x < first + count; ++x)
            columns << viewertest::PlaceOf(shownAt(QPoint(x, ui().Panel1->height() / 2))).first;
        return columns;
    }

    static QSize sizeOf(const QString& path)
    {
        const imaging::ImageBuffer image = imaging::LoadImage(viewer::ToFilePath(path));
        return QSize(image.width, image.height);
    }

private slots:
    void init()
    {
        warnings.clear();
        platform::SetMessagePresenter([this](QWidget*, platform::MessageKind, const QString& caption,
                                             const QString& text) { warnings.append({caption, text}); });
        questions.clear();
        answer = false;
        platform::SetQuestionPresenter([this](QWidget*, const QString&, const QString& text) {
            questions << text;
            return answer;
        });
        qualityAsked.clear();
        qualityAnswer = 0;
        app::SetSaveQualityPresenter([this](QWidget*, const QString& name, const viewer::ExportQuality& offered)
                                         -> std::optional<viewer::ExportQuality> {
            qualityAsked << QFileInfo(name).fileName();
            qualityOffered = offered;
            if (qualityAnswer < 0)
                return std::nullopt;
            viewer::ExportQuality chosen = offered;
            if (qualityAnswer > 0) {
                chosen.jpegQuality = qualityAnswer;
                chosen.webpQuality = qualityAnswer;
                chosen.webpLossless = false;
            }
            return chosen;
        });
        clock = 100000;
        redrawCost = 0;
        viewer::SetDragTickSource([this] { return clock + (clockReads++ > 0 ? redrawCost : 0); });
        timers = std::make_unique<QObject>();
        support::FailOnForgottenDialogs(timers.get());
        dir = std::make_unique<QTemporaryDir>();
        QVERIFY(dir->isValid());
        form = std::make_unique<TForm1>();
        form->show();
        QVERIFY(QTest::qWaitForWindowExposed(form.get()));
        warnings.clear();  // start-up finds no engine archive beside the test
    }

    void cleanup()
    {
        timers.reset();
        form.reset();
        dir.reset();
        platform::SetMessagePresenter({});
        platform::SetQuestionPresenter({});
        app::SetSaveQualityPresenter({});
        viewer::SetDragTickSource({});
    }

    void startsEmpty()
    {
        QVERIFY(!ui().Image1->isVisible());
        QVERIFY(!ui().Image2->isVisible());
        QCOMPARE(ui().Image2->size(), QSize(55, 2000));
        QCOMPARE(ui().Panel1->captionColor(), QColor(Qt::white));
        // The panel takes the rest of the page, right of the controls and below the size label.
        QWidget* page = ui().TabSheet1;
        const QMargins margins = page->layout()->contentsMargins();
        QCOMPARE(ui().Panel1->geometry().right(), page->width() - margins.right() - 1);
        QCOMPARE(ui().Panel1->geometry().bottom(), page->height() - margins.bottom() - 1);
        QVERIFY(ui().Panel1->x() > ui().GroupBox4->geometry().right());
        QVERIFY(ui().Panel1->y() > ui().ResLabel->geometry().bottom());
        QVERIFY(form->findChild<QFileDialog*>("SelectDirectoryDialog1"));
    }

    void highResolutionWarningAboveThreeMillionPixels()
    {
        support::OpenAndWait(*form, picture("exact.png", 2000, 1500));
        QVERIFY(warnings.isEmpty());
        QCOMPARE(form->OpenedSize().width(), 2000);
        support::OpenAndWait(*form, picture("above.png", 2001, 1500));
        QCOMPARE(warnings.size(), 1);
        QCOMPARE(warnings[0].caption, QString("High-resolution"));
        QCOMPARE(warnings[0].text, QString("You opened a high-resolution. Upscaling it might take a lot of time"));
        QCOMPARE(form->OpenedSize().width(), 2001);
        QCOMPARE(form->OpenedPath(), file("above.png"));
    }

    // An opened picture preselects the upscale method that fits it and says why, until the user
    // picks one: their choice stays, and the note still says what the picture looks like.
    void openingSuggestsTheUpscaleMethodUntilTheUserPicksOne()
    {
        const QString samples = VANTREL_TEST_IMAGES;
        const struct {
            const char* file;
            int method;
            QString note;
        } cases[] = {{"drawing.png", 0, "Looks like a drawing"},
                     {"cat.png", 1, "Looks like a photograph"},
                     {"text.png", 2, "Looks like text"}};
        for (const auto& c : cases) {
            support::OpenAndWait(*form, samples + "/" + c.file);
            QCOMPARE(ui().MetCombo->currentIndex(), c.method);
            QCOMPARE(ui().SuggestionLabel->text(), c.note);
        }
        ui().MetCombo->setCurrentIndex(1);
        emit ui().MetCombo->activated(1);
        support::OpenAndWait(*form, samples + "/drawing.png");
        QCOMPARE(ui().MetCombo->currentIndex(), 1);
        QCOMPARE(ui().SuggestionLabel->text(), QString("Looks like a drawing"));
        QVERIFY(warnings.isEmpty());

        // Whichever note a picture brings, Start keeps its place, also where a note takes more
        // lines than another (German, at the window's narrowest).
        form->SetLanguage("de");
        form->resize(form->minimumSizeHint());
        std::optional<QPoint> start;
        for (const auto& c : cases) {
            support::OpenAndWait(*form, samples + "/" + c.file);
            QTest::qWait(20);  // the layout follows the note's new text
            const QPoint at = ui().Button4->mapTo(form.get(), QPoint(0, 0));
            if (!start)
                start = at;
            QCOMPARE(at, *start);
        }
        form->SetLanguage("en");
    }

    void openingKeepsAScreenSizedCopyAndShowsTheSource()
    {
        support::OpenAndWait(*form, picture("photo.png", 1000, 500));
        const QSize screen = QGuiApplication::primaryScreen()->size() * QGuiApplication::primaryScreen()->devicePixelRatio();
        QCOMPARE(QSize(form->OpenedPicture().width, form->OpenedPicture().height), screen);
        QVERIFY(form->PictureOpened());
        QCOMPARE(ui().Panel1->captionColor(), QColor(Qt::black));
        QVERIFY(ui().Image1->isVisible());
        QVERIFY(!ui().Image2->isVisible());
        QCOMPARE(form->SourceOnScreen().size(), ui().Image1->size());
        QCOMPARE(ui().Image1->picture(), form->SourceOnScreen());
    }

    void capitalTiffNamesTakeTheTiffRoute()
    {
        support::OpenAndWait(*form, picture("first.png", 40, 30));
        const QImage shownBefore = ui().Image1->picture();

        // PNG content under a TIFF name goes to the TIFF reader, which refuses it; the error
        // reaches the caller and nothing has changed.
        viewertest::WritePng(file("photo.TIF"), viewertest::Halves(64, 48));
        warnings.clear();
        support::OpenAndWait(*form, file("photo.TIF"));
        QCOMPARE(warnings.size(), 1);
        QVERIFY2(warnings[0].text.contains("not a TIFF"), qPrintable(warnings[0].text));
        warnings.clear();
        QCOMPARE(form->OpenedPath(), file("first.png"));
        QCOMPARE(form->OpenedSize().width(), 40);
        QCOMPARE(ui().Image1->picture(), shownBefore);
        QCOMPARE(ui().ResLabel->text(), QString::fromUtf8("40 x 30 px \u2192 160 x 120 px"));

        viewertest::WriteFile(file("scan.TIFF"), viewertest::MinimalTiff(7, 5));
        support::OpenAndWait(*form, file("scan.TIFF"));
        QCOMPARE(form->OpenedSize().width(), 7);
        // A further extension after .tif leaves the name to decoding by content.
        viewertest::WriteFile(file("x.tif.png"), viewertest::MinimalTiff(9, 6));
        support::OpenAndWait(*form, file("x.tif.png"));
        QCOMPARE(form->OpenedSize().width(), 9);
    }

    void aFailedOpenBeforeAnyPictureLeavesTheEmptyView()
    {
        viewertest::WriteFile(file("broken.png"), {0x89, 'P', 'N', 'G', 1, 2, 3});
        // The error is told as every error escaping a handler is.
        support::OpenAndWait(*form, file("broken.png"));
        QCOMPARE(warnings.size(), 1);
        QVERIFY2(warnings[0].text.contains("broken.png"), qPrintable(warnings[0].text));
        warnings.clear();
        QVERIFY(!form->PictureOpened());
        QVERIFY(form->OpenedPath().isEmpty());
        QCOMPARE(ui().Panel1->captionColor(), QColor(Qt::white));
        QVERIFY(!ui().Image1->isVisible());
        support::OpenAndWait(*form, QString());
        QVERIFY(!form->PictureOpened());
    }

    // A picture cut short is shown as far as it could be read, and the window says what is
    // missing; it used to show grey where the data ended, with no word.
    void aDamagedPictureOpensWithAWarning()
    {
        std::vector<std::uint8_t> jpeg = imaging::EncodeJpeg(viewertest::Halves(200, 150), 92);
        jpeg.resize(jpeg.size() * 4 / 10);
        viewertest::WriteFile(file("broken.jpg"), jpeg);
        support::OpenAndWait(*form, file("broken.jpg"));
        QVERIFY(form->PictureOpened());
        QCOMPARE(form->OpenedPath(), file("broken.jpg"));
        QCOMPARE(form->OpenedSize().width(), 200);
        QCOMPARE(warnings.size(), 1);
        QCOMPARE(warnings[0].caption, QString("Damaged picture"));
        QVERIFY2(warnings[0].text.contains("It cannot be enlarged or cleaned:\nthe file ends after "),
                 qPrintable(warnings[0].text));

        support::OpenAndWait(*form, picture("whole.png", 40, 30));
        QCOMPARE(warnings.size(), 1);
    }

    void sizeLabelsFollowTheZoom()
    {
        const QString nothing = QString::fromUtf8("0 x 0 px \u2192 0 x 0 px");
        ui().ZoomCombo->setCurrentText("x2");
        QCOMPARE(ui().ResLabel->text(), nothing);
        ui().MetCombo3->setCurrentIndex(0);
        QCOMPARE(ui().ResLabel2->text(), nothing);

        ui().ZoomCombo->setCurrentText("x4");
        support::OpenAndWait(*form, picture("vga.png", 640, 480));
        QCOMPARE(ui().ResLabel->text(), QString::fromUtf8("640 x 480 px \u2192 2560 x 1920 px"));
        QCOMPARE(ui().ResLabel2->text(), QString::fromUtf8("640 x 480 px \u2192 640 x 480 px"));
        ui().ZoomCombo->setCurrentText("x2");
        QCOMPARE(ui().ResLabel->text(), QString::fromUtf8("640 x 480 px \u2192 1280 x 960 px"));
        QCOMPARE(ui().ResLabel2->text(), QString::fromUtf8("640 x 480 px \u2192 640 x 480 px"));
    }

    void dropOpensTheFirstOrFillsTheBatchList()
    {
        const QStringList files = {picture("a.png", 30, 20), picture("b.png", 50, 20), file("c.txt")};
        viewertest::WriteFile(files[2], {'t', 'e', 'x', 't'});
        form->FormDropFiles(files);
        support::WaitForWindow(*form);
        QCOMPARE(form->OpenedPath(), files[0]);
        QCOMPARE(ui().ListBox1->count(), 0);

        showPage(ui().TabSheet8);
        form->FormDropFiles({files[1], files[2], files[0]});
        support::WaitForWindow(*form);
        QCOMPARE(ui().ListBox1->count(), 2);
        QCOMPARE(ui().ListBox1->item(0)->text(), files[1]);
        QCOMPARE(ui().ListBox1->item(1)->text(), files[0]);
        QCOMPARE(form->OpenedPath(), files[0]);
        // The text file is counted in a message rather than dropped without a word.
        QCOMPARE(warnings.size(), 1);
        QCOMPARE(warnings[0].text, QString("Files left out, of a type Vantrel does not read: 1"));
        warnings.clear();

        // The noise removal page has a list of its own.
        showPage(ui().TabSheet3);
        form->FormDropFiles({files[1], files[1], files[1]});
        support::WaitForWindow(*form);
        QCOMPARE(ui().ListBox1->count(), 2);
        QCOMPARE(ui().ListBox2->count(), 1);  // duplicates are ignored
        QVERIFY(warnings.isEmpty());

        showPage(ui().TabSheet2);
        form->FormDropFiles({files[2], files[1]});
        support::WaitForWindow(*form);
        QCOMPARE(warnings.size(), 1);
        QCOMPARE(warnings[0].caption, QString("Unsupported"));
        QCOMPARE(warnings[0].text, QString("Unsupported file: c.txt"));
        QCOMPARE(form->OpenedPath(), files[0]);
    }

    void fitsTheViewToThePicturesAspect()
    {
        usePanel(496, 410);
        support::OpenAndWait(*form, picture("wide.png", 1000, 500));
        QCOMPARE(ui().Image1->geometry(), QRect(0, 81, 496, 248));
        QCOMPARE(form->SourceOnScreen().size(), QSize(496, 248));
        support::OpenAndWait(*form, picture("tall.png", 500, 1000));
        QCOMPARE(ui().Image1->geometry(), QRect(145, 0, 205, 410));
        QCOMPARE(form->ViewPicture().size(), QSize(205, 410));
    }

    void resultCentresTheDividerAndSplitsTheView()
    {
        compare();
        QVERIFY(ui().Image2->isVisible());
        QCOMPARE(ui().Image2->pos(), QPoint(220, -795));
        QCOMPARE(form->Result().width, 4000);
        // The divider's white line is panel column 247 and its handle panel rows 183 to 227.
        const QImage divider = ui().Image2->picture();
        QCOMPARE(divider.pixel(247 - 220, 183 + 795), qRgb(255, 255, 255));
        QCOMPARE(divider.pixel(0, 183 + 795), qRgb(0, 0, 0));
        QCOMPARE(divider.pixel(0, 227 + 795), qRgb(0, 0, 0));
        QCOMPARE(qAlpha(divider.pixel(0, 228 + 795)), 0);
        QCOMPARE(resultStartsAt(), 247);
        QCOMPARE(viewColumns(), QString(247, 'S') + QString(496 - 247, 'R'));
    }

    void draggingToEitherEdgeShowsOneSide()
    {
        compare();
        mouse(QEvent::MouseButtonPress, Qt::LeftButton, 247);
        QCOMPARE(ui().Image2->tag(), 27);
        mouse(QEvent::MouseMove, Qt::LeftButton, -10);
        QCOMPARE(ui().Image2->x(), -10 - 27);
        QCOMPARE(viewColumns(), QString(496, 'R'));
        clock += 40;
        mouse(QEvent::MouseMove, Qt::LeftButton, 600);
        QCOMPARE(ui().Image2->x(), 600 - 27);
        QCOMPARE(viewColumns(), QString(496, 'S'));
        mouse(QEvent::MouseButtonRelease, Qt::LeftButton, 600);
        QCOMPARE(ui().Image2->tag(), -1);
        // After the release moves do nothing.
        clock += 40;
        mouse(QEvent::MouseMove, Qt::NoButton, 300);
        QCOMPARE(ui().Image2->x(), 600 - 27);
    }

    void dragOfAViewNarrowerThanThePanelSplitsInViewColumns()
    {
        compare(500, 1000);  // view at left 145, 205 wide
        mouse(QEvent::MouseButtonPress, Qt::LeftButton, 250);
        mouse(QEvent::MouseMove, Qt::LeftButton, 150);
        QCOMPARE(resultStartsAt(), 247 - 100 - 145);
    }

    void movesTenMillisecondsApartRedrawEveryFourth()
    {
        compare();
        mouse(QEvent::MouseButtonPress, Qt::LeftButton, 247);
        const int startLeft = ui().Image2->x();
        int pointer = 247;
        QList<int> redrawnAt;
        for (int event = 0; event < 12; ++event) {
            clockReads = 0;
            ++pointer;
            const int before = ui().Image2->x();
            mouse(QEvent::MouseMove, Qt::LeftButton, pointer);
            if (ui().Image2->x() != before)
                redrawnAt << event;
            clock += 10;
        }
        QCOMPARE(redrawnAt, QList<int>({0, 4, 8}));
        // The grabbed point catches up with the pointer at each redraw.
        QCOMPARE(ui().Image2->x(), startLeft + (pointer - 3) - 247);
    }

    void theIntervalRunsFromTheEndOfTheRedraw()
    {
        compare();
        redrawCost = 25;
        mouse(QEvent::MouseButtonPress, Qt::LeftButton, 247);
        clockReads = 0;
        mouse(QEvent::MouseMove, Qt::LeftButton, 260);  // redraws, ends at clock + 25
        QCOMPARE(form->DividerMovedAt(), clock + 25);
        QCOMPARE(ui().Image2->x(), 233);
        clock += 50;  // 25 ms after the redraw ended
        clockReads = 0;
        mouse(QEvent::MouseMove, Qt::LeftButton, 270);
        QCOMPARE(ui().Image2->x(), 233);
        clock += 15;
        clockReads = 0;
        mouse(QEvent::MouseMove, Qt::LeftButton, 280);
        QCOMPARE(ui().Image2->x(), 253);
    }

    void releaseInsideTheIntervalLeavesTheLastRedraw()
    {
        compare();
        mouse(QEvent::MouseButtonPress, Qt::LeftButton, 247);
        mouse(QEvent::MouseMove, Qt::LeftButton, 300);
        const int left = ui().Image2->x();
        const QImage shown = ui().Image1->picture();
        clock += 20;
        mouse(QEvent::MouseMove, Qt::LeftButton, 350);
        mouse(QEvent::MouseButtonRelease, Qt::LeftButton, 360);
        clock += 100;
        mouse(QEvent::MouseMove, Qt::LeftButton, 400);
        QCOMPARE(ui().Image2->x(), left);
        QCOMPARE(ui().Image1->picture(), shown);
        QCOMPARE(resultStartsAt(), 300);
    }

    void rightButtonDragsLikeTheLeft()
    {
        compare();
        mouse(QEvent::MouseButtonPress, Qt::RightButton, 247);
        mouse(QEvent::MouseMove, Qt::RightButton, 100);
        QCOMPARE(ui().Image2->x(), 100 - 27);
        QCOMPARE(resultStartsAt(), 100);
        mouse(QEvent::MouseButtonRelease, Qt::RightButton, 100);
        QCOMPARE(ui().Image2->tag(), -1);
    }

    void resizingWhileComparingRecentresAndRefits()
    {
        compare();
        mouse(QEvent::MouseButtonPress, Qt::LeftButton, 247);
        mouse(QEvent::MouseMove, Qt::LeftButton, 100);
        mouse(QEvent::MouseButtonRelease, Qt::LeftButton, 100);

        usePanel(762, 571);
        QCOMPARE(ui().Image1->geometry(), QRect(0, (571 - 381) / 2, 762, 381));
        QCOMPARE(ui().Image2->pos(), QPoint((762 - 55) / 2, (571 - 2000) / 2));
        QCOMPARE(form->ResultOnScreen().size(), QSize(762, 381));
        QVERIFY(ui().Image2->isVisible());
        QCOMPARE(resultStartsAt(), 353 + 27);

        // The viewer shown on "Remove noise" follows the window there too.
        showPage(ui().TabSheet2);
        usePanel(612, 571);
        QCOMPARE(ui().Image1->width(), 612);
        QCOMPARE(resultStartsAt(), (612 - 55) / 2 + 27);
    }

    void resizingBeforeAnyPictureDrawsNothing()
    {
        usePanel(662, 521);
        QCOMPARE(ui().Image2->pos(), QPoint((662 - 55) / 2, (521 - 2000) / 2));
        QVERIFY(!ui().Image1->isVisible());
        QVERIFY(!ui().Image2->isVisible());
        QVERIFY(ui().Image1->picture().isNull());
    }

    void aPanelWithoutAreaDrawsNothing()
    {
        compare();
        // The layout always leaves the panel some room; the view copes with none all the same.
        ui().Panel1->setMinimumSize(0, 0);
        ui().Panel1->resize(0, 410);
        QCOMPARE(ui().Image1->width(), 0);
        QVERIFY(form->ViewPicture().isNull());
        mouse(QEvent::MouseButtonPress, Qt::LeftButton, 0);
        mouse(QEvent::MouseMove, Qt::LeftButton, 30);
        QVERIFY(ui().Image1->picture().isNull());
        ui().Panel1->resize(562, 410);
        QCOMPARE(form->ViewPicture().size(), QSize(562, 281));
        QCOMPARE(ui().Image1->picture().size(), QSize(562, 281));
        QVERIFY(!form->ViewPicture().isNull());
    }

    void openingAfterAResultShowsTheNewSourceAlone()
    {
        compare();
        answer = true;  // the result is not saved
        support::OpenAndWait(*form, picture("next.png", 300, 300));
        QCOMPARE(questions, QStringList({"The result has not been saved. Open the picture anyway?"}));
        QVERIFY(!ui().Image2->isVisible());
        QCOMPARE(ui().Image1->picture(), form->SourceOnScreen());
        QCOMPARE(form->Result().width, 4000);
    }

    // --- Looking into the view ---

    // The wheel zooms about the pointer: the picture point under it stays put, and from 200 % up,
    // where pixels are drawn sharp, the very pixel shown there stays the same.
    void wheelZoomsAboutThePointer()
    {
        usePanel(496, 410);
        viewertest::WritePng(file("coded.png"), viewertest::Coded(1200, 900));
        support::OpenAndWait(*form, file("coded.png"));
        QVERIFY(!form->ViewZoomed());
        ui().ActualPixelsItem->trigger();
        QCOMPARE(form->ViewZoom(), 1.0);
        QCOMPARE(form->ZoomText()->text(), QString("100 %"));
        // The picture is read at full size on a worker; the screen copy stands in until then.
        QTRY_VERIFY(form->ViewHasWholeSource());
        const QPointF pointer(123.0, 77.0);
        struct Step {
            int notches;
            double zoom;
            Qt::KeyboardModifiers modifiers;
        };
        const QList<Step> steps = {{1, 1.5, Qt::NoModifier},  {1, 2.0, Qt::ControlModifier}, {1, 3.0, Qt::NoModifier},
                                   {2, 6.0, Qt::NoModifier},  {-1, 4.0, Qt::ControlModifier}, {-3, 1.5, Qt::NoModifier},
                                   {-1, 1.0, Qt::NoModifier}, {-1, 2.0 / 3, Qt::NoModifier}};
        for (const Step& step : steps) {
            const QPointF before = form->ViewPicturePoint(pointer);
            const QRgb shownBefore = shownAt(pointer.toPoint());
            const bool sharpBefore = form->ViewZoom() >= 2.0 || form->ViewZoom() == 1.0;
            wheel(pointer, step.notches, step.modifiers);
            QCOMPARE(form->ViewZoom(), step.zoom);
            const QPointF after = form->ViewPicturePoint(pointer);
            QVERIFY2(std::abs(after.x() - before.x()) < 1e-6 && std::abs(after.y() - before.y()) < 1e-6,
                     qPrintable(QString("%1,%2 -> %3,%4").arg(before.x()).arg(before.y()).arg(after.x()).arg(after.y())));
            if (step.zoom >= 2.0) {
                const auto [x, y] = viewertest::PlaceOf(shownAt(pointer.toPoint()));
                QCOMPARE(QPoint(x, y), QPoint(int(after.x()), int(after.y())));
                if (sharpBefore)
                    QCOMPARE(shownAt(pointer.toPoint()), shownBefore);
            }
        }
        QCOMPARE(form->ZoomText()->text(), QString("67 %"));
        // Zooming out ends at the fit, which the view then shows as before.
        wheel(pointer, -20);
        QVERIFY(!form->ViewZoomed());
        QCOMPARE(ui().Image1->geometry(), QRect(0, 19, 496, 372));
        QCOMPARE(ui().Image1->picture(), form->SourceOnScreen());
        QCOMPARE(form->ZoomText()->text(), QString("41 %"));
    }

    // At 100 % each screen pixel shows one result pixel, and the source beside it is enlarged to the
    // result's size; from 200 % up each result pixel is a sharp square. Ctrl+0 goes back to the fit.
    void actualPixelsShowOnePixelEachAndZoomingInShowsSquares()
    {
        usePanel(496, 410);
        viewertest::WritePng(file("small.png"), viewertest::Coded(300, 200));
        support::OpenAndWait(*form, file("small.png"));
        form->ShowResult(viewertest::Coded(1200, 800));
        form->RedrawComparison();
        const QRect fitted = ui().Image1->geometry();
        ui().ActualPixelsItem->trigger();
        QCOMPARE(ui().Image1->geometry(), QRect(0, 0, 496, 410));
        QTRY_VERIFY(form->ViewHasWholeSource());
        const int split = ui().Image2->x() + 27;
        const QList<int> right = shownColumns(split + 1, 200);
        QCOMPARE(right.size(), 200);
        for (int i = 1; i < right.size(); ++i)
            QCOMPARE(right[i], right[0] + i);
        // The picture's centre is at the panel's: result column 600 at panel column 248.
        QCOMPARE(right[0], 600 - 248 + split + 1);
        // Left of the divider the source: its column 150 is result columns 600 to 603.
        const auto [sourceX, sourceY] = viewertest::PlaceOf(shownAt(QPoint(split - 40, 205)));
        QVERIFY2(std::abs(sourceX - (600 - 248 + split - 40) / 4) <= 1, qPrintable(QString::number(sourceX)));
        QVERIFY(std::abs(sourceY - 400 / 4) <= 1);

        ui().ZoomInItem->trigger();
        ui().ZoomInItem->trigger();
        QCOMPARE(form->ViewZoom(), 2.0);
        const QList<int> squares = shownColumns(split + 1, 40);
        for (int i = 0; i + 1 < squares.size(); i += 2) {
            QCOMPARE(squares[i + 1], squares[i]);
            if (i + 2 < squares.size())
                QCOMPARE(squares[i + 2], squares[i] + 1);
        }
        ui().FitItem->trigger();
        QVERIFY(!form->ViewZoomed());
        QCOMPARE(ui().Image1->geometry(), fitted);
        QCOMPARE(form->ViewPicture().size(), fitted.size());
        QCOMPARE(form->ZoomText()->text(), viewer::ZoomText(496.0 / 1200));
    }

    void theKeysZoom()
    {
        compare();
        QVERIFY(QTest::qWaitForWindowActive(form.get()));
        QTest::keyClick(form.get(), Qt::Key_1, Qt::ControlModifier);
        QCOMPARE(form->ViewZoom(), 1.0);
        QTest::keyClick(form.get(), Qt::Key_Plus, Qt::ControlModifier);
        QCOMPARE(form->ViewZoom(), 1.5);
        QTest::keyClick(form.get(), Qt::Key_Equal, Qt::ControlModifier);
        QCOMPARE(form->ViewZoom(), 2.0);
        QTest::keyClick(form.get(), Qt::Key_Minus, Qt::ControlModifier);
        QCOMPARE(form->ViewZoom(), 1.5);
        QTest::keyClick(form.get(), Qt::Key_0, Qt::ControlModifier);
        QVERIFY(!form->ViewZoomed());
        QCOMPARE(form->ZoomText()->text(), QString("12 %"));
    }

    // Zoomed in, the divider's handle still moves the split; a left drag elsewhere, also on the
    // divider's clear parts, and a middle drag anywhere, pan the picture instead.
    void dividerAndPanWhenZoomed()
    {
        compare();
        ui().ActualPixelsItem->trigger();
        QVERIFY(form->ViewZoomed());
        const auto greenColumns = [this] {
            QString columns;
            for (int x = 0; x < ui().Image1->width(); ++x)
                columns += shownAt(QPoint(x, 300)) == (kGreen & 0xFFFFFF) ? 'R' : 'S';
            return columns;
        };
        QCOMPARE(greenColumns(), QString(247, 'S') + QString(496 - 247, 'R'));

        mouse(QEvent::MouseButtonPress, Qt::LeftButton, 247);
        mouse(QEvent::MouseMove, Qt::LeftButton, 100);
        mouse(QEvent::MouseButtonRelease, Qt::LeftButton, 100);
        QCOMPARE(ui().Image2->x(), 100 - 27);
        QCOMPARE(greenColumns(), QString(100, 'S') + QString(396, 'R'));

        const QPointF centre(248, 205);
        const QPointF before = form->ViewPicturePoint(centre);
        dragOn(ui().Image1, Qt::LeftButton, QPoint(300, 100), QPoint(250, 80));
        QCOMPARE(form->ViewPicturePoint(centre), before + QPointF(50, 20));
        // Clear part of the divider, away from its handle and line.
        dragOn(ui().Image2, Qt::LeftButton, QPoint(100 - 27 + 3, 50), QPoint(100 - 27 + 13, 50));
        QCOMPARE(form->ViewPicturePoint(centre), before + QPointF(40, 20));
        // The middle button pans even on the handle.
        dragOn(ui().Image2, Qt::MiddleButton, QPoint(100, 205), QPoint(90, 205));
        QCOMPARE(form->ViewPicturePoint(centre), before + QPointF(50, 20));
        QCOMPARE(ui().Image2->x(), 100 - 27);
        QCOMPARE(greenColumns(), QString(100, 'S') + QString(396, 'R'));
        // The source is red left of its middle, blue right of it: column 100 shows red.
        QCOMPARE(shownAt(QPoint(50, 300)), kRed & 0xFFFFFF);
        // Panning stops at the picture's edge.
        dragOn(ui().Image1, Qt::LeftButton, QPoint(200, 200), QPoint(200 + 5000, 200 + 5000));
        QCOMPARE(form->ViewPicturePoint(QPointF(0, 0)), QPointF(0, 0));
        // A larger window keeps the zoom and fills the larger panel; the divider returns to the middle.
        form->resize(form->size() + QSize(200, 100));
        QCoreApplication::processEvents();
        QCOMPARE(form->ViewZoom(), 1.0);
        QCOMPARE(ui().Image1->geometry(), QRect(QPoint(0, 0), ui().Panel1->size()));
        QCOMPARE(ui().Image1->picture().size(), ui().Panel1->size());
        QCOMPARE(ui().Image2->x(), (ui().Panel1->width() - 55) / 2);
        QCOMPARE(greenColumns(), QString(ui().Image2->x() + 27, 'S') + QString(ui().Panel1->width() - ui().Image2->x() - 27, 'R'));
    }

    void aNewResultOrPictureReturnsToTheFit()
    {
        compare();
        const QRect fitted = ui().Image1->geometry();
        ui().ActualPixelsItem->trigger();
        QVERIFY(form->ViewZoomed());
        form->ShowResult(viewertest::Solid(4000, 2000, 0, 255, 0));
        form->RedrawComparison();
        QVERIFY(!form->ViewZoomed());
        QCOMPARE(ui().Image1->geometry(), fitted);
        QCOMPARE(form->ResultOnScreen().size(), fitted.size());
        QCOMPARE(viewColumns(), QString(247, 'S') + QString(496 - 247, 'R'));

        wheel(QPointF(100, 100), 3);
        QVERIFY(form->ViewZoomed());
        answer = true;  // the result is not saved
        support::OpenAndWait(*form, picture("next.png", 300, 300));
        QVERIFY(!form->ViewZoomed());
        QCOMPARE(ui().Image1->picture(), form->SourceOnScreen());
        // The first picture, read at full size for the zoom, arrives for a picture no longer open.
        QThreadPool::globalInstance()->waitForDone();
        QCoreApplication::processEvents();
        QVERIFY(!form->ViewHasWholeSource());
        QCOMPARE(ui().Image1->picture(), form->SourceOnScreen());
        // Without a picture there is nothing to zoom.
        std::unique_ptr<TForm1> empty = std::make_unique<TForm1>();
        empty->ActualPixelsClick();
        QVERIFY(!empty->ViewZoomed());
    }

    // Save as offers the picture's folder and its name with the result's zoom.
    void saveAsSuggestsThePicturesNameAndFolder()
    {
        compare(64, 48);
        QString folder, name;
        answerNextDialog([&](QFileDialog* dialog) {
            folder = dialog->directory().absolutePath();
            if (auto* field = dialog->findChild<QLineEdit*>("fileNameEdit"))
                name = field->text();
            return false;
        });
        ui().MenuItem7->trigger();
        support::WaitForWindow(*form);
        QCOMPARE(folder, QDir(dir->path()).absolutePath());
        QCOMPARE(name, QString("source-x4.png"));
    }

    void saveAsGivesTheChosenTypesExtension()
    {
        compare(64, 48);
        saveAs(file("result"), 2);
        QVERIFY(QFile::exists(file("result.jpg")));
        saveAs(file("result.gif"), 3);
        QVERIFY(QFile::exists(file("result.bmp")));
        QVERIFY(!QFile::exists(file("result.gif")));
        QVERIFY(QDir().mkdir(file("old.photos")));
        saveAs(file("old.photos/result"), 1);
        QVERIFY(QFile::exists(file("old.photos/result.png")));
        QCOMPARE(sizeOf(file("old.photos/result.png")), QSize(256, 192));
        QVERIFY(warnings.isEmpty());
    }

    // A typed extension decides the type, and no file is replaced without a question: neither an
    // unrelated file of the chosen type's name, nor one of the typed name, nor the opened picture.
    void saveAsNeverReplacesAFileWithoutAsking()
    {
        compare(64, 48);
        const QString source = form->OpenedPath();
        const QByteArray unrelated = "someone else's picture";
        viewertest::WriteFile(file("photo.png"), std::vector<std::uint8_t>(unrelated.begin(), unrelated.end()));
        saveAs(file("photo.jpg"), 1);
        QVERIFY(questions.isEmpty());
        QCOMPARE(viewertest::ReadFile(file("photo.png")), std::vector<std::uint8_t>(unrelated.begin(), unrelated.end()));
        QCOMPARE(sizeOf(file("photo.jpg")), QSize(256, 192));
        QCOMPARE(viewertest::ReadFile(file("photo.jpg"))[0], std::uint8_t(0xFF));  // a JPEG

        const std::vector<std::uint8_t> original = viewertest::ReadFile(source);
        QVERIFY(QFile::setPermissions(source, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup));
        // No returns to the dialog, which offers the name again; another name is written then.
        questions.clear();
        answer = false;
        QString offeredAgain;
        answerNextDialog([&](QFileDialog* dialog) {
            dialog->selectNameFilter(dialog->nameFilters().at(2));  // the typed ".png" wins over BMP
            support::TypeFileName(dialog, source);
            answerNextDialog([&](QFileDialog* again) {
                if (auto* field = again->findChild<QLineEdit*>("fileNameEdit"))
                    offeredAgain = field->text();
                support::TypeFileName(again, file("other.png"));
                return true;
            });
            return true;
        });
        ui().MenuItem7->trigger();
        support::WaitForWindow(*form);
        QCOMPARE(questions, QStringList({"This file already exists. Replace it?\n" + source}));
        QCOMPARE(viewertest::ReadFile(source), original);
        QCOMPARE(offeredAgain, QFileInfo(source).fileName());
        QCOMPARE(sizeOf(file("other.png")), QSize(256, 192));

        questions.clear();
        answer = true;
        saveAs(source, 3);
        QCOMPARE(questions, QStringList({"This file already exists. Replace it?\n" + source}));
        QCOMPARE(sizeOf(source), QSize(256, 192));
        QCOMPARE(QFile::permissions(source) & 0x7077, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup);
        QVERIFY(!QFile::exists(file("source.bmp")));
        QVERIFY(warnings.isEmpty());
    }

    // A typed ".webp" is written as WebP, and WebP is offered; JPEG and WebP ask their quality,
    // which is remembered; a cancelled quality returns to the dialog.
    void saveAsWritesWebPAndAsksTheQuality()
    {
        usePanel(496, 410);
        support::OpenAndWait(*form, picture("source.png", 64, 48));
        form->ShowResult(viewertest::Coded(256, 192));
        saveAs(file("typed.webp"), 1);
        QVERIFY(!QFile::exists(file("typed.png")));
        const std::vector<std::uint8_t> webp = viewertest::ReadFile(file("typed.webp"));
        QVERIFY(webp.size() > 12 && std::string(webp.begin(), webp.begin() + 4) == "RIFF" &&
                std::string(webp.begin() + 8, webp.begin() + 12) == "WEBP");
        // Lossless, as offered first.
        QVERIFY(imaging::LoadImage(viewer::ToFilePath(file("typed.webp"))).pixels ==
                viewertest::Coded(256, 192).pixels);
        saveAs(file("chosen"), 4);
        QCOMPARE(sizeOf(file("chosen.webp")), QSize(256, 192));
        QCOMPARE(qualityAsked, QStringList({"typed.webp", "chosen.webp"}));
        QVERIFY(qualityOffered.webpLossless);

        qualityAnswer = 15;
        saveAs(file("low.jpg"), 1);
        qualityAnswer = 0;  // what is offered: the quality chosen last time
        saveAs(file("again.jpg"), 1);
        QCOMPARE(qualityOffered.jpegQuality, 15);
        qualityAnswer = 98;
        saveAs(file("high"), 2);
        QCOMPARE(viewertest::ReadFile(file("low.jpg")), viewertest::ReadFile(file("again.jpg")));
        QVERIFY(viewertest::ReadFile(file("low.jpg")).size() < viewertest::ReadFile(file("high.jpg")).size());
        QCOMPARE(sizeOf(file("high.jpg")), QSize(256, 192));

        // Cancel at the quality: back to the dialog, whose cancel ends the save.
        qualityAnswer = -1;
        bool backAtTheDialog = false;
        answerNextDialog([&](QFileDialog* dialog) {
            support::TypeFileName(dialog, file("never.jpg"));
            answerNextDialog([&](QFileDialog*) { return !(backAtTheDialog = true); });
            return true;
        });
        ui().MenuItem7->trigger();
        support::WaitForWindow(*form);
        QVERIFY(backAtTheDialog);
        QVERIFY(!QFile::exists(file("never.jpg")));
        QVERIFY(warnings.isEmpty());
    }

    // The quality dialog itself: the JPEG quality, and for WebP lossless or a quality.
    void theQualityDialogGivesWhatWasChosen()
    {
        app::SetSaveQualityPresenter({});
        const auto answerDialog = [this](std::function<void(QDialog*)> fill) {
            auto* timer = new QTimer(timers.get());
            connect(timer, &QTimer::timeout, timers.get(), [timer, fill] {
                auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
                if (!dialog || dialog->objectName() != "SaveQualityDialog")
                    return;
                timer->stop();
                fill(dialog);
            });
            timer->start(5);
        };
        answerDialog([](QDialog* dialog) {
            auto* spin = dialog->findChild<QSpinBox*>("SaveQualitySpin");
            QVERIFY(spin && spin->isEnabled() && spin->value() == 90);
            QVERIFY(!dialog->findChild<QCheckBox*>("SaveLosslessCheck"));
            spin->setValue(42);
            dialog->accept();
        });
        std::optional<viewer::ExportQuality> chosen = app::AskSaveQuality(form.get(), file("a.jpg"), {});
        QVERIFY(chosen);
        QCOMPARE(chosen->jpegQuality, 42);

        answerDialog([](QDialog* dialog) {
            auto* spin = dialog->findChild<QSpinBox*>("SaveQualitySpin");
            auto* lossless = dialog->findChild<QCheckBox*>("SaveLosslessCheck");
            QVERIFY(spin && lossless && lossless->isChecked() && !spin->isEnabled());
            lossless->setChecked(false);
            QVERIFY(spin->isEnabled());
            spin->setValue(61);
            dialog->accept();
        });
        chosen = app::AskSaveQuality(form.get(), file("a.webp"), {});
        QVERIFY(chosen);
        QVERIFY(!chosen->webpLossless);
        QCOMPARE(chosen->webpQuality, 61);
        QCOMPARE(chosen->jpegQuality, 90);

        answerDialog([](QDialog* dialog) { dialog->reject(); });
        QVERIFY(!app::AskSaveQuality(form.get(), file("a.jpg"), {}));
    }

    // Transparent areas of the source and of the result are shown over a light checkerboard,
    // never as black.
    void transparentAreasShowOverACheckerboard()
    {
        usePanel(496, 410);
        viewertest::WriteFile(file("clear.png"),
                              imaging::EncodePng(viewertest::Solid(100, 50, 0, 0, 0, 0), imaging::PngOptions{true}));
        support::OpenAndWait(*form, file("clear.png"));
        form->ShowResult(viewertest::Solid(400, 200, 0, 0, 0, 0));
        form->RedrawComparison();
        const QImage view = ui().Image1->picture();
        QVERIFY(!view.isNull());
        QSet<QRgb> colours;
        for (int x = 0; x < view.width(); ++x)
            colours << (view.pixel(x, view.height() / 2) | 0xFF000000);
        QVERIFY(colours.size() >= 2);  // both squares of the checkerboard
        for (QRgb colour : colours)
            QVERIFY2(qGray(colour) >= 0xCC, qPrintable(QString::number(colour, 16)));
    }

    void saveAsWritesTheFullResultWhateverTheWindowAndAfterANewPicture()
    {
        support::OpenAndWait(*form, picture("vga.png", 640, 480));
        form->ShowResult(viewertest::Solid(2560, 1920, 10, 20, 30));
        form->RedrawComparison();
        form->resize(500, 400);
        QCoreApplication::processEvents();
        answer = true;  // the result is not saved; it stays for Save as
        support::OpenAndWait(*form, picture("other.png", 100, 100));
        questions.clear();

        viewertest::WriteFile(file("out.png"), std::vector<std::uint8_t>(5000, 7));
        answer = true;
        saveAs(file("out.png"), 1);
        QCOMPARE(questions.size(), 1);
        QCOMPARE(sizeOf(file("out.png")), QSize(2560, 1920));

        ui().MenuItem15->trigger();
        QCOMPARE(QGuiApplication::clipboard()->image().size(), QSize(2560, 1920));
        QCOMPARE(QGuiApplication::clipboard()->image().pixel(5, 5), qRgb(30, 20, 10));
    }

    void cancellingSaveWritesNothing()
    {
        compare(64, 48);
        answerNextDialog([this](QFileDialog* dialog) {
            dialog->selectFile(file("never.png"));
            return false;
        });
        ui().MenuItem7->trigger();
        support::WaitForWindow(*form);
        QVERIFY(QDir(dir->path()).entryList({"never*"}).isEmpty());
    }

    void saveAndCopyWithoutAResultWarnInstead()
    {
        support::OpenAndWait(*form, picture("photo.png", 64, 48));
        QGuiApplication::clipboard()->setText("kept");
        bool asked = false;
        answerNextDialog([&asked](QFileDialog*) { return !(asked = true); });
        ui().MenuItem7->trigger();
        support::WaitForWindow(*form);
        ui().MenuItem15->trigger();
        QVERIFY(!asked);
        QCOMPARE(warnings.size(), 2);
        QCOMPARE(warnings[0].caption, QString("No result"));
        QCOMPARE(warnings[0].text, QString("There is no result to save yet."));
        QCOMPARE(warnings[1].text, QString("There is no result to copy yet."));
        QCOMPARE(QGuiApplication::clipboard()->text(), QString("kept"));
    }

    // The first Open dialog starts in the user's pictures folder, or home, or the folder of the
    // picture in the view (one named on the command line), never in the current directory, which
    // is the program's own folder when installed.
    void firstOpenDialogStartsInPicturesOrThePicturesOwnFolder()
    {
        const QByteArray home = qgetenv("HOME");
        const QByteArray config = qgetenv("XDG_CONFIG_HOME");
        const QString start = QDir::currentPath();
        QDir(dir->path()).mkpath("home/Pictures");
        QDir(dir->path()).mkpath("program");
        QDir(dir->path()).mkpath("holiday");
        qputenv("HOME", file("home").toUtf8());
        qputenv("XDG_CONFIG_HOME", file("home/.config").toUtf8());  // no user-dirs.dirs: ~/Pictures
        QVERIFY(QDir::setCurrent(file("program")));
        const auto firstOpenFolder = [this](TForm1& window) {
            QString shown;
            answerNextDialog([&shown](QFileDialog* dialog) {
                shown = dialog->directory().absolutePath();
                return false;
            });
            window.Controls().MenuItem4->trigger();
            return shown;
        };
        const QString pictures = firstOpenFolder(*form);
        TForm1 named;
        named.FormDropFiles({picture("holiday/beach.png", 40, 30)});
        support::WaitForWindow(named);
        const QString namedFolder = firstOpenFolder(named);
        QDir(file("home/Pictures")).removeRecursively();
        TForm1 homeOnly;
        const QString homeFolder = firstOpenFolder(homeOnly);

        QDir::setCurrent(start);
        qputenv("HOME", home);
        if (config.isNull())
            qunsetenv("XDG_CONFIG_HOME");
        else
            qputenv("XDG_CONFIG_HOME", config);
        QCOMPARE(pictures, file("home/Pictures"));
        QCOMPARE(namedFolder, file("holiday"));
        QCOMPARE(homeFolder, file("home"));
    }

    void openImageCommandOpensTheChosenFile()
    {
        const QString chosen = picture("chosen.png", 80, 60);
        answerNextDialog([chosen](QFileDialog* dialog) {
            if (dialog->objectName() != "OpenDialog1" || dialog->selectedNameFilter() != dialog->nameFilters().first())
                return false;
            dialog->selectFile(chosen);
            return true;
        });
        ui().MenuItem4->trigger();
        support::WaitForWindow(*form);
        QCOMPARE(form->OpenedPath(), chosen);

        answerNextDialog([](QFileDialog*) { return false; });
        ui().MenuItem4->trigger();
        support::WaitForWindow(*form);
        QCOMPARE(form->OpenedPath(), chosen);
        QCOMPARE(form->OpenedSize().width(), 80);
    }
};

int main(int argc, char** argv)
{
    VantrelApplication application(argc, argv);
    ViewerWindowTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_viewer_window.moc"
