// The window stays live around a picture job's engine run and during Save as: loading a large
// result, the soft blend and writing a file happen on a worker while a timer keeps ticking, and
// Stop is honoured then. Also the free-space check before a run and a save, and the time left.
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QElapsedTimer>
#include <QTimer>
#include <filesystem>
#include <functional>
#include <optional>

#include "tests/support/JobWait.h"
#include "platform/qt/WorkThread.h"
#include "app/TForm1.h"
#include "app/VantrelApplication.h"
#include "platform/qt/MessageBox.h"
#include "platform/qt/ProgressRing.h"
#include "processing/DiskSpace.h"
#include "processing/FilePaths.h"
#include "EngineFolder.h"
#include "ProcessingFakes.h"

namespace fs = std::filesystem;

namespace {

// Every channel of every pixel from a random sequence, so that nothing compresses.
imaging::ImageBuffer Noise(int width, int height)
{
    imaging::ImageBuffer image(width, height);
    std::uint32_t state = 12345;
    for (std::size_t i = 0; i < image.pixels.size(); ++i) {
        state = state * 1664525u + 1013904223u;
        image.pixels[i] = i % 4 == 3 ? 255 : std::uint8_t(state >> 24);
    }
    return image;
}

// The longest time between two ticks of a 10 ms timer while it runs: how long the window's
// thread went without handling its events.
class GapMeter {
public:
    GapMeter()
    {
        QObject::connect(&ticker_, &QTimer::timeout, [this] { Tick(); });
        clock_.start();
        ticker_.start(10);
    }
    qint64 Longest()
    {
        Tick();
        return longest_;
    }

private:
    void Tick()
    {
        longest_ = std::max(longest_, clock_.elapsed() - last_);
        last_ = clock_.elapsed();
    }
    QTimer ticker_;
    QElapsedTimer clock_;
    qint64 last_ = 0, longest_ = 0;
};

// Folders look nearly full: 5 MB free. The folders asked about are recorded.
QStringList askedFolders;
std::optional<std::uint64_t> NearlyFull(const fs::path& folder)
{
    askedFolders << processing::ToText(folder);
    return 5000000;
}

} // namespace

class ResponsiveWindowTest : public QObject {
    Q_OBJECT

private:
    QTemporaryDir temp;  // TEMP: the scratch files and the engine's working folder
    std::unique_ptr<QTemporaryDir> pictures;
    std::unique_ptr<TForm1> form;
    QStringList messages;
    QList<bool> startEnabled;  // for each message: no job was on when it came

    Ui::TForm1& ui() { return form->Controls(); }
    QString logFile() const { return temp.filePath("engine-log.txt"); }
    int engineStarts() const
    {
        QFile file(logFile());
        return file.open(QIODevice::ReadOnly) ? int(file.readAll().count('\n')) : 0;
    }
    bool idle() { return ui().Button4->isEnabled() && ui().Button7->isEnabled() && !ui().StopButton->isEnabled(); }
    QStringList scratchLeft() const
    {
        return QDir(temp.path()).entryList(QDir::Files).filter(QRegularExpression("^sysimg"));
    }

    QString writePicture(const QString& name, const imaging::ImageBuffer& image)
    {
        const QString path = pictures->filePath(name);
        proctest::WritePng(image, processing::ToFilePath(path));
        return path;
    }

    // A picture whose x4 result (8000 x 6000) took the window nearly 3 s to load, blend and shrink
    // for the view on its own thread.
    void openLargePicture()
    {
        support::OpenAndWait(*form, writePicture("large.png", proctest::Pattern(2000, 1500)));
        ui().MetCombo->setCurrentText("2) Photograph");
        ui().ZoomCombo->setCurrentText("x4");
        ui().CheckBox1->setChecked(true);
    }

    // Calls act once, the first time `when` holds, looking every few milliseconds while the
    // window's events are handled (during a job, a save or an open).
    void onceWhen(QTimer& watch, std::function<bool()> when, std::function<void()> act)
    {
        connect(&watch, &QTimer::timeout, [&watch, when, act] {
            if (!when())
                return;
            watch.stop();
            act();
        });
        watch.start(5);
    }

    // Types the name into the next file dialog and accepts it; then calls accepted, if given.
    void answerFileDialog(const QString& name, std::function<void()> accepted = {})
    {
        auto* timer = new QTimer(form.get());
        connect(timer, &QTimer::timeout, form.get(), [timer, name, accepted] {
            auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            if (!dialog)
                return;
            timer->stop();
            auto* field = dialog->findChild<QLineEdit*>("fileNameEdit");
            QVERIFY(field);
            field->setText(name);
            static_cast<QDialog*>(dialog)->accept();
            if (accepted)
                accepted();
        });
        timer->start(10);
    }

    // A job in each of its phases, with the picture opened for it: preparing the engine's input
    // (the photograph noise run shrinks the large picture first), the engine running (held by the
    // stand-in), and loading the engine's large output.
    static void addPhaseRows()
    {
        QTest::addColumn<QString>("phase");
        QTest::newRow("preparing") << "preparing";
        QTest::newRow("engine running") << "engine";
        QTest::newRow("loading the result") << "loading";
    }
    // The Start button of the phase's job, and when the job is in that phase.
    QPushButton* startPhase(const QString& phase, std::function<bool()>& inPhase)
    {
        openLargePicture();
        QPushButton* start = ui().Button4;
        if (phase == "preparing") {
            ui().MetCombo3->setCurrentText("2) Photograph");
            ui().CheckBox3->setChecked(false);
            start = ui().Button7;
            inPhase = [this] { return ui().StopButton->isEnabled() && engineStarts() == 0; };
        } else if (phase == "engine") {
            qputenv("PICTURE_ENGINE_DELAY", "3000");
            inPhase = [this] { return ui().StopButton->isEnabled() && engineStarts() == 1; };
        } else {
            inPhase = [this] { return ui().StopButton->isEnabled() && ui().Bar1->value() == 100; };
        }
        return start;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(temp.isValid());
        support::UseStandInEngine(temp.path(), PICTURE_ENGINE_PATH);
        platform::SetMessagePresenter([this](QWidget*, platform::MessageKind, const QString&, const QString& text) {
            messages << text;
            startEnabled << (form && ui().Button4->isEnabled());
        });
    }

    void cleanupTestCase() { platform::SetMessagePresenter({}); }

    void init()
    {
        pictures = std::make_unique<QTemporaryDir>();
        QVERIFY(pictures->isValid());
        qputenv("PICTURE_ENGINE_LOG", logFile().toUtf8());
        qunsetenv("PICTURE_ENGINE_PACE");
        QFile::remove(logFile());
        form = std::make_unique<TForm1>();
        form->show();
        QVERIFY(QTest::qWaitForWindowExposed(form.get()));
        messages.clear();  // start-up finds no engine archive beside the test and says so
        startEnabled.clear();
    }

    void cleanup()
    {
        processing::SetFreeSpaceReader(nullptr);
        form.reset();
        platform::WaitForWorkThreads();
        QCOMPARE(scratchLeft(), QStringList());
    }

    // Loading the engine's 48-megapixel output, the soft blend and the screen copy: the window's
    // timer keeps ticking throughout (it went 3 s without a tick when all that ran on the window's
    // thread), and the result arrives as before.
    void theWindowStaysLiveWhileAResultIsLoadedAndBlended()
    {
        openLargePicture();
        GapMeter gaps;
        QVERIFY(support::ClickStart(*form, ui().Button4));
        const qint64 longest = gaps.Longest();
        qInfo() << "longest time without events:" << longest << "ms";
        QVERIFY2(longest < 1000, qPrintable(QString::number(longest) + " ms without events"));
        QCOMPARE(engineStarts(), 1);
        QCOMPARE(form->Result().width, 8000);
        QCOMPARE(form->Result().height, 6000);
        QVERIFY(!ui().Image2->isHidden());
        QCOMPARE(ui().Bar1->value(), 100);
        QVERIFY(idle());
        QVERIFY(messages.isEmpty());
    }

    // Stop once the engine has finished, while its output is loaded and blended: the job ends at
    // once and its result is never shown.
    void stopWhileTheResultIsLoadedDropsIt()
    {
        openLargePicture();
        QElapsedTimer sinceStop;
        QTimer watch;
        // The engine has ended well (100), and the job goes on.
        onceWhen(watch, [this] { return ui().Bar1->value() == 100 && ui().StopButton->isEnabled(); }, [&] {
            sinceStop.start();
            ui().StopButton->click();
        });
        QVERIFY(support::ClickStart(*form, ui().Button4));
        QVERIFY2(sinceStop.isValid(), "Stop was never clickable while the result was loaded");
        QVERIFY2(sinceStop.elapsed() < 500, qPrintable(QString::number(sinceStop.elapsed()) + " ms"));
        QCOMPARE(engineStarts(), 1);
        QVERIFY(form->Result().empty());
        QVERIFY(ui().Image2->isHidden());
        QCOMPARE(ui().Bar1->value(), 0);
        QVERIFY(idle());
        QVERIFY(messages.isEmpty());
        // A new job is taken at once.
        ui().CheckBox1->setChecked(false);
        ui().ZoomCombo->setCurrentText("x2");
        QVERIFY(support::ClickStart(*form, ui().Button4));
        QCOMPARE(engineStarts(), 2);
        QCOMPARE(form->Result().width, 4000);
    }

    // Stop, then Start at once: a new job starts, whatever phase the stopped job was in. (A Start
    // pressed while the stopped job was still winding down used to be dropped.)
    void stopThenStartAtOnceStartsANewJob_data() { addPhaseRows(); }
    void stopThenStartAtOnceStartsANewJob()
    {
        QFETCH(QString, phase);
        std::function<bool()> inPhase;
        QPushButton* start = startPhase(phase, inPhase);
        bool stopped = false, secondRan = false;
        QTimer stopWatch, secondWatch;
        onceWhen(stopWatch, inPhase, [&] {
            ui().StopButton->click();
            stopped = true;
            qunsetenv("PICTURE_ENGINE_DELAY");
            // The new job is stopped as soon as it runs.
            onceWhen(secondWatch, [this] { return form->JobRunning() && ui().StopButton->isEnabled(); }, [&] {
                secondRan = true;
                ui().StopButton->click();
            });
            start->click();
        });
        QVERIFY(support::ClickStart(*form, start));
        QVERIFY2(stopped, "the job was never seen in its phase");
        QTRY_VERIFY(secondRan);
        QTRY_VERIFY(idle());
        QVERIFY(!form->JobRunning());
        QVERIFY(form->Result().empty());
        QVERIFY(messages.isEmpty());
    }

    // Closing the window in each phase: asked, the job stops and the window closes; dropping a
    // picture in each phase: asked, the job stops and the dropped picture is opened. Neither
    // shows the stopped job's result.
    void closeOrDropInEveryPhase_data()
    {
        QTest::addColumn<QString>("phase");
        QTest::addColumn<bool>("drop");
        for (const char* phase : {"preparing", "engine", "loading"}) {
            QTest::newRow((QString(phase) + ", close").toUtf8()) << phase << false;
            QTest::newRow((QString(phase) + ", drop").toUtf8()) << phase << true;
        }
    }
    void closeOrDropInEveryPhase()
    {
        QFETCH(QString, phase);
        QFETCH(bool, drop);
        const QString dropped = writePicture("dropped.png", proctest::Pattern(30, 20));
        std::function<bool()> inPhase;
        QPushButton* start = startPhase(phase, inPhase);
        QStringList questions;
        platform::SetQuestionPresenter([&questions](QWidget*, const QString&, const QString& text) {
            questions << text;
            return true;
        });
        bool acted = false;
        QTimer watch;
        onceWhen(watch, inPhase, [&] {
            acted = true;
            if (drop)
                form->FormDropFiles({dropped});
            else
                form->close();
        });
        QVERIFY(support::ClickStart(*form, start));
        platform::SetQuestionPresenter({});
        qunsetenv("PICTURE_ENGINE_DELAY");
        QVERIFY2(acted, "the job was never seen in its phase");
        QCOMPARE(questions.size(), 1);
        QVERIFY(questions.first().startsWith("A job is running. Stop it and "));
        QVERIFY(!form->JobRunning());
        if (drop) {
            QTRY_COMPARE(form->OpenedPath(), dropped);
            QVERIFY(form->isVisible());
            QVERIFY(idle());
        } else {
            QTRY_VERIFY(!form->isVisible());
        }
        QVERIFY(form->Result().empty());
        QVERIFY(messages.isEmpty());
    }

    // Save as writes a result that takes seconds to encode (the window went nearly 6 s without a
    // tick when that ran on its thread); meanwhile the timer keeps ticking,
    // and a picture job, which would replace the result being written, is not started.
    void saveAsKeepsTheWindowLive()
    {
        support::OpenAndWait(*form, writePicture("small.png", proctest::Pattern(20, 10)));
        form->ShowResult(Noise(6000, 4000));
        const QString saved = pictures->filePath("saved.png");
        // Measured from the dialog's end: what the dialog itself costs the window is not the save.
        std::optional<GapMeter> gaps;
        answerFileDialog(saved, [&gaps] { gaps.emplace(); });
        bool startTried = false;
        QTimer duringTheSave;
        onceWhen(duringTheSave, [this] { return form->SavingPicture(); }, [&] {
            startTried = true;
            ui().Button4->click();
            // A second Save as meanwhile opens no dialog and writes nothing.
            ui().MenuItem7->trigger();
            support::WaitForWindow(*form);
            QVERIFY(!QApplication::activeModalWidget());
        });
        ui().MenuItem7->trigger();
        support::WaitForWindow(*form);
        QVERIFY(gaps);
        const qint64 longest = gaps->Longest();
        qInfo() << "longest time without events:" << longest << "ms";
        QVERIFY2(longest < 1000, qPrintable(QString::number(longest) + " ms without events"));
        QVERIFY(startTried);
        QCOMPARE(engineStarts(), 0);
        const imaging::ImageBuffer written = imaging::LoadImage(processing::ToFilePath(saved));
        QVERIFY(written.pixels == form->Result().pixels);
        QCOMPARE(QDir(pictures->path()).entryList(QDir::Files), QStringList({"saved.png", "small.png"}));
        QVERIFY(!form->SavingPicture());
        QVERIFY(messages.isEmpty());
    }

    // Opening a 24-megapixel picture: it is read on a worker while the window handles its events
    // (the window's thread was held for the whole decode). Start and another open meanwhile are
    // not taken, and the picture opened is the one shown.
    void openingALargePictureKeepsTheWindowLive()
    {
        const QString large = writePicture("large.png", Noise(6000, 4000));
        const QString other = writePicture("other.png", proctest::Pattern(20, 10));
        bool triedMeanwhile = false;
        QTimer duringTheOpen;
        onceWhen(duringTheOpen, [this] { return form->OpeningAPicture(); }, [&] {
            triedMeanwhile = true;
            ui().Button4->click();
            support::OpenAndWait(*form, other);
        });
        GapMeter gaps;
        support::OpenAndWait(*form, large);
        const qint64 longest = gaps.Longest();
        qInfo() << "longest time without events:" << longest << "ms";
        QVERIFY2(longest < 1000, qPrintable(QString::number(longest) + " ms without events"));
        QVERIFY(triedMeanwhile);
        QVERIFY(!form->OpeningAPicture());
        QCOMPARE(form->OpenedPath(), large);
        QCOMPARE(form->OpenedSize().width(), 6000);
        QCOMPARE(form->OpenedSize().height(), 4000);
        QCOMPARE(engineStarts(), 0);
        // Only the usual word about a picture this large: the Start meanwhile said nothing.
        QCOMPARE(messages, QStringList({"You opened a high-resolution. Upscaling it might take a lot of time"}));
        // Once it is shown, Start is taken again: the engine's start is all there is to see, so the
        // long run on 24 megapixels is stopped there.
        ui().ZoomCombo->setCurrentText("x2");
        QTimer untilStarted;
        onceWhen(untilStarted, [this] { return engineStarts() == 1; }, [this] { ui().StopButton->click(); });
        QVERIFY(support::ClickStart(*form, ui().Button4));
        QCOMPARE(engineStarts(), 1);
    }

    // A temporary folder without room for the engine's output: told before anything starts.
    void noRoomForTheRunStartsNothing()
    {
        support::OpenAndWait(*form, writePicture("photo.png", proctest::Pattern(2000, 1500)));
        ui().MetCombo->setCurrentText("2) Photograph");
        ui().ZoomCombo->setCurrentText("x2");
        askedFolders.clear();
        processing::SetFreeSpaceReader(NearlyFull);
        QVERIFY(support::ClickStart(*form, ui().Button4));
        QCOMPARE(engineStarts(), 0);
        QVERIFY(idle());
        QVERIFY(ui().Image2->isHidden());
        QCOMPARE(askedFolders, QStringList({temp.path()}));
        // 4000 x 3000 RGB as PNG: 36 003 000 bytes of rows, at most 36 147 732 with deflate's blocks.
        QCOMPARE(messages, QStringList({"Not enough free space in this folder:\n" +
                                        QDir::toNativeSeparators(temp.path()) +
                                        "\n\nNeeded: 37 MB, available: 5 MB."}));
        QCOMPARE(startEnabled, QList<bool>({true}));

        // With room, the same job runs.
        processing::SetFreeSpaceReader(nullptr);
        messages.clear();
        QVERIFY(support::ClickStart(*form, ui().Button4));
        QCOMPARE(engineStarts(), 1);
        QCOMPARE(form->Result().width, 4000);
        QVERIFY(messages.isEmpty());
    }

    // An output folder without room for the file: told, and nothing written.
    void noRoomForTheSaveWritesNothing()
    {
        support::OpenAndWait(*form, writePicture("small.png", proctest::Pattern(20, 10)));
        form->ShowResult(proctest::Pattern(3000, 2000));
        const QString folder = pictures->filePath("out");
        QVERIFY(QDir().mkpath(folder));
        askedFolders.clear();
        processing::SetFreeSpaceReader(NearlyFull);
        answerFileDialog(folder + "/saved.bmp");
        ui().MenuItem7->trigger();
        support::WaitForWindow(*form);
        QCOMPARE(QDir(folder).entryList(QDir::Files | QDir::Hidden), QStringList());
        QCOMPARE(askedFolders, QStringList({folder}));
        // 2000 rows of 9000 bytes and the 54 bytes of the headers.
        QCOMPARE(messages, QStringList({"Not enough free space in this folder:\n" + QDir::toNativeSeparators(folder) +
                                        "\n\nNeeded: 19 MB, available: 5 MB."}));
        QVERIFY(!form->SavingPicture());
    }

    // A batch's progress and its time left lead the window's title while it runs, so that the task
    // bar shows them; the title is the window's own again once the batch has ended.
    void theTitleShowsABatchsProgressAndTimeLeft()
    {
        const QString title = form->windowTitle();
        ui().PageControl1->setCurrentWidget(ui().TabSheet8);
        form->FormDropFiles({writePicture("p1.png", proctest::Pattern(16, 12)), writePicture("p2.png", proctest::Pattern(16, 12))});
        ui().Edit4->setText(pictures->filePath("out"));
        qputenv("PICTURE_ENGINE_PACE", "300");
        QStringList shown;
        QTimer watch;
        connect(&watch, &QTimer::timeout, [&] {
            if (shown.isEmpty() || shown.last() != form->windowTitle())
                shown << form->windowTitle();
        });
        watch.start(20);
        QVERIFY(support::ClickStart(*form, ui().Button8));
        watch.stop();
        qunsetenv("PICTURE_ENGINE_PACE");
        QCOMPARE(form->windowTitle(), title);
        const QRegularExpression progress("^(\\d+) %( · Time left: 0:0\\d)? — " + QRegularExpression::escape(title) + "$");
        int last = -1;
        bool timeLeft = false;
        for (const QString& text : shown) {
            if (text == title)
                continue;
            const QRegularExpressionMatch match = progress.match(text);
            QVERIFY2(match.hasMatch(), qPrintable(text));
            QVERIFY2(match.captured(1).toInt() >= last, qPrintable(shown.join(" | ")));
            last = match.captured(1).toInt();
            timeLeft = timeLeft || match.hasCaptured(2);
        }
        QVERIFY2(last >= 90, qPrintable(shown.join(" | ")));
        QVERIFY2(timeLeft, qPrintable(shown.join(" | ")));
    }

    // A run whose percentages come in over seconds shows the time left beside the ring, and the
    // label is empty again once the run has ended.
    void timeLeftShowsDuringALongRun()
    {
        support::OpenAndWait(*form, writePicture("small.png", proctest::Pattern(40, 30)));
        qputenv("PICTURE_ENGINE_PACE", "300");
        QStringList shown;
        QTimer watch;
        connect(&watch, &QTimer::timeout, [&] {
            const QString text = ui().TimeLeftLabel->text();
            if (!text.isEmpty() && (shown.isEmpty() || shown.last() != text))
                shown << text;
        });
        watch.start(20);
        QVERIFY(support::ClickStart(*form, ui().Button4));
        watch.stop();
        QVERIFY2(!shown.isEmpty(), "no time left shown");
        for (const QString& text : shown)
            QVERIFY2(QRegularExpression("^Time left: 0:0[0-9]$").match(text).hasMatch(), qPrintable(text));
        QVERIFY(ui().TimeLeftLabel->isVisible());
        QCOMPARE(ui().TimeLeftLabel->text(), QString());
        QCOMPARE(form->Result().width, 160);

        // A run too short to tell its pace shows nothing.
        qunsetenv("PICTURE_ENGINE_PACE");
        shown.clear();
        watch.start(5);
        QVERIFY(support::ClickStart(*form, ui().Button4));
        watch.stop();
        QCOMPARE(shown, QStringList());
    }
};

int main(int argc, char** argv)
{
    VantrelApplication application(argc, argv);
    ResponsiveWindowTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "ResponsiveWindowTest.moc"
