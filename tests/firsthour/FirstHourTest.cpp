// A new user's first hour with the real program: the archive beside the program is unpacked at
// start-up, the real engine runs the shipped models, and the window is driven through its own
// controls. Every method of both single-picture pages at every zoom on every sample picture,
// each result saved as PNG, JPEG and BMP and read back; a batch of all samples on both batch
// pages; Stop in the middle of a long run; a copy to the clipboard read back.
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QImage>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>

#include "tests/support/JobWait.h"
#include "FileDialogs.h"
#include "app/SaveQuality.h"
#include "app/TForm1.h"
#include "app/VantrelApplication.h"
#include "imaging/ImageBuffer.h"
#include "platform/qt/MessageBox.h"
#include "platform/qt/ProgressRing.h"
#include "app/MethodChoices.h"
#include "processing/FilePaths.h"
#include "processing/Methods.h"

namespace fs = std::filesystem;

namespace {

QSize SizeOf(const imaging::ImageBuffer& image)
{
    return {image.width, image.height};
}

// An unreadable file gives an empty picture, which every comparison below then fails on.
imaging::ImageBuffer Load(const QString& path)
{
    try {
        return imaging::LoadImage(processing::ToFilePath(path));
    } catch (const imaging::ImageError& error) {
        qWarning().noquote() << error.what();
        return {};
    }
}

// Mean absolute difference of the colour channels, in levels of 0..255.
double MeanDifference(const imaging::ImageBuffer& a, const imaging::ImageBuffer& b)
{
    if (SizeOf(a) != SizeOf(b))
        return 1e9;
    double sum = 0;
    for (std::size_t i = 0; i < a.pixels.size(); i += 4)
        for (std::size_t c = 0; c < 3; ++c)
            sum += std::abs(int(a.pixels[i + c]) - int(b.pixels[i + c]));
    return sum / (3.0 * a.width * a.height);
}

double Psnr(const imaging::ImageBuffer& a, const imaging::ImageBuffer& b)
{
    double squares = 0;
    for (std::size_t i = 0; i < a.pixels.size(); i += 4)
        for (std::size_t c = 0; c < 3; ++c) {
            const double d = double(a.pixels[i + c]) - double(b.pixels[i + c]);
            squares += d * d;
        }
    const double mse = squares / (3.0 * a.width * a.height);
    return mse == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
}

// A plain enlargement (or shrink) of the picture to the given size, as any image editor makes it.
imaging::ImageBuffer PlainResize(const QString& path, QSize size)
{
    imaging::ImageBuffer source = Load(path);
    source.filter = imaging::ResampleFilter::Lanczos3;
    return imaging::Resample(source, size.width(), size.height());
}

struct Method {
    bool upscale;  // "Upscale image" or "Remove noise"
    QString method;
    int zoom;      // upscale only
    bool soft;
};

// The size each method gives: the zoom for upscaling; for noise removal the sizes the model runs
// round the picture to.
QSize ExpectedSize(const Method& m, QSize source)
{
    if (m.upscale)
        return source * m.zoom;
    if (m.method.startsWith("1)") || m.method.startsWith("2)")) {
        const int k = m.soft ? 2 : 4;
        return {source.width() / k * k, source.height() / k * k};
    }
    return source;
}

QString Describe(const Method& m)
{
    return (m.upscale ? QString("upscale %1 x%2").arg(m.method).arg(m.zoom) : "noise " + m.method) +
           (m.soft ? " soft" : "");
}

} // namespace

class FirstHourTest : public QObject {
    Q_OBJECT

private:
    QTemporaryDir root;
    QString temp;
    QString samples;  // copies of the sample pictures, in a folder whose name has a blank
    QString saved;
    std::unique_ptr<TForm1> form;
    QStringList messages;
    std::unique_ptr<QObject> timers;

    Ui::TForm1& ui() { return form->Controls(); }

    QStringList samplePictures() const
    {
        QStringList paths;
        for (const QString& name : QDir(samples).entryList(QDir::Files, QDir::Name))
            paths << samples + "/" + name;
        return paths;
    }

    QStringList scratchLeft() const
    {
        return QDir(temp).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
    }

    bool idle()
    {
        return ui().Button4->isEnabled() && ui().Button7->isEnabled() && ui().Button8->isEnabled() &&
               ui().Button13->isEnabled() && !ui().StopButton->isEnabled();
    }

    void showPage(QWidget* page)
    {
        ui().PageControl1->setCurrentWidget(page);
        QCoreApplication::processEvents();
    }

    // Save as through the window's own dialog, with the 1-based type filter.
    void saveAs(const QString& name, int filter)
    {
        support::AnswerNextFileDialog(timers.get(), [name, filter](QFileDialog* dialog) {
            dialog->selectNameFilter(dialog->nameFilters().at(filter - 1));
            support::TypeFileName(dialog, name);
            return true;
        });
        ui().MenuItem7->trigger();
        support::WaitForWindow(*form);
    }

    void run(const Method& m)
    {
        showPage(m.upscale ? ui().TabSheet1 : ui().TabSheet2);
        QComboBox* methods = m.upscale ? ui().MetCombo : ui().MetCombo3;
        methods->setCurrentText(m.method);
        QVERIFY2(methods->currentText() == m.method, qPrintable(m.method));
        if (m.upscale) {
            ui().ZoomCombo->setCurrentText(QString("x%1").arg(m.zoom));
            ui().CheckBox1->setChecked(m.soft);
        } else {
            ui().CheckBox3->setChecked(m.soft);
        }
        const std::uint64_t shown = form->ResultsShown();
        QVERIFY(support::ClickStart(*form, m.upscale ? ui().Button4 : ui().Button7));
        QCOMPARE(form->ResultsShown(), shown + 1);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(root.isValid());
        temp = root.filePath("temp");
        samples = root.filePath("My pictures");
        saved = root.filePath("saved");
        QVERIFY(QDir().mkpath(temp) && QDir().mkpath(samples) && QDir().mkpath(saved));
        qputenv("TEMP", temp.toUtf8());
        const QDir shipped(VANTREL_TEST_IMAGES);
        for (const QString& name : shipped.entryList(QDir::Files, QDir::Name))
            if (!name.endsWith(".md"))
                QVERIFY(QFile::copy(shipped.filePath(name), samples + "/" + name));
        QVERIFY(samplePictures().size() >= 8);

        platform::SetMessagePresenter([this](QWidget*, platform::MessageKind, const QString& caption,
                                             const QString& text) { messages << caption + ": " + text; });
        // Each method's result is saved under its picture's name, replacing the last method's.
        platform::SetQuestionPresenter([](QWidget*, const QString&, const QString&) { return true; });
        // JPEG and WebP ask their quality after the file dialog: the one offered is taken, as OK does.
        app::SetSaveQualityPresenter([](QWidget*, const QString&, const viewer::ExportQuality& offered) {
            return std::optional<viewer::ExportQuality>(offered);
        });
        form = std::make_unique<TForm1>();
        form->show();
        QVERIFY(QTest::qWaitForWindowExposed(form.get()));
        QVERIFY2(messages.isEmpty(), qPrintable(messages.join('\n')));
        QVERIFY(fs::is_regular_file(processing::ToFilePath(temp) / "QORX" / "qorx.exe"));
        QVERIFY2(ui().CpuCheck->findChildren<QCheckBox*>().size() == 1, "the processor is listed under its own label");
    }

    void cleanupTestCase()
    {
        form.reset();
        platform::SetMessagePresenter({});
        platform::SetQuestionPresenter({});
        app::SetSaveQualityPresenter({});
    }

    void init()
    {
        messages.clear();
        timers = std::make_unique<QObject>();
        support::FailOnForgottenDialogs(timers.get());
    }

    void cleanup()
    {
        timers.reset();
        QCOMPARE(scratchLeft(), QStringList());
        QVERIFY2(messages.isEmpty(), qPrintable(messages.join('\n')));
        QVERIFY(idle());
    }

    void everyMethodOnEverySample_data()
    {
        QTest::addColumn<QString>("picture");
        const QDir shipped(VANTREL_TEST_IMAGES);
        for (const QString& name : shipped.entryList(QDir::Files, QDir::Name))
            if (!name.endsWith(".md"))
                QTest::newRow(qPrintable(name)) << name;
    }

    void everyMethodOnEverySample()
    {
        QFETCH(QString, picture);
        const QString path = samples + "/" + picture;
        showPage(ui().TabSheet1);
        support::OpenAndWait(*form, path);
        QCOMPARE(form->OpenedPath(), path);
        const QSize source = SizeOf(Load(path));

        QList<Method> methods;
        for (const QString method : {"1) Cartoon / Anime", "2) Photograph", "3) Text"})
            for (const int zoom : {2, 4})
                methods << Method{true, method, zoom, false};
        methods << Method{true, "2) Photograph", 2, true};
        for (const QString method : {"1) Cartoon / Anime", "2) Photograph", "3) JPEG Artifacts", "4) Dithered Colors"})
            methods << Method{false, method, 0, false};
        methods << Method{false, "1) Cartoon / Anime", 0, true} << Method{false, "2) Photograph", 0, true};

        for (const Method& m : methods) {
            run(m);
            const QString what = picture + ", " + Describe(m);
            QVERIFY2(messages.isEmpty(), qPrintable(what + ": " + messages.join('\n')));
            const imaging::ImageBuffer result = form->Result();
            QVERIFY2(SizeOf(result) == ExpectedSize(m, source),
                     qPrintable(what + QString(": %1x%2").arg(result.width).arg(result.height)));
            QVERIFY(ui().Image2->isVisible());  // the divider of the comparison is up

            // The engine did something a plain resize does not.
            const double difference = MeanDifference(result, PlainResize(path, SizeOf(result)));
            qInfo().noquote() << what << "differs from a plain resize by" << difference << "levels";
            // Cleaning at the picture's own size changes a clean picture only a little.
            const double least = ExpectedSize(m, source) == source ? 0.05 : 0.2;
            QVERIFY2(difference > least, qPrintable(what + ": " + QString::number(difference)));

            // Save as PNG, JPEG and BMP and read the files back.
            const QString base = saved + "/" + QFileInfo(picture).completeBaseName();
            saveAs(base, 1);
            QVERIFY2(Load(base + ".png").pixels == result.pixels, qPrintable(what + ": PNG"));
            saveAs(base, 3);
            QVERIFY2(Load(base + ".bmp").pixels == result.pixels, qPrintable(what + ": BMP"));
            saveAs(base, 2);
            const imaging::ImageBuffer jpeg = Load(base + ".jpg");
            QCOMPARE(SizeOf(jpeg), SizeOf(result));
            QVERIFY2(Psnr(jpeg, result) > 25, qPrintable(what + ": JPEG " + QString::number(Psnr(jpeg, result))));
            QCOMPARE(scratchLeft(), QStringList());
        }
    }

    void copyToTheClipboardAndReadItBack()
    {
        showPage(ui().TabSheet1);
        support::OpenAndWait(*form, samples + "/drawing.png");
        run({true, "1) Cartoon / Anime", 2, false});
        const imaging::ImageBuffer result = form->Result();
        QCOMPARE(SizeOf(result), QSize(640, 480));
        ui().MenuItem15->trigger();
        const QImage copied = QGuiApplication::clipboard()->image().convertToFormat(QImage::Format_ARGB32);
        QCOMPARE(copied.size(), SizeOf(result));
        for (int y = 0; y < copied.height(); ++y)
            QVERIFY2(std::memcmp(copied.constScanLine(y), result.row(y), std::size_t(result.width) * 4) == 0,
                     qPrintable(QString("row %1").arg(y)));
    }

    void batchOfEverySampleOnBothBatchPages()
    {
        struct Page {
            QWidget* page;
            QPushButton* start;
            QLineEdit* folder;
            QComboBox* method;
            QString choice;
            int zoom;  // 0: the picture keeps its size
            QListWidget* list;
        };
        const QList<Page> pages = {
            {ui().TabSheet8, ui().Button8, ui().Edit4, ui().MetCombo1, "2) Photograph", 2, ui().ListBox1},
            {ui().TabSheet3, ui().Button13, ui().Edit5, ui().MetCombo4, "3) JPEG Artifacts", 0, ui().ListBox2},
        };
        for (const Page& p : pages) {
            const QString out = root.filePath(QString("batch out %1").arg(p.zoom));
            QVERIFY(QDir().mkpath(out));
            showPage(p.page);
            p.list->clear();
            form->FormDropFiles(samplePictures());
            support::WaitForWindow(*form);
            QCOMPARE(p.list->count(), samplePictures().size());
            p.method->setCurrentText(p.choice);
            QCOMPARE(p.method->currentText(), p.choice);
            if (p.zoom)
                ui().ZoomCombo1->setCurrentText(QString("x%1").arg(p.zoom));
            p.folder->setText(QDir::toNativeSeparators(out));
            QVERIFY(support::ClickStart(*form, p.start));
            QCOMPARE(messages, QStringList({QString("Batch finished: %1 written, 0 failed, 0 skipped").arg(samplePictures().size())}));
            messages.clear();

            // Each picture of the upscale page runs the method its look suggests; the noise page's
            // JPEG method is one no look calls for, and every picture runs it.
            for (int row = 0; row < p.list->count(); ++row) {
                const QString picture = p.list->item(row)->text();
                const std::optional<processing::Method> own = form->BatchEntryMethod(p.list, row);
                QCOMPARE(own.has_value(), p.zoom != 0);
                const QString method = processing::MethodName(own.value_or(app::ChosenMethod(p.method)));
                const QString written = out + "/" + QFileInfo(picture).completeBaseName() + "-" + method +
                                        (p.zoom ? "-x2.png" : ".png");
                QVERIFY2(QFile::exists(written), qPrintable(written));
                const QSize source = SizeOf(Load(picture));
                QCOMPARE(SizeOf(Load(written)), p.zoom ? source * p.zoom : source);
            }
            QCOMPARE(QDir(out).entryList(QDir::Files).size(), samplePictures().size());
        }
    }

    void stopInTheMiddleOfALongRun()
    {
        showPage(ui().TabSheet1);
        support::OpenAndWait(*form, samples + "/text.png");
        run({true, "3) Text", 2, false});
        const imaging::ImageBuffer before = form->Result();
        QCOMPARE(SizeOf(before), QSize(720, 520));

        support::OpenAndWait(*form, samples + "/rocket.jpg");
        ui().MetCombo->setCurrentText("3) Text");
        ui().ZoomCombo->setCurrentText("x4");
        ui().UpDown1->setPosition(32);  // many tiles: progress comes early and often
        auto* poll = new QTimer(timers.get());
        connect(poll, &QTimer::timeout, this, [this, poll] {
            if (ui().Bar1->value() > 0 && ui().StopButton->isEnabled()) {
                poll->stop();
                ui().StopButton->click();
            }
        });
        poll->start(5);
        QVERIFY(support::ClickStart(*form, ui().Button4));
        poll->stop();
        ui().UpDown1->setPosition(128);
        QVERIFY(form->StopRequested());
        QVERIFY2(form->Result().pixels == before.pixels, "the earlier result stays");
    }
};

int main(int argc, char** argv)
{
    VantrelApplication application(argc, argv);
    FirstHourTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "FirstHourTest.moc"
