// The four Start buttons with the real engine on small pictures: the sizes every method gives,
// scratch files that never outlive their run (failed and stopped runs included), and names with
// blanks and characters outside ASCII everywhere: pictures, output folder and temporary folder.
// The models are the small stand-in networks of the engine's tests; sizes do not depend on them.
#include <QComboBox>
#include <QDir>
#include <QListWidget>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <filesystem>

#include "tests/support/EngineFolder.h"
#include "tests/support/JobWait.h"
#include "app/TForm1.h"
#include "app/VantrelApplication.h"
#include "engine/Models.h"
#include "platform/qt/MessageBox.h"
#include "processing/FilePaths.h"
#include "processing/Methods.h"
#include "ProcessingFakes.h"

namespace fs = std::filesystem;

namespace {

using proctest::SizeOf;

} // namespace

// Drives a real TForm1 through its own widgets: a test writes PNG files, opens one or drops
// several, sets the combos and check boxes, and presses a Start button through ClickStart. It then
// reads the outcome back from Result, ResultsShown, the collected message texts and the files left
// in the temp folder. Qt Test calls initTestCase first, which makes the folders and installs the
// engine and the message presenter that the tests share. init and cleanup run around each test, so
// each gets a new window and ends with a check for leftover scratch files.
class ProcessingEndToEndTest : public QObject {
    Q_OBJECT

private:
    // Holds the temp, picture and output folders and deletes them when it is destroyed. As the
    // first member it is destroyed last, so the window is gone before its folders are.
    QTemporaryDir root;
    QString temp;      // TEMP, with a blank and non-ASCII characters in its name
    QString pictures;  // likewise
    std::unique_ptr<TForm1> form;
    // Texts handed to the message presenter, in order of arrival; init() empties the list once the
    // window is up.
    QStringList messages;

    Ui::TForm1& ui() { return form->Controls(); }

    // Writes a patterned PNG of the given pixel size and returns its full path. A file already
    // there under that name is replaced.
    QString writePicture(const QString& name, QSize size)
    {
        const QString path = pictures + "/" + name;
        proctest::WritePng(proctest::Pattern(size.width(), size.height()), processing::ToFilePath(path));
        return path;
    }

    // Hidden files are listed too, so a scratch file with a leading dot would count. Subfolders
    // are not listed.
    QStringList scratchLeft() const
    {
        return QDir(temp).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
    }

    // True when the window has returned to rest: Start can be pressed again and Stop cannot.
    bool idle() { return ui().Button4->isEnabled() && ui().Button8->isEnabled() && !ui().StopButton->isEnabled(); }

private slots:
    void initTestCase()
    {
        QVERIFY(root.isValid());
        temp = root.filePath("temp für Jobs");
        pictures = root.filePath("Bilder mit Ünïcode é");
        QVERIFY(QDir().mkpath(temp) && QDir().mkpath(pictures));
        // each model a stand-in network of its scale
        support::UseRealEngine(temp, REAL_ENGINE_PATH, [](const engine::Model& model) {
            return fs::path(ENGINE_TEST_DATA) / ("standin-x" + std::to_string(model.scale));
        });

        // The texts go into a list instead of a dialog, so no test waits for someone to press OK.
        platform::SetMessagePresenter(
            [this](QWidget*, platform::MessageKind, const QString&, const QString& text) { messages << text; });
    }

    // The presenter's callback captures this, so it is taken out before the test object is
    // destroyed.
    void cleanupTestCase() { platform::SetMessagePresenter({}); }

    void init()
    {
        form = std::make_unique<TForm1>();
        form->show();
        QVERIFY(QTest::qWaitForWindowExposed(form.get()));
        messages.clear();  // start-up finds no engine archive beside the test and says so
        ui().UpDown1->setPosition(32);  // several tiles even on small pictures
    }

    void cleanup()
    {
        // The window goes first, so the check below also covers what closing it removes or leaves
        // behind. A mismatch here fails the test that has just run.
        form.reset();
        QCOMPARE(scratchLeft(), QStringList());
    }

    void noiseRunsKeepTheSizesOfTheirTables()
    {
        // Both sides are odd, which makes truncation visible. The hard runs shrink by 4 to 25 x 18
        // and come back as 100 x 72; the soft ones shrink by 2 to 50 x 37 and end at 100 x 74.
        support::OpenAndWait(*form, writePicture("Rauschen 101×75.png", {101, 75}));
        struct Case {
            QString method;
            bool soft;
            QSize result;
        };
        const QList<Case> cases = {
            {"1) Cartoon / Anime", false, {100, 72}}, {"1) Cartoon / Anime", true, {100, 74}},
            {"2) Photograph", false, {100, 72}},      {"2) Photograph", true, {100, 74}},
            {"3) JPEG Artifacts", false, {101, 75}},  {"4) Dithered Colors", false, {101, 75}},
        };
        for (const Case& c : cases) {
            // Neighbouring cases can share a result size, as both hard runs do with 100 x 72. Only
            // the counter going up by one proves that this run delivered the picture.
            const std::uint64_t shown = form->ResultsShown();
            ui().MetCombo3->setCurrentText(c.method);
            ui().CheckBox3->setChecked(c.soft);
            QVERIFY(support::ClickStart(*form, ui().Button7));
            QCOMPARE(form->ResultsShown(), shown + 1);
            QVERIFY2(SizeOf(form->Result()) == c.result, qPrintable(c.method + (c.soft ? " soft" : "")));
            QCOMPARE(scratchLeft(), QStringList());
        }
        QVERIFY(messages.isEmpty());
        QVERIFY(idle());
    }

    void upscaleRunsGiveTwoAndFourTimesTheSize()
    {
        support::OpenAndWait(*form, writePicture("Text 33×21.png", {33, 21}));
        for (const QString method : {"1) Cartoon / Anime", "2) Photograph", "3) Text"})
            for (const QString zoom : {"x2", "x4"})
                for (const bool soft : {false, true}) {
                    // Twelve runs in one window: three methods, two zooms, soft off and on. The
                    // soft setting must not change the size.
                    const std::uint64_t shown = form->ResultsShown();
                    ui().MetCombo->setCurrentText(method);
                    ui().ZoomCombo->setCurrentText(zoom);
                    ui().CheckBox1->setChecked(soft);
                    QVERIFY(support::ClickStart(*form, ui().Button4));
                    QCOMPARE(form->ResultsShown(), shown + 1);
                    const int factor = zoom == "x2" ? 2 : 4;
                    QVERIFY2(SizeOf(form->Result()) == QSize(33 * factor, 21 * factor),
                             qPrintable(method + " " + zoom));
                    QCOMPARE(scratchLeft(), QStringList());
                }
        QVERIFY(messages.isEmpty());
    }

    void aFailedRunLeavesNothingBehindAndIsReported()
    {
        // The file has to be valid while the window opens it, so that the failure belongs to the
        // run and not to the opening.
        const QString damaged = writePicture("kaputt ñ.png", {20, 10});
        support::OpenAndWait(*form, damaged);
        {
            // Damaged after it was opened.
            QFile file(damaged);
            // The QFile closes at the end of this block, so the damaged content is on disk before
            // Start is pressed.
            QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            file.write("\x89PNG\r\n\x1a\n but nothing after the signature");
        }
        const std::uint64_t shown = form->ResultsShown();
        ui().MetCombo3->setCurrentText("3) JPEG Artifacts");
        // ClickStart returns true for this failing run too, so its value does not stand for
        // success. The unchanged counter and the single message do.
        QVERIFY(support::ClickStart(*form, ui().Button7));
        QCOMPARE(form->ResultsShown(), shown);
        QVERIFY(idle());
        QCOMPARE(messages.size(), 1);
        QVERIFY2(messages[0].contains(damaged), qPrintable(messages[0]));
    }

    void stoppedRunsLeaveNothingBehind()
    {
        // The engine gets 600 x 450 and 600 x 300: some hundred tiles each, so it is at work when Stop comes.
        const QString forUpscale = writePicture("groß 600.png", {600, 450});
        // The hard photograph run shrinks by 4 before the engine, so 2400 x 1200 becomes the 600 x
        // 300 named above.
        const QString forNoise = writePicture("groß 2400.png", {2400, 1200});  // below the size warning
        for (QPushButton* start : {ui().Button4, ui().Button7}) {
            support::OpenAndWait(*form, start == ui().Button4 ? forUpscale : forNoise);
            ui().MetCombo3->setCurrentText("2) Photograph");
            // ClickStart comes back only after the run has ended, so Stop has to be pressed from a
            // timer that fires while it waits.
            auto* poll = new QTimer(form.get());
            connect(poll, &QTimer::timeout, form.get(), [this, poll] {
                if (ui().Bar1->value() > 0 && ui().StopButton->isEnabled()) {
                    // Stopping the timer before the click keeps Stop from being pressed twice.
                    poll->stop();
                    ui().StopButton->click();
                }
            });
            poll->start(5);
            QVERIFY(support::ClickStart(*form, start));
            poll->stop();
            // Proves that Stop really was pressed; a run that finished before the timer saw
            // progress would fail here.
            QVERIFY(form->StopRequested());
            QVERIFY(form->Result().empty());
            QVERIFY(idle());
            QCOMPARE(scratchLeft(), QStringList());
        }
        QVERIFY(messages.isEmpty());
    }

    void batchAndSingleJobOnNamesWithBlanksAndNonAscii()
    {
        const QString out = root.filePath("Ausgabe für Ørjan");
        QVERIFY(QDir().mkpath(out));
        const QStringList entries = {writePicture("erstes Bild ä.png", {20, 12}),
                                     writePicture("日本語 の 絵.png", {16, 16})};
        ui().PageControl1->setCurrentWidget(ui().TabSheet8);
        QCoreApplication::processEvents();
        form->FormDropFiles(entries);
        support::WaitForWindow(*form);
        ui().Edit4->setText(out);
        // Each runs the method its look suggests.
        QStringList names;
        // The expected names use the method the list holds for each row. A row set to photo, for
        // example, gives "erstes Bild ä-photo-x2.png".
        for (int row = 0; row < 2; ++row)
            names << QFileInfo(entries[row]).completeBaseName() + "-" +
                         processing::MethodName(form->BatchEntryMethod(ui().ListBox1, row).value()) + "-x2.png";
        QVERIFY(support::ClickStart(*form, ui().Button8));
        // The folder is listed by name while the expected names follow the entries, so the Latin
        // name must stay ahead of the Japanese one. Comparing the full list also shows that
        // nothing else was written.
        QCOMPARE(QDir(out).entryList(QDir::Files, QDir::Name), names);
        QCOMPARE(SizeOf(imaging::LoadImage(processing::ToFilePath(out + "/" + names[1]))), QSize(32, 32));
        QCOMPARE(messages, QStringList({"2 written, 0 failed, 0 skipped"}));
        // Drops the batch summary, so the last check on messages speaks for the single job alone.
        messages.clear();

        ui().PageControl1->setCurrentWidget(ui().TabSheet1);
        support::OpenAndWait(*form, entries[1]);
        ui().ZoomCombo->setCurrentText("x4");
        QVERIFY(support::ClickStart(*form, ui().Button4));
        QCOMPARE(SizeOf(form->Result()), QSize(64, 64));
        QVERIFY(messages.isEmpty());
        QVERIFY(idle());
    }
};

int main(int argc, char** argv)
{
    // The application object must exist before init() creates a window.
    VantrelApplication application(argc, argv);
    ProcessingEndToEndTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "ProcessingEndToEndTest.moc"
