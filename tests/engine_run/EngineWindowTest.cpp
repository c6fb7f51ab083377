// The main window's engine runs, card discovery and settings, against the scripted stand-in engine.
#include <QCheckBox>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <csignal>
#include <filesystem>
#include <stdexcept>

#include "app/EngineList.h"
#include "app/Settings.h"
#include "app/TForm1.h"
#include "app/VantrelApplication.h"
#include "engine/run/EngineCommand.h"
#include "platform/Folders.h"
#include "platform/qt/MessageBox.h"
#include "platform/qt/ProgressRing.h"
#include "tests/support/EngineListWait.h"
#include "StandIn.h"

namespace {

// Signal 0 sends nothing and only asks whether the process exists. ESRCH means it does not, so a
// process that has ended but was not yet waited for still counts as present. The pid > 0 check
// comes first because kill() takes 0 and negative numbers as process groups.
bool ProcessGone(long long pid)
{
    return pid > 0 && ::kill(pid_t(pid), 0) == -1 && errno == ESRCH;
}

// Replaces whatever the file held, and throws when it cannot be opened or takes fewer bytes than
// given, so a test never goes on with half a fixture. The folder must already exist. The file is
// closed on return, before the window or the engine reads it.
void WriteFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        throw std::runtime_error("cannot write " + path.toStdString());
}

} // namespace

class EngineWindowTest : public QObject {
    Q_OBJECT

private:
    // Holds the engine's work folder and the tests' own files. It lasts for the whole run, so file
    // names used by one test or data row are still there for the next.
    QTemporaryDir temp;
    // Owned here and rebuilt for each test. Resetting it is how a test closes the window and
    // triggers the saving of settings.
    std::unique_ptr<TForm1> form;
    // Texts the window would have shown in message boxes, in order. Only makeForm() empties it, so
    // a test sees what came after its latest window was built.
    QStringList messages;

    Ui::TForm1& ui() { return form->Controls(); }
    QString TempPath(const QString& name) const { return temp.filePath(name); }
    // A path in the QORX folder under TEMP, where the window looks for qorx.exe and the models
    // folder.
    QString WorkPath(const QString& name) const { return temp.filePath("QORX/" + name); }

    // Layout entries that are not check boxes are skipped, so an index here is a position among
    // the cards shown, not the engine's device number. With a processor as device 0 and llvmpipe
    // as device 1, cardItems()[0] is llvmpipe.
    QList<QCheckBox*> cardItems()
    {
        QList<QCheckBox*> items;
        for (int i = 0; i < ui().GpuCheckItems->count(); ++i)
            if (auto* box = qobject_cast<QCheckBox*>(ui().GpuCheckItems->itemAt(i)->widget()))
                items << box;
        return items;
    }

    QStringList cardNames()
    {
        QStringList names;
        for (QCheckBox* item : cardItems())
            names << item->text();
        return names;
    }

    // Returns the position of the single checked card, -1 when none is checked and -2 when several
    // are. Comparing with one expected position therefore also proves that no second box is
    // checked.
    int checkedCard()
    {
        const QList<QCheckBox*> items = cardItems();
        int checked = -1;
        for (int i = 0; i < items.size(); ++i)
            if (items[i]->isChecked()) {
                if (checked >= 0)
                    return -2;  // more than one
                checked = i;
            }
        return checked;
    }

    void discover(const QString& cardList)
    {
        standin::SetScript("print " + cardList);
        form->DiscoverCards();
    }

    // A picture through the engine as the window's picture job runs it, Stop included; throws
    // what keeps the engine from starting.
    bool RunEngine(const QString& input, const QString& output, const QString& model)
    {
        app::EngineListSetup setup = form->WindowEngineSetup();
        setup.alone = true;
        app::EngineLists engine([setup] { return setup; });
        // The slot refers to the local engine object, so the connection must not outlive this
        // call. Both ways out below disconnect it; otherwise a later click on Stop would reach a
        // destroyed object.
        const QMetaObject::Connection stop =
            connect(ui().StopButton, &QPushButton::clicked, form.get(), [&engine] { engine.StopEngineList(); });
        try {
            const bool succeeded = support::RunOnePicture(engine, input, output, model);
            disconnect(stop);
            // Copied out because engine is gone once the function returns.
            lastFailure = engine.FailureReason();
            return succeeded;
        } catch (...) {
            disconnect(stop);
            throw;
        }
    }
    // Why the latest RunEngine() that returned had failed. A run that throws leaves the earlier
    // text in place, so read it only after a returned result.
    QString lastFailure;

    // The new form is built before the assignment destroys an old one. Tests that reopen the
    // window call form.reset() first, so that the old window has saved its settings before the new
    // one exists.
    void makeForm()
    {
        form = std::make_unique<TForm1>();
        // SetProgress() moves the active ring, and the tests read Bar1.
        form->SetActiveRing(ui().Bar1);
        messages.clear();  // start-up finds no engine archive beside the test and says so
    }

private slots:
    // Runs once, before the first window. TEMP has to point into the temporary folder by then,
    // since the engine's work folder lies below it. The presenter takes the place of real message
    // boxes, which would wait for a user, and records their text.
    void initTestCase()
    {
        QVERIFY(temp.isValid());
        qputenv("TEMP", temp.path().toUtf8());
        platform::SetMessagePresenter(
            [this](QWidget*, platform::MessageKind, const QString&, const QString& text) { messages << text; });
    }

    // Runs before each test and before each row of a data table. The engine is installed anew
    // because some tests delete qorx.exe, and the window is made last so that it starts with no
    // settings file and an empty script.
    void init()
    {
        QFile::remove(app::SettingsFilePath());
        standin::Install(temp.path().toStdString());
        standin::SetScript("");
        makeForm();
    }

    // The form goes first because its destruction may write the settings file; removing the file
    // before that would leave one behind for the next test.
    void cleanup()
    {
        form.reset();
        QFile::remove(app::SettingsFilePath());
    }

    // A ring value of 55 in these rows means that the ring was not touched; 0 means that a percent
    // of 0 was read and shown.
    void parseEngineOutput_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("goesOn");
        QTest::addColumn<int>("ring");  // the ring stood at 55 before
        QTest::newRow("no percent yet") << "loading model gen\n" << true << 0;
        // Halves go to the even neighbour: 12.5 gives 12 while 13.5 gives 14. The 99,5 below
        // becomes 100 by the same rule.
        QTest::newRow("half to even, down") << "12.5%\n" << true << 12;
        QTest::newRow("half to even, up") << "13.5%" << true << 14;
        QTest::newRow("comma as decimal mark") << "99,5%\n" << true << 100;
        QTest::newRow("the last percent counts") << "10%\n20%\n30.25%\n" << true << 30;
        // Only a number with its percent sign counts, so the unfinished 20 is passed over and the
        // earlier 10 stands.
        QTest::newRow("number not yet followed by percent") << "10%\n20" << true << 10;
        QTest::newRow("text after the last percent") << "37.5% of tile 3\n" << true << 38;
        QTest::newRow("blanks and controls trimmed") << "1%\n \t 42.00 %\r\n" << true << 42;
        QTest::newRow("above 100") << "250%\n" << true << 100;
        QTest::newRow("below 0") << "-5%\n" << true << 0;
        // The search for "failed" minds the case, so this line does not stop the run and the 64 is
        // shown.
        QTest::newRow("capitalised Failed goes on") << "Failed to find a cache\n64%\n" << true << 64;
        QTest::newRow("failed anywhere stops") << "64%\ndecode image x.jpg failed: truncated\n" << false << 55;
        QTest::newRow("failed inside a word") << "unfailedness 70%" << false << 55;
        // The last percent sign decides even when no number stands before it: the reading carries
        // no percent, and the earlier 10% is not used instead.
        QTest::newRow("not a number keeps the ring") << "10%\nabc%\n" << true << 55;
    }

    // The ring starts at 55, a value no row reads from its text, so an untouched ring can be told
    // from one set to 0.
    void parseEngineOutput()
    {
        QFETCH(QString, text);
        QFETCH(bool, goesOn);
        QFETCH(int, ring);
        ui().Bar1->setValue(55);
        const engine::ProgressReading reading = engine::ReadProgress(text);
        QCOMPARE(!reading.failed, goesOn);
        // The percent is optional; it is tested before it is dereferenced, and a reading without
        // one leaves the ring alone.
        if (!reading.failed && reading.percent)
            form->SetProgress(*reading.percent);
        QCOMPARE(ui().Bar1->value(), ring);
    }

    // The engine is asked for a PNG with the output's base name, and the finished file is then
    // moved to the .ngg name, so the PNG must be gone afterwards. The arguments show the defaults:
    // tile size 128, device 0 with no card listed, and scale 4 for gen.
    void runEngineMovesTheResultToTheOutputName()
    {
        standin::SetScript("echo-args " + TempPath("args") +
                           "\nprint 25%\\n\nsleep 50\nprint 100%\\n\nwrite-output result bytes\nexit 0");
        const QString output = TempPath("sysimg.000001.ngg");
        QVERIFY(RunEngine(TempPath("photo.jpg"), output, "gen"));
        QCOMPARE(standin::FileBytes(output), QByteArray("result bytes"));
        QVERIFY(!QFile::exists(TempPath("sysimg.000001.png")));
        QCOMPARE(ui().Bar1->value(), 100);
        QCOMPARE(standin::Arguments(TempPath("args")),
                 QStringList({"-i", TempPath("photo.jpg"), "-t", "128", "-o", TempPath("sysimg.000001.png"), "-g",
                              "0", "-m", WorkPath("models"), "-n", "gen", "-s", "4"}));
    }

    // The scale follows from the model's exact name. JPG1 is not jpg1, so that row expects no -s
    // argument at all.
    void runEngineArguments_data()
    {
        QTest::addColumn<QString>("model");
        QTest::addColumn<QStringList>("scale");
        QTest::newRow("type") << "type" << QStringList{"-s", "8"};
        QTest::newRow("gen") << "gen" << QStringList{"-s", "4"};
        QTest::newRow("cartoon") << "cartoon" << QStringList{"-s", "4"};
        QTest::newRow("gif4") << "gif4" << QStringList{"-s", "4"};
        QTest::newRow("jpg1") << "jpg1" << QStringList{"-s", "1"};
        QTest::newRow("another name") << "JPG1" << QStringList{};
    }

    // The tile size and card come from the Settings tab; paths with blanks, quotes and letters
    // outside ASCII reach the engine unchanged.
    void runEngineArguments()
    {
        QFETCH(QString, model);
        QFETCH(QStringList, scale);
        discover("[0 First]\\n[1 Second]\\n[2 Third]\\n");
        // The boxes exist only after discovery. The third one stands for the engine's device 2,
        // expected after -g below.
        cardItems()[2]->click();
        ui().Edit3->setText("64");
        const QString folder = TempPath("a folder \"quoted\" ç 名");
        QVERIFY(QDir().mkpath(folder));
        const QString input = folder + "/my picture 'ü'.jpg";
        const QString output = folder + "/sysimg.000002.ngg";

        standin::SetScript("echo-args " + TempPath("args") + "\nwrite-output");
        QVERIFY(RunEngine(input, output, model));
        QCOMPARE(standin::Arguments(TempPath("args")),
                 QStringList({"-i", input, "-t", "64", "-o", folder + "/sysimg.000002.png", "-g", "2", "-m",
                              WorkPath("models"), "-n", model}) +
                     scale);
        QVERIFY(QFile::exists(output));
        // The rows share the folder and the output name, and an existing output makes a run fail,
        // so it must go before the next row.
        QFile::remove(output);
    }

    void runEngineOutputNames()
    {
        // An output that is the engine's own name is left where the engine wrote it.
        standin::SetScript("write-output direct");
        QVERIFY(RunEngine(TempPath("in.jpg"), TempPath("direct.png"), "gen"));
        QCOMPARE(standin::FileBytes(TempPath("direct.png")), QByteArray("direct"));

        // An existing file is never replaced, nor taken for the result: the run fails, says why,
        // and the engine's PNG stays beside it.
        WriteFile(TempPath("kept.ngg"), "old");
        standin::SetScript("write-output new");
        QVERIFY(!RunEngine(TempPath("in.jpg"), TempPath("kept.ngg"), "gen"));
        QVERIFY2(lastFailure.contains("something is in the way"), qPrintable(lastFailure));
        QCOMPARE(standin::FileBytes(TempPath("kept.ngg")), QByteArray("old"));
        QCOMPARE(standin::FileBytes(TempPath("kept.png")), QByteArray("new"));
    }

    // Two kinds of failure: a line containing "failed" ends the run although the engine would hang
    // on, and a nonzero exit code fails the run although 100% was printed and an output was
    // written.
    void runEngineFailures()
    {
        const QString pid = TempPath("pid");
        standin::SetScript("pid " + pid + "\nprint 5%\\n\nsleep 50\nprint load model gen failed: missing\\n\nhang");
        QVERIFY(!RunEngine(TempPath("in.jpg"), TempPath("failed.ngg"), "gen"));
        // Checked straight after the return, so the runner must have ended the engine and waited
        // for it before giving its result.
        QVERIFY(ProcessGone(standin::ProcessId(pid)));
        // A failed run is not shown as done, whatever it printed before failing.
        QCOMPARE(ui().Bar1->value(), 0);

        standin::SetScript("print 100%\\n\nwrite-output\nexit 2");
        QVERIFY(!RunEngine(TempPath("in.jpg"), TempPath("exit2.ngg"), "gen"));
        QCOMPARE(ui().Bar1->value(), 0);
        // RunEngine() reports failure by its result and lastFailure; no message box is expected
        // from the window.
        QVERIFY(messages.isEmpty());
    }

    // The script hangs after printing 40%, so only Stop can end this run. The ring must fall back
    // to 0, and the buttons must return to their idle state.
    void stopEndsASilentRun()
    {
        const QString pid = TempPath("pid");
        standin::SetScript("pid " + pid + "\nprint 40%\\n\nhang");
        form->BeginJob();
        QElapsedTimer sinceStop;
        // Fires while RunEngine() is waiting, which works only because that wait keeps handling
        // events. A click() on a disabled button does nothing, so Stop must be enabled by then.
        QTimer::singleShot(300, ui().StopButton, [this, &sinceStop] {
            sinceStop.start();
            ui().StopButton->click();
        });
        QVERIFY(!RunEngine(TempPath("in.jpg"), TempPath("stopped.ngg"), "gen"));
        // The timer is valid only if the click took place. Without this check, a run that failed
        // early for another reason would look like a stopped one.
        QVERIFY(sinceStop.isValid());
        QVERIFY2(sinceStop.elapsed() < 1000, qPrintable(QString::number(sinceStop.elapsed())));
        QCOMPARE(ui().Bar1->value(), 0);
        QVERIFY(ProcessGone(standin::ProcessId(pid)));
        QVERIFY(ui().Button4->isEnabled());
        QVERIFY(!ui().StopButton->isEnabled());
    }

    // An engine that neither prints nor ends, and does not even end when asked: the window keeps
    // handling its events, and Stop still ends the engine.
    void hangingEngineKeepsTheWindowLive()
    {
        const QString pid = TempPath("pid");
        standin::SetScript("ignore-term\npid " + pid + "\nhang");
        int ticks = 0;
        QTimer ticker;
        // Counts turns of the event loop. With a tick every 10 ms and Stop after 800 ms, about 80
        // are possible; asking for 10 leaves room for a slow machine while a blocked window still
        // fails.
        connect(&ticker, &QTimer::timeout, [&ticks] { ++ticks; });
        ticker.start(10);
        form->BeginJob();
        QTimer::singleShot(800, ui().StopButton, [this] { ui().StopButton->click(); });
        QVERIFY(!RunEngine(TempPath("in.jpg"), TempPath("hung.ngg"), "gen"));
        QVERIFY2(ticks >= 10, qPrintable(QString::number(ticks)));
        QVERIFY(ProcessGone(standin::ProcessId(pid)));
    }

    // Failing to start is reported by an exception, not by a false result. The message must carry
    // the full command and the system's reason, and the ring must drop from 70 to 0.
    void engineThatCannotStartIsAnError()
    {
        QVERIFY(QFile::remove(WorkPath("qorx.exe")));
        // This is the PNG name the engine would have been told to write. An earlier file of that
        // name must survive a run that never started.
        WriteFile(TempPath("never.png"), "earlier");
        ui().Bar1->setValue(70);
        try {
            RunEngine(TempPath("in.jpg"), TempPath("never.ngg"), "gen");
            QFAIL("no error");
        } catch (const std::runtime_error& error) {
            const QString text = QString::fromUtf8(error.what());
            QVERIFY2(text.contains(WorkPath("qorx.exe") + " -i " + TempPath("in.jpg") + " -t 128"), error.what());
            QVERIFY2(text.contains("No such file"), error.what());
        }
        QCOMPARE(ui().Bar1->value(), 0);
        QVERIFY(!QFile::exists(TempPath("never.ngg")));
        QCOMPARE(standin::FileBytes(TempPath("never.png")), QByteArray("earlier"));
    }

    // Each row pairs the engine's output with the names expected on the boxes. A name already
    // listed is dropped without regard to case, the name ends at the first closing bracket, and a
    // line with no closing bracket is ignored.
    void discoverCards_data()
    {
        QTest::addColumn<QString>("cardList");
        QTest::addColumn<QStringList>("names");
        QTest::newRow("one card over several lines")
            << "[0 Radeon RX 580]  queue=1\\n[0 Radeon RX 580]  heap=8G\\n" << QStringList{"Radeon RX 580"};
        // The second card is dropped as a repeat of the first, so Intel UHD is the second box
        // although the engine numbers it 2.
        QTest::newRow("names differing in case")
            << "[0 GeForce GTX 1060]\\r\\n[1 GEFORCE gtx 1060]\\r\\n[2 Intel UHD]\\r\\n"
            << QStringList{"GeForce GTX 1060", "Intel UHD"};
        QTest::newRow("text after the bracket") << "[0 Arc A770] more ] text\\n" << QStringList{"Arc A770"};
        QTest::newRow("a line without bracket") << "[0 Radeon\\n[1 Intel UHD]\\n" << QStringList{"Intel UHD"};
        QTest::newRow("empty output") << "" << QStringList{};
        QTest::newRow("no card names") << "select device 999 failed\\n" << QStringList{};
    }

    void discoverCards()
    {
        QFETCH(QString, cardList);
        QFETCH(QStringList, names);
        // An earlier list with a checked card comes first, so that any box or check mark surviving
        // the second discovery shows up below.
        discover("[0 Earlier card]\\n[1 Another]\\n");
        cardItems()[1]->click();

        discover(cardList);
        QCOMPARE(cardNames(), names);
        QCOMPARE(checkedCard(), -1);
        // The pages and the panel for unsupported cards exclude each other: an empty list hides
        // the pages and shows the panel.
        QCOMPARE(ui().PageControl1->isHidden(), names.isEmpty());
        QCOMPARE(ui().DisabledPanel->isHidden(), !names.isEmpty());
        QVERIFY(messages.isEmpty());
    }

    // The window is really shown because isVisible() is true only for a widget whose parents are
    // visible too. After the resize, pending events are processed so that the new geometry is in
    // place before it is compared.
    void unsupportedCardPanelFillsTheWindow()
    {
        form->show();
        QVERIFY(QTest::qWaitForWindowExposed(form.get()));
        discover("");
        form->resize(900, 700);
        QCoreApplication::processEvents();
        QCOMPARE(ui().DisabledPanel->geometry(), ui().ClientArea->rect());
        QCOMPARE(ui().Label5->width(), ui().DisabledPanel->width());
        QCOMPARE(ui().Label5->y(), 88);
        QVERIFY(ui().MainMenu1->isVisible());
    }

    // Differs from an engine that runs and lists nothing: when it cannot start, the pages stay and
    // the panel stays hidden.
    void discoveryWithoutAnEngineIsSilent()
    {
        QVERIFY(QFile::remove(WorkPath("qorx.exe")));
        form->DiscoverCards();
        QVERIFY(cardItems().isEmpty());
        QVERIFY(!ui().PageControl1->isHidden());
        QVERIFY(ui().DisabledPanel->isHidden());
        QVERIFY(messages.isEmpty());
    }

    // With nothing checked the answer is "0", both before any discovery and after one, so "0"
    // alone does not tell whether the first device was chosen.
    void chosenCardIndex()
    {
        QCOMPARE(form->ChosenCardIndex(), QString("0"));
        discover("[0 A]\\n[1 B]\\n[2 C]\\n");
        QCOMPARE(form->ChosenCardIndex(), QString("0"));
        cardItems()[2]->click();
        QCOMPARE(form->ChosenCardIndex(), QString("2"));
    }

    // The processor stands under its own label; the card advice shows only beside graphics cards.
    void deviceGroups_data()
    {
        QTest::addColumn<QString>("deviceList");
        QTest::addColumn<QStringList>("processor");
        QTest::addColumn<QStringList>("cards");
        QTest::newRow("processor and software device")
            << "[0 AMD EPYC 7B13]  kind=processor threads=2\\n[1 llvmpipe (LLVM 15.0.6, 256 bits)]  kind=software "
               "memory=7884MiB\\n"
            << QStringList{"AMD EPYC 7B13"} << QStringList{"llvmpipe (LLVM 15.0.6, 256 bits)"};
        // A processor without any card still counts as a usable device, so the panel for
        // unsupported cards stays hidden.
        QTest::newRow("processor alone") << "[0 AMD EPYC 7B13]  kind=processor threads=2\\n"
                                         << QStringList{"AMD EPYC 7B13"} << QStringList{};
        QTest::newRow("two cards and the processor")
            << "[0 Intel Core i5]  kind=processor threads=8\\n[1 Radeon RX 6600]  kind=discrete memory=8176MiB\\n"
               "[2 Intel UHD 630]  kind=integrated memory=3072MiB\\n"
            << QStringList{"Intel Core i5"} << QStringList{"Radeon RX 6600", "Intel UHD 630"};
        // Without a kind, a device is taken for a card, and the processor group stays empty.
        QTest::newRow("a list without kinds") << "[0 A]\\n[1 B]\\n" << QStringList{} << QStringList{"A", "B"};
    }

    void deviceGroups()
    {
        QFETCH(QString, deviceList);
        QFETCH(QStringList, processor);
        QFETCH(QStringList, cards);
        discover(deviceList);
        QStringList underProcessor;
        for (QCheckBox* item : ui().CpuCheck->findChildren<QCheckBox*>())
            underProcessor << item->text();
        QCOMPARE(underProcessor, processor);
        QCOMPARE(cardNames(), cards);
        QCOMPARE(ui().CpuCheck->isHidden(), processor.isEmpty());
        QCOMPARE(ui().Label2->isHidden(), cards.isEmpty());
        QCOMPARE(ui().NoCardLabel->isHidden(), !cards.isEmpty());
        QVERIFY(ui().DisabledPanel->isHidden());
        // The choices cover both groups, so their number is the sum of the two.
        QCOMPARE(form->DeviceChoices().size(), processor.size() + cards.size());
    }

    // The device chosen, the processor among them, is what the engine is given and what
    // config.txt keeps: its number in the engine's list.
    void deviceChoiceIsKeptInTheSettings()
    {
        const QString devices = "[0 AMD EPYC 7B13]  kind=processor threads=2\\n[1 llvmpipe]  kind=software "
                                "memory=7884MiB\\n[2 Radeon RX 6600]  kind=discrete memory=8176MiB\\n";
        discover(devices);
        // There is no file yet, but loading is still needed: a window that never loaded its
        // settings does not save them when it closes.
        form->LoadSettings();
        QCOMPARE(form->ChosenCardIndex(), QString("0"));
        cardItems()[0]->click();  // llvmpipe
        QCOMPARE(form->ChosenCardIndex(), QString("1"));
        form->SetLanguage("en");
        form.reset();
        // The file has three lines ending in CR LF: tile size, device number in the engine's list,
        // and language.
        QCOMPARE(standin::FileBytes(app::SettingsFilePath()), QByteArray("128\r\n1\r\nen\r\n"));

        makeForm();
        // Discovery must come before loading, since the saved number can only check a box that
        // already exists.
        discover(devices);
        form->LoadSettings();
        QVERIFY(cardItems()[0]->isChecked());
        // The engine runs on the device chosen.
        standin::SetScript("echo-args " + TempPath("args") + "\nwrite-output");
        QVERIFY(RunEngine(TempPath("in.png"), TempPath("out.ngg"), "gen"));
        const QStringList arguments = standin::Arguments(TempPath("args"));
        // Were -g absent, indexOf() would give -1 and this would pick the first argument, -i,
        // which does not equal "1".
        QCOMPARE(arguments.value(arguments.indexOf("-g") + 1), QString("1"));

        // Choosing the processor unchecks the card.
        auto* processorItem = ui().CpuCheck->findChild<QCheckBox*>();
        QVERIFY(processorItem);
        processorItem->click();
        QVERIFY(!cardItems()[0]->isChecked());
        QCOMPARE(form->ChosenCardIndex(), QString("0"));
        form.reset();
        QCOMPARE(standin::FileBytes(app::SettingsFilePath()), QByteArray("128\r\n0\r\nen\r\n"));
    }

    // A file may end early: a missing device line leaves no card checked, and a missing language
    // line gives "en". The tile size falls back to 128 when it is no number and is held between 0
    // and 1024, so 5000 shows 1024 and -8 shows 0.
    void loadSettings_data()
    {
        QTest::addColumn<QByteArray>("config");  // empty: no file
        QTest::addColumn<QString>("cardList");
        QTest::addColumn<QString>("tileShown");
        QTest::addColumn<int>("checked");
        QTest::addColumn<QString>("language");
        QTest::addColumn<QString>("warning");  // empty: none
        const QString twoCards = "[0 A]\\n[1 B]\\n";
        QTest::newRow("no file") << QByteArray() << twoCards << "128" << -1 << "en" << "";
        QTest::newRow("only line 1") << QByteArray("256") << twoCards << "256" << -1 << "en" << "";
        QTest::newRow("letters in line 1") << QByteArray("big\r\n0\r\nDE\r\n") << twoCards << "128" << 0 << "DE" << "";
        QTest::newRow("5000") << QByteArray("5000\r\n") << twoCards << "1024" << -1 << "en" << "";
        QTest::newRow("-8") << QByteArray("-8\r\n") << twoCards << "0" << -1 << "en" << "";
        QTest::newRow("second card") << QByteArray("64\r\n1\r\nPL\r\n") << twoCards << "64" << 1 << "PL" << "";
        QTest::newRow("card beyond the list") << QByteArray("64\r\n5\r\nPL\r\n") << twoCards << "64" << -1 << "PL"
            << "The graphics card 5 chosen in the settings does not exist; the processor is used instead.";
        // Only a positive number beyond a list that has entries brings the warning. With an empty
        // list, or with -1 below, the card is left unchecked without a word.
        QTest::newRow("card with none listed") << QByteArray("64\r\n0\r\nPL\r\n") << "" << "64" << -1 << "PL" << "";
        QTest::newRow("negative card") << QByteArray("64\r\n-1\r\nPL\r\n") << twoCards << "64" << -1 << "PL" << "";
        QTest::newRow("line 3 with a leading blank") << QByteArray("64\r\n0\r\n pl\r\n") << twoCards << "64" << 0
                                                     << " pl" << "";
    }

    void loadSettings()
    {
        QFETCH(QByteArray, config);
        QFETCH(QString, cardList);
        QFETCH(QString, tileShown);
        QFETCH(int, checked);
        QFETCH(QString, language);
        QFETCH(QString, warning);
        if (!config.isEmpty())
            WriteFile(app::SettingsFilePath(), config);
        discover(cardList);
        form->LoadSettings();
        QCOMPARE(ui().Edit3->text(), tileShown);
        QCOMPARE(checkedCard(), checked);
        QCOMPARE(form->Language(), language);
        // A card that is not listed leaves the processor to run the engine, and says so.
        QCOMPARE(messages, warning.isEmpty() ? QStringList() : QStringList({warning}));
        if (!warning.isEmpty())
            QCOMPARE(form->ChosenCardIndex(), QString("0"));
    }

    // Follows one file through two windows. The 5000 is held to 1024 on loading and saved as such,
    // and each click moves the single check mark.
    void cardChoiceIsSingleAndSaved()
    {
        WriteFile(app::SettingsFilePath(), "5000\r\n0\r\nen\r\n");
        discover("[0 A]\\n[1 B]\\n[2 C]\\n");
        form->LoadSettings();
        QCOMPARE(checkedCard(), 0);

        cardItems()[1]->click();
        QCOMPARE(checkedCard(), 1);
        cardItems()[2]->click();
        QCOMPARE(checkedCard(), 2);
        form->SetLanguage("PL");
        form.reset();
        QCOMPARE(standin::FileBytes(app::SettingsFilePath()), QByteArray("1024\r\n2\r\nPL\r\n"));

        makeForm();
        discover("[0 A]\\n[1 B]\\n[2 C]\\n");
        form->LoadSettings();
        QCOMPARE(checkedCard(), 2);
        cardItems()[2]->click();  // unchecking leaves none checked
        QCOMPARE(checkedCard(), -1);
        ui().Edit3->setText("not a number");  // the last position stays in force
        form.reset();
        // With no box checked the device is saved as 0, and the text that is not a number leaves
        // the tile size at 1024.
        QCOMPARE(standin::FileBytes(app::SettingsFilePath()), QByteArray("1024\r\n0\r\nPL\r\n"));
    }

    void settingsNeverLoadedAreNeverSaved()
    {
        // Start-up stops before the settings are loaded (there is no engine archive beside the
        // test), so the controls hold their design values, which must not replace the user's.
        const QByteArray users = "256\r\n1\r\nDE\r\n";
        WriteFile(app::SettingsFilePath(), users);
        // The window from init() is closed with the user's file already in place, so this one too
        // must leave it alone. The next window then starts with the file present.
        form.reset();
        makeForm();
        // The language is still empty because LoadSettings() has not run.
        QCOMPARE(form->Language(), QString());
        ui().Edit3->setText("512");
        form.reset();
        QCOMPARE(standin::FileBytes(app::SettingsFilePath()), users);
    }

    // "Save" on the Settings page writes at once what the page shows, also when start-up never
    // loaded the file, and says so when it cannot.
    void saveButtonWritesAtOnce()
    {
        form->SetLanguage("DE");
        ui().Edit3->setText("64");
        ui().Button3->click();
        QCOMPARE(standin::FileBytes(app::SettingsFilePath()), QByteArray("64\r\n0\r\nDE\r\n"));
        QVERIFY(messages.isEmpty());

        // A folder in the way of the file: it cannot be replaced.
        QVERIFY(QFile::remove(app::SettingsFilePath()));
        // The inner folder keeps the one at the file's path from being empty, so it cannot simply
        // be removed or replaced by a file.
        QVERIFY(QDir().mkpath(app::SettingsFilePath() + "/in the way"));
        ui().Button3->click();
        // Cleared before the checks, because a failing check returns at once and cleanup() removes
        // only a file, not a folder.
        QVERIFY(QDir(app::SettingsFilePath()).removeRecursively());
        QCOMPARE(messages.size(), 1);
        QVERIFY2(messages[0].startsWith("The settings could not be saved:\n"), qPrintable(messages[0]));
    }
};

// The application object must exist before any widget is made. Being declared first, it also
// outlives the test object and any form that still belongs to it. The exit code is nonzero when a
// test fails.
int main(int argc, char** argv)
{
    VantrelApplication application(argc, argv);
    EngineWindowTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "EngineWindowTest.moc"
