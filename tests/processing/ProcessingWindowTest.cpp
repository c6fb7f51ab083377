// The four Start buttons, the batch list and the output-folder buttons of the real main window,
// offscreen, with a stand-in engine that really enlarges pictures. One file over 600 lines: every
// case drives the same window through the fixtures at the top, and QtTest runs one test class a
// program.
#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QSpinBox>
#include <QDir>
#include <QDirIterator>
#include <QFileDialog>
#include <QLineEdit>
#include <QMutex>
#include <QListWidget>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QElapsedTimer>
#include <QTimer>
#include <filesystem>

#include <sys/wait.h>
#include <unistd.h>

#include "tests/support/JobWait.h"
#include "app/TForm1.h"
#include "app/Translation.h"
#include "app/VantrelApplication.h"
#include "platform/qt/Desktop.h"
#include "platform/qt/MessageBox.h"
#include "platform/qt/ProgressRing.h"
#include "processing/FilePaths.h"
#include "processing/MethodSuggestion.h"
#include "processing/Methods.h"
#include "processing/ModelRuns.h"
#include "processing/ScratchFiles.h"
#include "viewer/ImageOpening.h"
#include "EngineFolder.h"
#include "FileDialogs.h"
#include "ProcessingFakes.h"

namespace {

struct Shown {
    platform::MessageKind kind;
    QString caption;
    QString text;
    bool startEnabled;  // the job had ended when the box came up
};

// One start of the engine, as the stand-in logs it.
struct EngineStart {
    QString model;
    int scale;
    QString input, output;
    QSize inputSize;
    QString device;
    QString process;  // the engine process's id
};

std::uint32_t PinnedTick()
{
    return 777;
}

using proctest::SizeOf;

imaging::ImageBuffer Load(const QString& path)
{
    return imaging::LoadImage(processing::ToFilePath(path));
}

} // namespace

class ProcessingWindowTest : public QObject {
    Q_OBJECT

private:
    QTemporaryDir temp;  // TEMP: the scratch files and the engine's working folder
    std::unique_ptr<QTemporaryDir> pictures;
    std::unique_ptr<TForm1> form;
    // Done while a question is up, before it is answered.
    std::function<void()> whileAsked;
    QList<Shown> messages;
    QList<QUrl> opened;
    QStringList questions;
    // What each picture looks like, by file name, for the batch lists' suggestions; a picture not
    // named here gets none, and runs with the page's method.
    QHash<QString, imaging::PictureKind> looks;
    QMutex looksLock;  // the suggestions read them on a work thread
    // The buttons an information box offered, and the one pressed (-1: OK).
    QList<QStringList> offered;
    int pressed = -1;
    bool answer = false;  // the answer to every question
    QStringList choices;  // the texts of the choice boxes shown
    int choice = 0;       // the button pressed in every choice box

    Ui::TForm1& ui() { return form->Controls(); }
    void setLooks(const QHash<QString, imaging::PictureKind>& given)
    {
        const QMutexLocker lock(&looksLock);
        looks = given;
    }
    // The entries' own methods (-1: the page's).
    QList<int> entryMethods(const QListWidget* list) const
    {
        QList<int> methods;
        for (int row = 0; row < list->count(); ++row)
            methods << int(form->BatchEntryMethod(list, row).value_or(processing::Method(-1)));
        return methods;
    }
    void chooseForRows(QListWidget* list, const QList<int>& rows, const QString& action)
    {
        list->clearSelection();
        for (const int row : rows)
            list->item(row)->setSelected(true);
        auto* item = list->findChild<QAction*>(list->objectName() + "Method" + action);
        QVERIFY2(item, qPrintable(action));
        item->trigger();
    }
    QString picture(const QString& name) const { return pictures->filePath(name); }
    QString logFile() const { return temp.filePath("engine-log.txt"); }

    QString writePicture(const QString& name, QSize size, int seed = 0)
    {
        QDir().mkpath(QFileInfo(picture(name)).path());
        proctest::WritePng(proctest::Pattern(size.width(), size.height(), seed), processing::ToFilePath(picture(name)));
        return picture(name);
    }

    QList<EngineStart> engineStarts() const
    {
        QList<EngineStart> starts;
        QFile file(logFile());
        if (!file.open(QIODevice::ReadOnly))
            return starts;
        for (const QByteArray& line : file.readAll().split('\n')) {
            const QStringList fields = QString::fromUtf8(line).split('\t');
            if (fields.size() == 8)
                starts.append({fields[0], fields[1].toInt(), fields[2], fields[3],
                               QSize(fields[4].toInt(), fields[5].toInt()), fields[6], fields[7]});
        }
        return starts;
    }

    // Everything in the temporary folder but the engine's working folder and the log.
    QStringList scratchLeft() const
    {
        return QDir(temp.path()).entryList(QDir::Files | QDir::NoDotAndDotDot).filter(QRegularExpression("^sysimg"));
    }

    void openPicture(const QString& path)
    {
        support::OpenAndWait(*form, path);
        QCOMPARE(form->OpenedPath(), path);
    }

    bool idle() { return ui().Button4->isEnabled() && ui().Button7->isEnabled() && ui().Button8->isEnabled() &&
                         ui().Button13->isEnabled() && !ui().StopButton->isEnabled(); }

    // The batch summaries shown; every other message.
    QStringList summaries() const
    {
        QStringList texts;
        for (const Shown& shown : messages)
            if (shown.kind == platform::MessageKind::Information)
                texts << shown.text;
        return texts;
    }
    QList<Shown> warnings() const
    {
        QList<Shown> others;
        for (const Shown& shown : messages)
            if (shown.kind != platform::MessageKind::Information)
                others << shown;
        return others;
    }
    // The batch list of the page shown.
    QListWidget* shownList()
    {
        const QList<QListWidget*> lists = ui().PageControl1->currentWidget()->findChildren<QListWidget*>();
        return lists.isEmpty() ? nullptr : lists.first();
    }
    processing::EntryState entryState(int row)
    {
        return processing::EntryState(shownList()->item(row)->data(Qt::UserRole + 1).toInt());
    }
    int entriesWorking()
    {
        int working = 0;
        for (int row = 0; row < shownList()->count(); ++row)
            working += entryState(row) == processing::EntryState::Working;
        return working;
    }

    void showPage(QWidget* page)
    {
        ui().PageControl1->setCurrentWidget(page);
        QCoreApplication::processEvents();
    }

    // Runs the action once the engine has been started the given number of times.
    void whenEngineStarted(int starts, std::function<void()> action)
    {
        auto* timer = new QTimer(form.get());
        connect(timer, &QTimer::timeout, form.get(), [this, timer, starts, action] {
            if (engineStarts().size() < starts)
                return;
            timer->stop();
            action();
        });
        timer->start(20);
    }

    void stopWhenEngineStarted(int starts)
    {
        whenEngineStarted(starts, [this] { ui().StopButton->click(); });
    }

    void answerFolderDialog(const QString& folder)
    {
        auto* timer = new QTimer(form.get());
        connect(timer, &QTimer::timeout, form.get(), [timer, folder] {
            auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            if (!dialog)
                return;
            timer->stop();
            if (folder.isEmpty()) {
                dialog->reject();
                return;
            }
            // Typed into the name field, as the directory listing fills in only later.
            auto* name = dialog->findChild<QLineEdit*>("fileNameEdit");
            QVERIFY(name);
            name->setText(folder);
            static_cast<QDialog*>(dialog)->accept();
        });
        timer->start(10);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(temp.isValid());
        support::UseStandInEngine(temp.path(), PICTURE_ENGINE_PATH);
        platform::SetMessagePresenter([this](QWidget*, platform::MessageKind kind, const QString& caption,
                                             const QString& text) {
            messages.append({kind, caption, text, form && ui().Button4->isEnabled()});
        });
        platform::SetUrlOpener([this](const QUrl& url) {
            opened.append(url);
            return true;
        });
        platform::SetQuestionPresenter([this](QWidget*, const QString&, const QString& text) {
            questions.append(text);
            if (whileAsked)
                std::exchange(whileAsked, nullptr)();
            return answer;
        });
        platform::SetChoicePresenter([this](QWidget*, const QString&, const QString& text, const QStringList&) {
            choices.append(text);
            return choice;
        });
        platform::SetInformationButtonPresser([this](const QStringList& buttons) {
            offered.append(buttons);
            return pressed;
        });
        processing::SetFileKindGuesser([this](const QString& path) -> std::optional<imaging::PictureKind> {
            const QMutexLocker lock(&looksLock);
            const auto look = looks.constFind(QFileInfo(path).fileName());
            return look == looks.cend() ? std::nullopt : std::optional(*look);
        });
    }

    void cleanupTestCase()
    {
        platform::SetQuestionPresenter({});
        platform::SetChoicePresenter({});
        platform::SetMessagePresenter({});
        platform::SetUrlOpener({});
        platform::SetInformationButtonPresser({});
        processing::SetFileKindGuesser({});
    }

    void init()
    {
        pictures = std::make_unique<QTemporaryDir>();
        QVERIFY(pictures->isValid());
        for (const char* name : {"PICTURE_ENGINE_FAIL", "PICTURE_ENGINE_HANG", "PICTURE_ENGINE_DELAY", "PICTURE_ENGINE_KILL",
                                 "PICTURE_ENGINE_DEVICES", "PICTURE_ENGINE_CARD_FAIL"})
            qunsetenv(name);
        qputenv("PICTURE_ENGINE_LOG", logFile().toUtf8());
        QFile::remove(logFile());
        form = std::make_unique<TForm1>();
        form->show();
        QVERIFY(QTest::qWaitForWindowExposed(form.get()));
        messages.clear();  // start-up finds no engine archive beside the test and says so
        opened.clear();
        questions.clear();
        answer = false;
        choices.clear();
        choice = 0;
        setLooks({});
        offered.clear();
        pressed = -1;
    }

    void cleanup()
    {
        processing::SetScratchTickSource(nullptr);
        form.reset();
        QCOMPARE(scratchLeft(), QStringList());
    }

    // --- "Upscale image" ---

    void upscaleMethodsZoomsAndSoft()
    {
        const QString source = writePicture("source.png", {33, 21});
        openPicture(source);
        struct Case {
            QString method;
            QString model;
            int scale;
        };
        const QList<Case> cases = {{"1) Cartoon / Anime", "cartoon", 4}, {"2) Photograph", "gen", 4}, {"3) Text", "type", 8}};
        for (const Case& c : cases)
            for (const QString zoom : {"x2", "x4"}) {
                const QByteArray what = (c.method + " " + zoom).toUtf8();
                ui().MetCombo->setCurrentText(c.method);
                ui().ZoomCombo->setCurrentText(zoom);
                ui().CheckBox1->setChecked(false);
                QFile::remove(logFile());
                QVERIFY(support::ClickStart(*form, ui().Button4));
                const QList<EngineStart> starts = engineStarts();
                QVERIFY2(starts.size() == 1, what);
                QCOMPARE(starts[0].model, c.model);
                QCOMPARE(starts[0].scale, c.scale);
                QCOMPARE(starts[0].input, source);
                const int factor = zoom == "x2" ? 2 : 4;
                QCOMPARE(SizeOf(form->Result()), QSize(33 * factor, 21 * factor));
                const imaging::ImageBuffer plain = form->Result();

                // "soft" runs the same model and blends a Lanczos enlargement of the source in.
                ui().CheckBox1->setChecked(true);
                QVERIFY(support::ClickStart(*form, ui().Button4));
                imaging::ImageBuffer expected = plain;
                imaging::ImageBuffer original = Load(source);
                processing::SoftBlend(expected, original);
                QVERIFY2(form->Result().pixels == expected.pixels, what);
                QVERIFY2(form->Result().pixels != plain.pixels, what);
            }
        QVERIFY(idle());
        QVERIFY(!ui().Image2->isHidden());
        QCOMPARE(ui().Bar1->value(), 100);
        QVERIFY(messages.isEmpty());
        // The ring was the previous picture's.
        answer = true;
        openPicture(source);
        QCOMPARE(questions, QStringList({"The result has not been saved. Open the picture anyway?"}));
        QCOMPARE(ui().Bar1->value(), 0);
    }

    void startWithNoPictureStartsNothing()
    {
        for (QPushButton* start : {ui().Button4, ui().Button7}) {
            messages.clear();
            QVERIFY(support::ClickStart(*form, start));
            QVERIFY(engineStarts().isEmpty());
            QVERIFY(idle());
            QCOMPARE(messages.size(), 1);
            QCOMPARE(messages[0].text, QString("Open a picture first"));
        }
    }

    // Opening a picture while a job runs: the job's result must never appear beside the new
    // picture. Refused, the job goes on for the picture it was started for.
    void openingAPictureDuringAJobAsksToStopIt()
    {
        const QString first = writePicture("first.png", {20, 10}, 1);
        const QString second = writePicture("second.png", {30, 12}, 2);
        for (bool stop : {false, true}) {
            answer = true;  // the result of the run before goes
            openPicture(first);
            QVERIFY(ui().Image2->isHidden());
            const std::uint64_t shown = form->ResultsShown();
            questions.clear();
            answer = stop;
            QFile::remove(logFile());
            qputenv("PICTURE_ENGINE_DELAY", "600");
            whenEngineStarted(1, [this, second] { form->FormDropFiles({second}); });
            QVERIFY(support::ClickStart(*form, ui().Button4));
            QCOMPARE(questions, QStringList({"A job is running. Stop it and open the picture?"}));
            QVERIFY(idle());
            if (stop) {
                QCOMPARE(form->OpenedPath(), second);
                QCOMPARE(ui().ResLabel->text(), viewer::SizeLabelText(30, 12, 4));
                QVERIFY(ui().Image2->isHidden());
                QCOMPARE(form->ResultsShown(), shown);
                QCOMPARE(ui().Bar1->value(), 0);
            } else {
                QCOMPARE(form->OpenedPath(), first);
                QCOMPARE(SizeOf(form->Result()), QSize(80, 40));
                QVERIFY(!ui().Image2->isHidden());
            }
            QVERIFY(messages.isEmpty());
        }
        // A batch does not use the viewer: opening then asks nothing.
        questions.clear();
        QFile::remove(logFile());
        showPage(ui().TabSheet8);
        form->FormDropFiles({first});
        support::WaitForWindow(*form);
        ui().Edit4->setText(pictures->path());
        whenEngineStarted(1, [this, second] { support::OpenAndWait(*form, second); });
        QVERIFY(support::ClickStart(*form, ui().Button8));
        QVERIFY(questions.isEmpty());
        QCOMPARE(form->OpenedPath(), second);
    }

    // Closing the window, Exit and Ctrl+Q during a job: asked, the job is stopped and ended and
    // the window closes; refused, the job goes on.
    // The job goes on while the quit question is up: one that ends meanwhile still lets the
    // window close (it stayed open, its job done, when the answer came after the job's end).
    void aJobThatEndsWhileTheQuitQuestionIsUpStillLetsTheWindowClose()
    {
        openPicture(writePicture("source.png", {20, 10}));
        qputenv("PICTURE_ENGINE_DELAY", "300");
        answer = true;
        whileAsked = [this] { QVERIFY(support::WaitForJobEnd(*form)); };
        whenEngineStarted(1, [this] { form->close(); });
        QVERIFY(support::ClickStart(*form, ui().Button4));
        QCOMPARE(questions, QStringList({"A job is running. Stop it and quit?"}));
        QTRY_VERIFY(!form->isVisible());
    }

    void closingDuringAJobStopsItFirst_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<bool>("batch");
        QTest::newRow("close box") << "close" << false;
        QTest::newRow("Exit") << "exit" << false;
        QTest::newRow("Ctrl+Q, batch") << "key" << true;
        QTest::newRow("close box, batch") << "close" << true;
    }

    void closingDuringAJobStopsItFirst()
    {
        QFETCH(QString, how);
        QFETCH(bool, batch);
        const QString out = picture("out");
        QVERIFY(QDir().mkpath(out));
        QStringList entries;
        for (const char* name : {"p1.png", "p2.png", "p3.png"})
            entries << writePicture(name, {8, 6});
        openPicture(entries[0]);
        if (batch) {
            showPage(ui().TabSheet8);
            form->FormDropFiles(entries);
            support::WaitForWindow(*form);
            ui().Edit4->setText(out);
        }
        qputenv("PICTURE_ENGINE_HANG", pictures->path().toUtf8());
        const auto closeWindow = [this, how] {
            if (how == "exit")
                ui().MenuItem6->trigger();
            else if (how == "key")
                QTest::keyClick(form.get(), Qt::Key_Q, Qt::ControlModifier);
            else
                form->close();
        };
        QPushButton* start = batch ? ui().Button8 : ui().Button4;

        // Refused: the window stays and the job runs on, until Stop.
        whenEngineStarted(1, [&] {
            closeWindow();
            QTimer::singleShot(300, form.get(), [this] { ui().StopButton->click(); });
        });
        QVERIFY(support::ClickStart(*form, start));
        QCOMPARE(questions, QStringList({"A job is running. Stop it and quit?"}));
        QVERIFY(form->isVisible());
        QVERIFY(form->StopRequested());  // by the Stop button, not by the question
        // A batch the user stopped says what it did; one stopped to quit says nothing.
        QCOMPARE(summaries().size(), batch ? 1 : 0);
        messages.clear();

        questions.clear();
        answer = true;
        QFile::remove(logFile());
        QElapsedTimer sinceClose;
        // Should the close not stop the engine, Stop ends the job after 3 s rather than never.
        whenEngineStarted(1, [&] {
            sinceClose.start();
            closeWindow();
            QTimer::singleShot(3000, form.get(), [this] { ui().StopButton->click(); });
        });
        QVERIFY(support::ClickStart(*form, start));
        QVERIFY(sinceClose.isValid());
        QVERIFY2(sinceClose.elapsed() < 1000, qPrintable(QString::number(sinceClose.elapsed())));
        QCOMPARE(questions, QStringList({"A job is running. Stop it and quit?"}));
        QCOMPARE(engineStarts().size(), 1);  // a batch goes no further
        QTRY_VERIFY(!form->isVisible());
        QVERIFY(messages.isEmpty());
        QCOMPARE(QDir(out).entryList(QDir::Files), QStringList());
    }

    // --- "Remove noise" ---

    void noiseMethodsAndSoft()
    {
        const QString source = writePicture("source.png", {101, 75});
        openPicture(source);
        showPage(ui().TabSheet2);
        struct Case {
            QString method;
            bool soft;
            QString model;
            QSize engineInput;  // empty: the source file itself
            QSize result;
        };
        const QList<Case> cases = {
            {"1) Cartoon / Anime", false, "cartoon", {25, 18}, {100, 72}},
            {"1) Cartoon / Anime", true, "cartoon", {50, 37}, {100, 74}},
            {"2) Photograph", false, "gen", {25, 18}, {100, 72}},
            {"2) Photograph", true, "gen", {50, 37}, {100, 74}},
            {"3) JPEG Artifacts", false, "jpg1", {}, {101, 75}},
            {"3) JPEG Artifacts", true, "jpg1", {}, {101, 75}},
            {"4) Dithered Colors", false, "gif4", {}, {101, 75}},
            {"4) Dithered Colors", true, "gif4", {}, {101, 75}},
        };
        QList<imaging::ImageBuffer> results;
        for (const Case& c : cases) {
            const QByteArray what = (c.method + (c.soft ? " soft" : "")).toUtf8();
            ui().MetCombo3->setCurrentText(c.method);
            ui().CheckBox3->setChecked(c.soft);
            QFile::remove(logFile());
            QTest::mouseClick(ui().Button7, Qt::LeftButton);
            QVERIFY(support::WaitForJobEnd(*form));
            const QList<EngineStart> starts = engineStarts();
            QVERIFY2(starts.size() == 1, what);
            QCOMPARE(starts[0].model, c.model);
            if (c.engineInput.isEmpty()) {
                QCOMPARE(starts[0].input, source);
            } else {
                QVERIFY2(starts[0].input.startsWith(temp.path()) && starts[0].input.endsWith(".png"), what);
                QCOMPARE(starts[0].inputSize, c.engineInput);
            }
            QCOMPARE(SizeOf(form->Result()), c.result);
            results.append(form->Result());
        }
        // "soft" does nothing to the last two methods.
        QVERIFY(results[4].pixels == results[5].pixels);
        QVERIFY(results[6].pixels == results[7].pixels);
        QVERIFY(idle());
        QVERIFY(messages.isEmpty());
    }

    void sameTickScratchNamesStillGiveTheResult()
    {
        processing::SetScratchTickSource(PinnedTick);
        openPicture(writePicture("source.png", {101, 75}));
        ui().MetCombo3->setCurrentText("2) Photograph");
        QVERIFY(support::ClickStart(*form, ui().Button7));
        const QList<EngineStart> starts = engineStarts();
        QCOMPARE(starts.size(), 1);
        // The engine is told to write over its own input, which it has read by then.
        QCOMPARE(starts[0].output, starts[0].input);
        QCOMPARE(starts[0].inputSize, QSize(25, 18));
        QCOMPARE(SizeOf(form->Result()), QSize(100, 72));
        QVERIFY(messages.isEmpty());
    }

    void stopLeavesThePreviousResultWithoutAWord()
    {
        const QString source = writePicture("source.png", {20, 10});
        openPicture(source);
        QVERIFY(support::ClickStart(*form, ui().Button4));
        QCOMPARE(SizeOf(form->Result()), QSize(80, 40));
        const imaging::ImageBuffer previous = form->Result();

        qputenv("PICTURE_ENGINE_HANG", "source");
        int starts = 1;
        for (QPushButton* start : {ui().Button4, ui().Button7}) {
            stopWhenEngineStarted(++starts);
            QVERIFY(support::ClickStart(*form, start));
            QVERIFY(form->StopRequested());
            QVERIFY(idle());
            QVERIFY(form->Result().pixels == previous.pixels);
            // Stopped is not done.
            QCOMPARE(ui().Bar1->value(), 0);
        }
        QVERIFY(messages.isEmpty());
    }

    // Stop gives Start back at once; a Start pressed while the stopped run is still winding down
    // starts a new job as soon as it has ended, rather than being dropped.
    void startPressedWhileAStoppedJobWindsDownStartsANewJob()
    {
        openPicture(writePicture("source.png", {20, 10}));
        qputenv("PICTURE_ENGINE_HANG", "source");
        whenEngineStarted(1, [this] {
            ui().StopButton->click();
            ui().Button4->click();  // enabled again by Stop, while the stopped run is still on the stack
        });
        stopWhenEngineStarted(2);  // ends the second job
        QVERIFY(support::ClickStart(*form, ui().Button4));
        QTRY_COMPARE(engineStarts().size(), 2);
        QTRY_VERIFY(idle());
        QVERIFY(!form->JobRunning());
        QVERIFY(messages.isEmpty());
    }

    void engineFailureWarnsOnceAfterTheJob()
    {
        const QString good = writePicture("good.png", {20, 10});
        openPicture(good);
        QVERIFY(support::ClickStart(*form, ui().Button4));
        const imaging::ImageBuffer previous = form->Result();
        QVERIFY(!previous.empty());

        const QString bad = writePicture("fail here/bad.png", {20, 10});
        answer = true;  // the result goes, and stays in memory for Save as
        openPicture(bad);
        qputenv("PICTURE_ENGINE_FAIL", "fail here");
        QVERIFY(support::ClickStart(*form, ui().Button4));
        QVERIFY(idle());
        QVERIFY(form->Result().pixels == previous.pixels);
        QCOMPARE(messages.size(), 1);
        const Shown& shown = messages[0];
        QCOMPARE(shown.kind, platform::MessageKind::Warning);
        QVERIFY(shown.startEnabled);
        QCOMPARE(shown.caption, QString("Processing failed"));
        QVERIFY2(shown.text.contains(QDir::toNativeSeparators(bad)), qPrintable(shown.text));
        QVERIFY2(shown.text.contains("process " + bad + " failed: told to fail"), qPrintable(shown.text));
    }

    // A job that fails on the graphics card says so with the driver advice, and runs again on the
    // processor from that message; the settings keep the card.
    void aJobThatFailsOnTheCardRunsAgainOnTheProcessor()
    {
        qputenv("PICTURE_ENGINE_DEVICES",
                "[0 Test processor]  kind=processor threads=2\n[1 llvmpipe]  kind=software memory=256MiB");
        form->DiscoverCards();
        QCOMPARE(form->DeviceChoices().size(), 2);
        form->DeviceChoices()[1]->click();
        const QString source = writePicture("card fails/p.png", {20, 10});
        openPicture(source);
        qputenv("PICTURE_ENGINE_CARD_FAIL", "card fails");
        ui().ZoomCombo->setCurrentText("x2");

        choice = 0;  // "Run on the processor"
        QVERIFY(support::ClickStart(*form, ui().Button4));
        QVERIFY(idle());
        QCOMPARE(choices.size(), 1);
        QVERIFY2(choices[0].contains(QDir::toNativeSeparators(source)), qPrintable(choices[0]));
        QVERIFY2(choices[0].contains("out of graphics memory"), qPrintable(choices[0]));
        QVERIFY2(choices[0].contains("A smaller tile size in Settings"), qPrintable(choices[0]));
        QVERIFY(messages.isEmpty());
        QList<EngineStart> starts = engineStarts();
        QCOMPARE(starts.size(), 2);
        QCOMPARE(starts[0].device, QString("1"));
        QCOMPARE(starts[1].device, QString("0"));
        QCOMPARE(starts[1].input, source);
        QCOMPARE(SizeOf(form->Result()), QSize(40, 20));
        QVERIFY(form->HasUnsavedResult());
        QCOMPARE(ui().Bar1->value(), 100);
        QCOMPARE(form->ChosenCardIndex(), QString("1"));
        QCOMPARE(scratchLeft(), QStringList());

        // Closed, the message leaves the last result as it was, and nothing runs again.
        const imaging::ImageBuffer kept = form->Result();
        choice = 1;
        QVERIFY(support::ClickStart(*form, ui().Button4));
        QVERIFY(idle());
        QCOMPARE(choices.size(), 2);
        QCOMPARE(engineStarts().size(), 3);
        QVERIFY(form->Result().pixels == kept.pixels);

        // On the processor, a failure has nowhere else to go: a plain warning.
        form->DeviceChoices()[0]->click();
        qputenv("PICTURE_ENGINE_FAIL", "card fails");
        QVERIFY(support::ClickStart(*form, ui().Button4));
        QVERIFY(idle());
        QCOMPARE(choices.size(), 2);
        QCOMPARE(messages.size(), 1);
        QVERIFY2(!messages[0].text.contains("graphics card"), qPrintable(messages[0].text));
    }

    // An engine that the system kills is not reported by its last percentage.
    void anEngineKilledIsReportedAsAnUnexpectedStop()
    {
        const QString doomed = writePicture("kill here/big.png", {20, 10});
        openPicture(doomed);
        qputenv("PICTURE_ENGINE_KILL", "kill here");
        QVERIFY(support::ClickStart(*form, ui().Button4));
        QVERIFY(idle());
        QCOMPARE(messages.size(), 1);
        const QString text = messages[0].text;
        QVERIFY2(text.contains(QDir::toNativeSeparators(doomed)), qPrintable(text));
        QVERIFY2(text.contains("stopped unexpectedly"), qPrintable(text));
        QVERIFY2(text.contains("signal 9"), qPrintable(text));
        QVERIFY2(text.contains("tile size"), qPrintable(text));
        QVERIFY2(!text.contains("31.25"), qPrintable(text));
    }

    // Scratch files of runs that ended with their program (a kill, a power
    // cut) are removed at the next start, and only those.
    void staleScratchFilesGoAtStartUp()
    {
        const pid_t ended = ::fork();
        if (ended == 0)
            ::_exit(0);
        QVERIFY(ended > 0);
        QCOMPARE(::waitpid(ended, nullptr, 0), ended);
        const QString dead = QString::number(ended);
        const QStringList stale = {"sysimg." + dead + "-00112233445566ff.png",
                                   "sysimg." + dead + "-00112233445566ff.ngg",
                                   "sysimg." + dead + "-00112233445566ff.png.qorx-" + dead + ".tmp"};
        const QString running = "sysimg." + QString::number(::getpid()) + "-00112233445566ee.png";
        for (const QString& name : stale + QStringList{running}) {
            QFile file(temp.filePath(name));
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(QByteArray(1000, 'x'));
        }
        form.reset();
        form = std::make_unique<TForm1>();
        QCOMPARE(scratchLeft(), QStringList{running});
        QFile::remove(temp.filePath(running));
    }

    void anErrorInsideAJobIsReportedAndEndsIt()
    {
        // The picture is damaged on disk after it was opened.
        const QString garbage = writePicture("garbage.png", {16, 16});
        openPicture(garbage);
        {
            QFile file(garbage);
            QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
            file.write("not a picture");
        }
        showPage(ui().TabSheet2);
        ui().MetCombo3->setCurrentText("1) Cartoon / Anime");
        QTest::mouseClick(ui().Button7, Qt::LeftButton);
        QVERIFY(support::WaitForJobEnd(*form));
        QVERIFY(idle());
        QCOMPARE(messages.size(), 1);
        QCOMPARE(messages[0].kind, platform::MessageKind::Error);
        QVERIFY(messages[0].text.contains("garbage.png"));
        QVERIFY(engineStarts().isEmpty());
    }

    // --- The batch pages ---

    void batchWritesOutputsNamedAfterTheEntries()
    {
        const QString out = picture("out");
        QVERIFY(QDir().mkpath(out));
        const QStringList entries = {
            writePicture("a/cat.png", {10, 6}, 1),
            writePicture("a/scan.tar.jpg", {7, 5}, 2),
            writePicture("a/.png", {4, 4}, 3),
            writePicture("b/cat.png", {12, 8}, 4),  // the same name as the first: numbered
            writePicture("a/cat.jpg", {5, 5}, 5),   // the same name but for its type: numbered too
        };
        showPage(ui().TabSheet8);
        form->FormDropFiles(entries);
        support::WaitForWindow(*form);
        QCOMPARE(ui().ListBox1->count(), 5);

        for (const QString& folder : {out, out + "/"}) {
            QDir(out).removeRecursively();
            QDir().mkpath(out);
            ui().Edit4->setText(folder);
            QTest::mouseClick(ui().Button8, Qt::LeftButton);
            QVERIFY(support::WaitForJobEnd(*form));
            QCOMPARE(QDir(out).entryList(QDir::Files | QDir::Hidden, QDir::Name),
                     QStringList({".png-photo-x2.png", "cat-photo-x2-2.png", "cat-photo-x2-3.png", "cat-photo-x2.png",
                                  "scan.tar-photo-x2.png"}));
            QCOMPARE(SizeOf(Load(out + "/cat-photo-x2.png")), QSize(20, 12));
            QCOMPARE(SizeOf(Load(out + "/cat-photo-x2-2.png")), QSize(24, 16));
            QCOMPARE(SizeOf(Load(out + "/cat-photo-x2-3.png")), QSize(10, 10));
            QCOMPARE(SizeOf(Load(out + "/scan.tar-photo-x2.png")), QSize(14, 10));
            QCOMPARE(ui().Bar2->maxValue(), 5);
            QCOMPARE(ui().Bar2->value(), 5);
            QCOMPARE(ui().Bar3->value(), 100);
        }
        QCOMPARE(ui().ListBox1->count(), 5);
        QCOMPARE(summaries(), QStringList({"5 written, 0 failed, 0 skipped", "5 written, 0 failed, 0 skipped"}));

        // An empty folder field writes beside each picture; the page says so.
        auto* note = form->findChild<QLabel*>("BatchFolderNote");
        QVERIFY(note && note->isVisible());
        QCOMPARE(note->text(), QString("Empty output folder: each picture's own folder."));
        ui().Edit4->clear();
        QVERIFY(support::ClickStart(*form, ui().Button8));
        QCOMPARE(SizeOf(Load(picture("a/cat-photo-x2.png"))), QSize(20, 12));
        QCOMPARE(SizeOf(Load(picture("a/cat-photo-x2-2.png"))), QSize(10, 10));
        QCOMPARE(SizeOf(Load(picture("b/cat-photo-x2.png"))), QSize(24, 16));
        QVERIFY(idle());
        QVERIFY(warnings().isEmpty());
        QVERIFY(choices.isEmpty());

        // The folder added again brings back none of the outputs the batches wrote into it.
        ui().ListBox1->clear();
        form->FormDropFiles({picture("a")});
        support::WaitForWindow(*form);
        QStringList listed;
        for (int row = 0; row < ui().ListBox1->count(); ++row)
            listed << ui().ListBox1->item(row)->text();
        QCOMPARE(listed, QStringList({picture("a/.png"), picture("a/cat.jpg"), picture("a/cat.png"),
                                      picture("a/scan.tar.jpg")}));
        QVERIFY(warnings().isEmpty());
    }

    void batchNoiseRemovalUsesItsOwnControls()
    {
        const QString out = picture("noise out");
        QVERIFY(QDir().mkpath(out));
        showPage(ui().TabSheet3);
        form->FormDropFiles({writePicture("n.png", {101, 75})});
        support::WaitForWindow(*form);
        ui().Edit5->setText(out);
        ui().MetCombo4->setCurrentText("1) Cartoon / Anime");
        ui().CheckBox4->setChecked(true);
        ui().CheckBox2->setChecked(false);
        QTest::mouseClick(ui().Button13, Qt::LeftButton);
        QVERIFY(support::WaitForJobEnd(*form));
        QCOMPARE(engineStarts().size(), 1);
        QCOMPARE(engineStarts()[0].inputSize, QSize(50, 37));
        QCOMPARE(SizeOf(Load(out + "/n-cartoon-soft.png")), QSize(100, 74));
        QVERIFY(idle());
        QVERIFY(warnings().isEmpty());
    }

    // Each entry carries its own method: suggested for its picture as it comes in, chosen for the
    // selected entries in the list's menu, or the page's. The batch runs each entry's method, the
    // entries of one model in one engine process, and names each output after its method.
    void entriesRunTheirOwnMethods()
    {
        using processing::Method;
        setLooks({{"photo.png", imaging::PictureKind::Photograph}, {"draw.png", imaging::PictureKind::Drawing},
                  {"ink.png", imaging::PictureKind::Drawing}, {"page.png", imaging::PictureKind::Text}});
        const QString out = picture("out");
        showPage(ui().TabSheet8);
        form->FormDropFiles({writePicture("photo.png", {10, 6}, 1), writePicture("draw.png", {11, 7}, 2),
                             writePicture("ink.png", {12, 8}, 3), writePicture("page.png", {13, 9}, 4),
                             writePicture("odd.png", {14, 10}, 5)});
        QVERIFY(support::WaitForWindow(*form));
        QCOMPARE(entryMethods(ui().ListBox1), QList<int>({int(Method::UpscalePhoto), int(Method::UpscaleCartoon),
                                                          int(Method::UpscaleCartoon), int(Method::UpscaleText), -1}));
        chooseForRows(ui().ListBox1, {0, 4}, "text");
        QCOMPARE(entryMethods(ui().ListBox1), QList<int>({int(Method::UpscaleText), int(Method::UpscaleCartoon),
                                                          int(Method::UpscaleCartoon), int(Method::UpscaleText),
                                                          int(Method::UpscaleText)}));
        chooseForRows(ui().ListBox1, {0}, "OfPage");
        QCOMPARE(entryMethods(ui().ListBox1).first(), -1);

        ui().MetCombo1->setCurrentText("1) Cartoon / Anime");
        ui().ZoomCombo1->setCurrentText("x2");
        ui().Edit4->setText(out);
        QVERIFY(support::ClickStart(*form, ui().Button8));
        const QList<EngineStart> starts = engineStarts();
        QCOMPARE(starts.size(), 5);
        QStringList models;
        for (const EngineStart& start : starts)
            models << start.model + " " + QFileInfo(start.input).fileName();
        QCOMPARE(models, QStringList({"cartoon photo.png", "cartoon draw.png", "cartoon ink.png", "type page.png",
                                      "type odd.png"}));
        QCOMPARE(starts[1].process, starts[0].process);
        QCOMPARE(starts[2].process, starts[0].process);
        QCOMPARE(starts[4].process, starts[3].process);
        QVERIFY(starts[3].process != starts[0].process);
        QCOMPARE(QDir(out).entryList(QDir::Files, QDir::Name),
                 QStringList({"draw-cartoon-x2.png", "ink-cartoon-x2.png", "odd-text-x2.png", "page-text-x2.png",
                              "photo-cartoon-x2.png"}));
        QCOMPARE(SizeOf(Load(out + "/odd-text-x2.png")), QSize(28, 20));
        QCOMPARE(summaries(), QStringList({"5 written, 0 failed, 0 skipped"}));
        QVERIFY(warnings().isEmpty());

        // The noise page tells photographs from drawings, and leaves text to the page's method;
        // while the page removes JPEG artifacts or dithering, every entry follows it, whenever
        // the page's method was chosen.
        showPage(ui().TabSheet3);
        ui().MetCombo4->setCurrentText("3) JPEG Artifacts");
        form->FormDropFiles({picture("photo.png"), picture("draw.png"), picture("page.png")});
        QVERIFY(support::WaitForWindow(*form));
        QCOMPARE(entryMethods(ui().ListBox2), QList<int>({-1, -1, -1}));
        ui().MetCombo4->setCurrentText("2) Photograph");
        QCOMPARE(entryMethods(ui().ListBox2), QList<int>({int(Method::DenoisePhoto), int(Method::DenoiseCartoon), -1}));
        ui().MetCombo4->setCurrentText("4) Dithered Colors");
        QCOMPARE(entryMethods(ui().ListBox2), QList<int>({-1, -1, -1}));
    }

    // The output names follow the page's template, and with "Keep sub-folders" each output goes
    // where its picture lay under the folder added; a picture added by itself has no sub-folder.
    // A template that would make a path, or holds a field it does not know, starts nothing.
    void outputNamesFollowTheTemplateUnderKeptSubFolders()
    {
        writePicture("holiday/a.png", {10, 6}, 1);
        writePicture("holiday/day1/b.png", {11, 7}, 2);
        writePicture("holiday/day1/raw/c.png", {12, 8}, 3);
        const QString loose = writePicture("loose/d.png", {13, 9}, 4);
        const QString out = picture("out");
        showPage(ui().TabSheet8);
        form->FormDropFiles({picture("holiday"), loose});
        QVERIFY(support::WaitForWindow(*form));
        QCOMPARE(ui().NameEdit8->text(), QString("{name}{method}{zoom}{ext}"));
        ui().NameEdit8->setText("{name}_{zoom}{ext}");
        ui().KeepFoldersCheck8->setChecked(true);
        ui().Edit4->setText(out);
        QVERIFY(support::ClickStart(*form, ui().Button8));
        QStringList written;
        QDirIterator walk(out, QDir::Files, QDirIterator::Subdirectories);
        while (walk.hasNext())
            written << QDir(out).relativeFilePath(walk.next());
        written.sort();
        QCOMPARE(written, QStringList({"a_-x2.png", "d_-x2.png", "day1/b_-x2.png", "day1/raw/c_-x2.png"}));
        QCOMPARE(SizeOf(Load(out + "/day1/raw/c_-x2.png")), QSize(24, 16));
        QCOMPARE(summaries(), QStringList({"4 written, 0 failed, 0 skipped"}));

        // The noise page has its own template and option.
        showPage(ui().TabSheet3);
        form->FormDropFiles({picture("holiday")});
        QVERIFY(support::WaitForWindow(*form));
        ui().MetCombo4->setCurrentText("3) JPEG Artifacts");
        ui().NameEdit3->setText("clean {name}{ext}");
        ui().Edit5->setText(out);
        QVERIFY(support::ClickStart(*form, ui().Button13));
        QVERIFY(QFileInfo::exists(out + "/clean c.png"));

        struct Refused {
            QString nameTemplate;
            QString says;
        };
        const QList<Refused> refused = {
            {"", "The output name template is empty."},
            {"{name}/{ext}", "The output name template would make a path: it names a file, and may not hold /, \\, .. or a control character."},
            {"..{ext}", "The output name template would make a path: it names a file, and may not hold /, \\, .. or a control character."},
            {"{name}{size}{ext}", "The output name template holds an unknown field: {size}. Its fields are {name}, {method}, {zoom} and {ext}."},
        };
        showPage(ui().TabSheet8);
        for (const Refused& r : refused) {
            messages.clear();
            QFile::remove(logFile());
            ui().NameEdit8->setText(r.nameTemplate);
            QVERIFY(support::ClickStart(*form, ui().Button8));
            QVERIFY(engineStarts().isEmpty());
            QCOMPARE(messages.size(), 1);
            QCOMPARE(messages[0].caption, QString("Output names"));
            QCOMPARE(messages[0].text, r.says);
            QVERIFY(idle());
        }
    }

    // The end of a batch offers to open the output folder, or the folder of the outputs written
    // beside their pictures; a batch that wrote nothing offers nothing to open.
    void theEndOfABatchOffersToOpenTheOutputFolder()
    {
        const QString out = picture("out");
        showPage(ui().TabSheet8);
        form->FormDropFiles({writePicture("inside/a.png", {10, 6})});
        QVERIFY(support::WaitForWindow(*form));
        ui().Edit4->setText(out);
        pressed = 0;
        QVERIFY(support::ClickStart(*form, ui().Button8));
        QCOMPARE(offered, QList<QStringList>({{"Open output folder"}}));
        QCOMPARE(opened, QList<QUrl>({QUrl::fromLocalFile(out)}));

        ui().Edit4->clear();
        QVERIFY(support::ClickStart(*form, ui().Button8));
        QCOMPARE(opened.last(), QUrl::fromLocalFile(picture("inside")));

        pressed = -1;
        opened.clear();
        QVERIFY(support::ClickStart(*form, ui().Button8));
        QVERIFY(opened.isEmpty());

        offered.clear();
        pressed = 0;
        qputenv("PICTURE_ENGINE_FAIL", "a.png");
        QVERIFY(support::ClickStart(*form, ui().Button8));
        QVERIFY(offered.isEmpty());
        QVERIFY(opened.isEmpty());
        QCOMPARE(summaries().size(), 4);
    }

    // What a list item runs is the method it carries, whatever the language shows: in the shipped
    // German, and with a table whose item texts carry other numbers than the English ones (or
    // none), every item of the four pages' lists runs its method's model, and a batch names its
    // output after the method.
    void eachListItemRunsItsMethodInAnyLanguage()
    {
        QVERIFY(QDir().mkpath(picture("program/lang")));
        for (const char* table : {"de.txt", "en.txt"})
            QVERIFY(QFile::copy(QStringLiteral(VANTREL_LANG_DIR "/") + table, picture("program/lang/") + table));
        QFile renumbered(picture("program/lang/xx.txt"));
        QVERIFY(renumbered.open(QIODevice::WriteOnly));
        for (const auto& [english, shown] : {std::pair{"1) Cartoon / Anime", "3) Zeichnung"}, std::pair{"2) Photograph", "Foto"},
                                             std::pair{"3) Text", "1) Schrift"}, std::pair{"3) JPEG Artifacts", "4) JPEG"},
                                             std::pair{"4) Dithered Colors", "2) Raster"}})
            renumbered.write((app::TranslationKey(english) + "=" + QString::fromUtf8(shown) + "\n").toUtf8());
        renumbered.close();

        const QString source = writePicture("source.png", {40, 28});
        const QString out = picture("out");
        openPicture(source);
        ui().Edit4->setText(out);
        ui().Edit5->setText(out);
        struct Page {
            QWidget* tab;
            QComboBox* methods;
            QPushButton* start;
            processing::MethodKind kind;
            bool batch;
        };
        const QList<Page> pages = {{ui().TabSheet1, ui().MetCombo, ui().Button4, processing::MethodKind::Upscale, false},
                                   {ui().TabSheet2, ui().MetCombo3, ui().Button7, processing::MethodKind::Denoise, false},
                                   {ui().TabSheet8, ui().MetCombo1, ui().Button8, processing::MethodKind::Upscale, true},
                                   {ui().TabSheet3, ui().MetCombo4, ui().Button13, processing::MethodKind::Denoise, true}};
        const QString start = QDir::currentPath();
        for (const char* language : {"de", "xx"}) {
            QVERIFY(QDir::setCurrent(picture("program")));
            form->SetLanguage(language);
            QDir::setCurrent(start);
            QVERIFY(ui().MetCombo->itemText(1) != "2) Photograph");
            for (const Page& page : pages) {
                showPage(page.tab);
                if (page.batch && shownList()->count() == 0)
                    form->FormDropFiles({source});
                QCOMPARE(page.methods->count(), int(processing::MethodsOf(page.kind).size()));
                for (int i = 0; i < page.methods->count(); ++i) {
                    const auto method = processing::Method(page.methods->itemData(i).toInt());
                    const processing::MethodRow& row = processing::RowOf(method);
                    const QByteArray what = QByteArray(language) + " " + page.methods->objectName().toUtf8() + " " +
                                            page.methods->itemText(i).toUtf8();
                    QVERIFY2(row.kind == page.kind, what);
                    QVERIFY2(page.methods->itemText(i) == app::TranslateText(QString::fromUtf8(row.text)), what);
                    page.methods->setCurrentIndex(i);
                    QFile::remove(logFile());
                    QDir(out).removeRecursively();
                    page.start->click();
                    QTRY_VERIFY2(idle(), what);
                    const QList<EngineStart> starts = engineStarts();
                    QVERIFY2(starts.size() == 1, what);
                    QVERIFY2(starts[0].model == QLatin1String(row.model.data(), qsizetype(row.model.size())), what);
                    if (page.batch) {
                        const QString name = "source-" + processing::MethodName(method) +
                                             (page.kind == processing::MethodKind::Upscale ? "-x2" : "") + ".png";
                        QVERIFY2(QFileInfo::exists(out + "/" + name), what + " " + name.toUtf8());
                    }
                }
            }
        }
        QVERIFY(warnings().isEmpty());
        QVERIFY(QDir::setCurrent(picture("program")));
        form->SetLanguage("en");  // the table stays in force for the tests after this one
        QDir::setCurrent(start);
    }

    // A failure's reason speaks the language in force: the sentence and the reasons of our own are
    // translated, a decoder's own words are kept as they are, in quotes.
    void failureReasonsSpeakTheLanguageInForce()
    {
        QVERIFY(QDir().mkpath(picture("program/lang")));
        for (const char* table : {"de.txt", "en.txt"})
            QVERIFY(QFile::copy(QStringLiteral(VANTREL_LANG_DIR "/") + table, picture("program/lang/") + table));
        const QString start = QDir::currentPath();
        QVERIFY(QDir::setCurrent(picture("program")));
        form->SetLanguage("de");
        QDir::setCurrent(start);
        QFile empty(picture("empty.png"));
        QVERIFY(empty.open(QIODevice::WriteOnly));
        empty.close();
        QFile damaged(picture("damaged.png"));
        QVERIFY(damaged.open(QIODevice::WriteOnly));
        damaged.write(QByteArray("\x89PNG\r\n\x1a\n") + QByteArray(64, 'x'));
        damaged.close();
        showPage(ui().TabSheet3);
        form->FormDropFiles({picture("empty.png"), picture("damaged.png")});
        support::WaitForWindow(*form);
        QVERIFY(support::ClickStart(*form, ui().Button13));  // "2) Photograph" shrinks the picture before the engine sees it

        // the noise page's own list
        const QString emptyTip = ui().ListBox2->item(0)->toolTip();
        const QString damagedTip = ui().ListBox2->item(1)->toolTip();
        QVERIFY2(emptyTip.endsWith(QString::fromUtf8("Das Bild „") + picture("empty.png") +
                                   QString::fromUtf8("“ kann nicht dekodiert werden: die Datei ist leer")),
                 qPrintable(emptyTip));
        QVERIFY2(damagedTip.contains(QString::fromUtf8("“ kann nicht dekodiert werden: \"")) && damagedTip.endsWith('"'),
                 qPrintable(damagedTip));
        QCOMPARE(summaries().size(), 1);
        QVERIFY2(summaries()[0].contains(QString::fromUtf8("kann nicht dekodiert werden: die Datei ist leer")) &&
                     !summaries()[0].contains("Cannot"),
                 qPrintable(summaries()[0]));

        QVERIFY(QDir::setCurrent(picture("program")));
        form->SetLanguage("en");  // the table stays in force for the tests after this one
        QDir::setCurrent(start);
    }

    // Each entry shows its state; the failed one says why in its tooltip; the summary lists it.
    void failedEntriesAreMarkedAndTheBatchCarriesOn()
    {
        const QString out = picture("out");
        QVERIFY(QDir().mkpath(out));
        QStringList entries;
        for (const char* name : {"p1.png", "p2.png", "p3-fail.png", "p4.png", "p5.png"})
            entries << writePicture(name, {8, 6});
        showPage(ui().TabSheet8);
        form->FormDropFiles(entries);
        support::WaitForWindow(*form);
        ui().Edit4->setText(out);
        proctest::WritePng(proctest::Pattern(2, 2), processing::ToFilePath(out + "/p5-photo-x2.png"));
        qputenv("PICTURE_ENGINE_FAIL", "-fail");
        qputenv("PICTURE_ENGINE_DELAY", "300");
        // While the second runs, the first is written, but only one entry shows as working.
        // While the fourth runs: done, done, failed, working, waiting.
        int workingAtTheSecond = -1;
        QList<processing::EntryState> seen;
        whenEngineStarted(2, [&] {
            workingAtTheSecond = entriesWorking();
            whenEngineStarted(4, [&] {
                for (int row = 0; row < 5; ++row)
                    seen << entryState(row);
            });
        });
        choice = 1;  // skip existing
        QVERIFY(support::ClickStart(*form, ui().Button8));
        using processing::EntryState;
        QCOMPARE(workingAtTheSecond, 1);
        QCOMPARE(seen, QList<EntryState>({EntryState::Done, EntryState::Done, EntryState::Failed, EntryState::Working,
                                          EntryState::Waiting}));
        // A done entry names the file it wrote.
        QCOMPARE(ui().ListBox1->item(0)->toolTip(), "done: " + QDir::toNativeSeparators(out + "/p1-photo-x2.png"));
        QCOMPARE(choices, QStringList({"1 of the outputs exist already."}));
        QCOMPARE(QDir(out).entryList(QDir::Files, QDir::Name),
                 QStringList({"p1-photo-x2.png", "p2-photo-x2.png", "p4-photo-x2.png", "p5-photo-x2.png"}));
        QCOMPARE(SizeOf(Load(out + "/p5-photo-x2.png")), QSize(2, 2));
        QCOMPARE(engineStarts().size(), 4);
        QCOMPARE(ui().Bar2->maxValue(), 5);
        QCOMPARE(ui().Bar2->value(), 5);
        QCOMPARE(entryState(2), EntryState::Failed);
        QVERIFY2(ui().ListBox1->item(2)->toolTip().contains("told to fail"), qPrintable(ui().ListBox1->item(2)->toolTip()));
        QCOMPARE(entryState(3), EntryState::Done);
        QCOMPARE(entryState(4), EntryState::Skipped);
        QVERIFY(idle());
        QVERIFY(warnings().isEmpty());
        QCOMPARE(summaries().size(), 1);
        QVERIFY(messages[0].startEnabled);
        const QString summary = summaries()[0];
        QVERIFY2(summary.startsWith("3 written, 1 failed, 1 skipped\n\nFailed:\n" + QDir::toNativeSeparators(entries[2])),
                 qPrintable(summary));
        QVERIFY2(summary.contains("told to fail"), qPrintable(summary));

        // Cancel at the question starts nothing.
        choice = 2;
        messages.clear();
        QVERIFY(support::ClickStart(*form, ui().Button8));
        QCOMPARE(engineStarts().size(), 4);
        QVERIFY(messages.isEmpty());
        QCOMPARE(entryState(3), EntryState::Done);
    }

    void stopDuringABatchRunEndsItAndSaysSo()
    {
        const QString out = picture("out");
        QVERIFY(QDir().mkpath(out));
        showPage(ui().TabSheet3);
        form->FormDropFiles({writePicture("p1.png", {8, 8}), writePicture("p2-hang.png", {8, 8}),
                             writePicture("p3.png", {8, 8})});
        ui().Edit5->setText(out);
        ui().MetCombo4->setCurrentText("3) JPEG Artifacts");
        qputenv("PICTURE_ENGINE_HANG", "-hang");
        stopWhenEngineStarted(2);
        QVERIFY(support::ClickStart(*form, ui().Button13));
        QCOMPARE(QDir(out).entryList(QDir::Files), QStringList({"p1-jpeg.png"}));
        QVERIFY(idle());
        QVERIFY(warnings().isEmpty());
        QCOMPARE(summaries(), QStringList({"1 written, 0 failed, 0 skipped\nStopped."}));
        // The entry in hand was stopped, not left waiting; the one after it was never reached.
        QCOMPARE(shownList()->item(1)->toolTip(), QString("stopped"));
        QCOMPARE(shownList()->item(2)->toolTip(), QString("waiting"));
    }

    // A large output is written while the engine works on the next entry: the window keeps
    // handling its events meanwhile, so Stop is seen at once, and the output is still written.
    void theWindowStaysLiveWhileALargeOutputIsWritten()
    {
        const QString out = picture("out");
        QVERIFY(QDir().mkpath(out));
        showPage(ui().TabSheet8);
        form->FormDropFiles({writePicture("large.png", {1600, 1200}), writePicture("p2-hang.png", {8, 8})});
        support::WaitForWindow(*form);
        ui().Edit4->setText(out);
        qputenv("PICTURE_ENGINE_HANG", "-hang");
        QElapsedTimer clock;
        qint64 lastTick = 0, longestGap = 0;
        QTimer ticker;
        connect(&ticker, &QTimer::timeout, [&] {
            longestGap = std::max(longestGap, clock.elapsed() - lastTick);
            lastTick = clock.elapsed();
        });
        whenEngineStarted(2, [this] { QTimer::singleShot(300, form.get(), [this] { ui().StopButton->click(); }); });
        clock.start();
        ticker.start(10);
        QVERIFY(support::ClickStart(*form, ui().Button8));
        ticker.stop();
        qInfo() << "longest time without events:" << longestGap << "ms";
        QVERIFY2(longestGap < 500, qPrintable(QString::number(longestGap) + " ms without events"));
        QCOMPARE(SizeOf(Load(out + "/large-photo-x2.png")), QSize(3200, 2400));
        QCOMPARE(QDir(out).entryList(QDir::Files), QStringList({"large-photo-x2.png"}));
        QVERIFY(idle());
        QVERIFY(warnings().isEmpty());
    }

    void deletingEntriesDuringABatch()
    {
        const QString out = picture("out");
        QVERIFY(QDir().mkpath(out));
        QStringList entries;
        for (const char* name : {"p1.png", "p2.png", "p3.png", "p4.png"})
            entries << writePicture(name, {8, 6});
        showPage(ui().TabSheet8);
        form->FormDropFiles(entries);
        support::WaitForWindow(*form);
        ui().Edit4->setText(out);
        qputenv("PICTURE_ENGINE_DELAY", "300");
        QTimer::singleShot(100, form.get(), [this] {
            // While the first entry is being processed, the last three are deleted with the key.
            for (int i = 0; i < 3; ++i) {
                ui().ListBox1->setCurrentRow(ui().ListBox1->count() - 1);
                QTest::keyClick(ui().ListBox1, Qt::Key_Delete);
            }
        });
        QVERIFY(support::ClickStart(*form, ui().Button8));
        QCOMPARE(ui().ListBox1->count(), 1);
        QCOMPARE(QDir(out).entryList(QDir::Files), QStringList({"p1-photo-x2.png"}));
        QCOMPARE(engineStarts().size(), 1);
        QVERIFY(idle());
        QVERIFY(warnings().isEmpty());

        // The first entry deleted while the second runs: each state still goes to its own entry.
        ui().ListBox1->clear();
        form->FormDropFiles(entries.mid(0, 3));
        support::WaitForWindow(*form);
        QFile::remove(logFile());
        whenEngineStarted(2, [this] {
            ui().ListBox1->setCurrentRow(0);
            QTest::keyClick(ui().ListBox1, Qt::Key_Delete);
        });
        choice = 0;  // replace the output written above
        QVERIFY(support::ClickStart(*form, ui().Button8));
        QCOMPARE(ui().ListBox1->count(), 2);
        QCOMPARE(ui().ListBox1->item(0)->text(), entries[1]);
        QCOMPARE(entryState(0), processing::EntryState::Done);
        // The list is shorter than the batch's next index now, which ends it (as above).
        QCOMPARE(entryState(1), processing::EntryState::Waiting);
        QCOMPARE(engineStarts().size(), 2);
    }

    void anOutputFolderThatCannotBeMadeFailsEachEntry()
    {
        showPage(ui().TabSheet8);
        form->FormDropFiles({writePicture("p1.png", {8, 6}), writePicture("p2.png", {8, 6})});
        support::WaitForWindow(*form);
        writePicture("blocked", {2, 2});  // a file where the folder would be
        ui().Edit4->setText(picture("blocked") + "/out");
        QTest::mouseClick(ui().Button8, Qt::LeftButton);
        QVERIFY(support::WaitForJobEnd(*form));
        QVERIFY(idle());
        QVERIFY(warnings().isEmpty());
        QCOMPARE(summaries().size(), 1);
        QVERIFY2(summaries()[0].startsWith("0 written, 2 failed, 0 skipped"), qPrintable(summaries()[0]));
        QCOMPARE(engineStarts().size(), 2);
        QCOMPARE(entryState(1), processing::EntryState::Failed);
    }

    // Folders dropped or added bring their pictures, sub-folders included; duplicates are left
    // out and files of other types counted in one message.
    void foldersAndFilesComeInWithoutDuplicates()
    {
        const QString a = writePicture("Fotos ä/a.png", {4, 4});
        const QString b = writePicture("Fotos ä/innen/b.jpg", {4, 4});
        QFile text(picture("Fotos ä/innen/notes.txt"));
        QVERIFY(text.open(QIODevice::WriteOnly));
        text.close();
        showPage(ui().TabSheet3);
        form->FormDropFiles({a});
        support::WaitForWindow(*form);
        form->FormDropFiles({picture("Fotos ä"), a});
        support::WaitForWindow(*form);
        QCOMPARE(ui().ListBox2->count(), 2);
        QCOMPARE(ui().ListBox2->item(0)->text(), a);
        QCOMPARE(ui().ListBox2->item(1)->text(), b);
        QCOMPARE(warnings().size(), 1);
        QCOMPARE(warnings()[0].text, QString("Files left out, of a type Vantrel does not read: 1"));

        // Add files offers the pictures Vantrel reads, not every file.
        auto* addFiles = form->findChild<QPushButton*>("AddFilesButton");
        QVERIFY(addFiles);
        QStringList offered;
        support::AnswerNextFileDialog(form.get(), [&](QFileDialog* dialog) {
            offered = dialog->nameFilters();
            dialog->setDirectory(picture("Fotos ä/innen"));
            return false;
        });
        addFiles->click();
        QCOMPARE(offered, viewer::OpenDialogFilters());
        QCOMPARE(ui().ListBox2->count(), 2);

        // The buttons beside the list go with it to the other batch page.
        auto* addFolder = form->findChild<QPushButton*>("AddFolderButton");
        QVERIFY(addFolder && addFolder->isVisible());
        QCOMPARE(addFolder->window(), form.get());
        showPage(ui().TabSheet8);
        QVERIFY(addFolder->isVisible());
        QVERIFY(ui().TabSheet8->isAncestorOf(addFolder));
    }

    // Each batch page has its own list, marks and rings: what one page holds or has done is never
    // shown on the other, and a batch runs on the list of its own page.
    void eachBatchPageHasItsOwnListAndState()
    {
        const QString out = picture("out");
        QVERIFY(QDir().mkpath(out));
        const QString up = writePicture("up.png", {8, 6});
        const QString clean = writePicture("clean.png", {8, 8});
        showPage(ui().TabSheet8);
        form->FormDropFiles({up});
        support::WaitForWindow(*form);
        QListWidget* upscaling = shownList();
        ui().Edit4->setText(out);
        QVERIFY(support::ClickStart(*form, ui().Button8));
        QVERIFY(QFile::exists(out + "/up-photo-x2.png"));

        showPage(ui().TabSheet3);
        QListWidget* noise = shownList();
        QVERIFY(noise && noise->isVisible());
        QCOMPARE(noise->count(), 0);
        const QList<platform::ProgressRing*> rings = ui().TabSheet3->findChildren<platform::ProgressRing*>();
        QCOMPARE(rings.size(), 2);
        for (const platform::ProgressRing* ring : rings)
            QCOMPARE(ring->value(), 0);
        form->FormDropFiles({clean});
        support::WaitForWindow(*form);
        ui().Edit5->setText(out);
        ui().MetCombo4->setCurrentText("3) JPEG Artifacts");
        QVERIFY(support::ClickStart(*form, ui().Button13));
        QVERIFY(QFile::exists(out + "/clean-jpeg.png"));
        QCOMPARE(noise->count(), 1);
        QCOMPARE(noise->item(0)->text(), clean);

        // Back on the upscaling page: its own entry, still done, and nothing of the other.
        showPage(ui().TabSheet8);
        QCOMPARE(shownList(), upscaling);
        QCOMPARE(upscaling->count(), 1);
        QCOMPARE(upscaling->item(0)->text(), up);
        QCOMPARE(entryState(0), processing::EntryState::Done);
        QCOMPARE(engineStarts().size(), 2);
        QCOMPARE(summaries().size(), 2);
        QVERIFY(warnings().isEmpty());
    }

    void outputFormatsOfTheBatchPages()
    {
        const QString out = picture("out");
        showPage(ui().TabSheet8);
        form->FormDropFiles({writePicture("p.png", {8, 6})});
        support::WaitForWindow(*form);
        ui().Edit4->setText(out);
        auto* format = form->findChild<QComboBox*>("FormatCombo");
        auto* quality = form->findChild<QSpinBox*>("QualitySpin");
        auto* lossless = form->findChild<QCheckBox*>("LosslessCheck");
        QVERIFY(format && quality && lossless);
        QCOMPARE(format->currentText(), QString("PNG"));
        QVERIFY(!quality->isEnabled());
        format->setCurrentIndex(1);
        QVERIFY(quality->isEnabled());
        QVERIFY(!lossless->isEnabled());
        quality->setValue(70);
        QVERIFY(support::ClickStart(*form, ui().Button8));
        format->setCurrentIndex(2);
        QVERIFY(!quality->isEnabled());
        QVERIFY(support::ClickStart(*form, ui().Button8));
        QCOMPARE(QDir(out).entryList(QDir::Files, QDir::Name), QStringList({"p-photo-x2.jpg", "p-photo-x2.webp"}));
        for (const QString& name : {"p-photo-x2.jpg", "p-photo-x2.webp"})
            QCOMPARE(SizeOf(Load(out + "/" + name)), QSize(16, 12));
    }

    void anEmptyBatchEndsAtOnce()
    {
        showPage(ui().TabSheet8);
        QVERIFY(support::ClickStart(*form, ui().Button8));
        QCOMPARE(ui().Bar2->maxValue(), 0);
        QCOMPARE(ui().Bar2->value(), 0);
        QVERIFY(engineStarts().isEmpty());
        QVERIFY(idle());
        QVERIFY(messages.isEmpty());
    }

    void deleteKeyRemovesTheSelectedEntry()
    {
        showPage(ui().TabSheet8);
        for (const char* name : {"a.png", "b.png", "c.png"})
            form->AddToBatchList(picture(name));
        QTest::keyClick(ui().ListBox1, Qt::Key_Delete);  // nothing selected
        QCOMPARE(ui().ListBox1->count(), 3);
        ui().ListBox1->setCurrentRow(1);
        // Only Delete: not Backspace, nor the full stop, whose key code is the number Delete has
        // on other systems.
        for (Qt::Key other : {Qt::Key_Backspace, Qt::Key_Period}) {
            QTest::keyClick(ui().ListBox1, other);
            QCOMPARE(ui().ListBox1->count(), 3);
        }
        ui().ListBox1->setCurrentRow(1);
        QTest::keyClick(ui().ListBox1, Qt::Key_Delete);
        QCOMPARE(ui().ListBox1->count(), 2);
        QCOMPARE(ui().ListBox1->item(0)->text(), picture("a.png"));
        QCOMPARE(ui().ListBox1->item(1)->text(), picture("c.png"));
    }

    // Several entries are selected and removed at once; Ctrl+A selects them all; Clear list, on
    // the bar and in the list's menu, empties the list shown, in the user's language too.
    void severalEntriesAreRemovedAtOnceAndTheListIsCleared()
    {
        for (QWidget* page : {ui().TabSheet8, ui().TabSheet3}) {
            showPage(page);
            QListWidget* list = shownList();
            for (const char* name : {"a.png", "b.png", "c.png", "d.png"})
                form->AddToBatchList(picture(name));
            list->item(0)->setSelected(true);
            list->item(2)->setSelected(true);
            QTest::keyClick(list, Qt::Key_Delete);
            QCOMPARE(list->count(), 2);
            QCOMPARE(list->item(0)->text(), picture("b.png"));
            QCOMPARE(list->item(1)->text(), picture("d.png"));
            QTest::keyClick(list, Qt::Key_A, Qt::ControlModifier);
            QCOMPARE(list->selectedItems().size(), 2);
            QTest::keyClick(list, Qt::Key_Delete);
            QCOMPARE(list->count(), 0);

            form->AddToBatchList(picture("e.png"));
            ui().ClearListButton->click();
            QCOMPARE(list->count(), 0);
        }
        // The tables are read from the current folder's lang/.
        QVERIFY(QDir().mkpath(picture("program/lang")));
        QVERIFY(QFile::copy(QStringLiteral(VANTREL_LANG_DIR "/de.txt"), picture("program/lang/de.txt")));
        const QString start = QDir::currentPath();
        QVERIFY(QDir::setCurrent(picture("program")));
        form->SetLanguage("de");
        QDir::setCurrent(start);
        QCOMPARE(ui().ClearListButton->text(), QString("Liste leeren"));
        showPage(ui().TabSheet8);
        form->AddToBatchList(picture("f.png"));
        QAction* clear = ui().ListBox1->findChild<QAction*>("ListBox1Clear");
        QVERIFY(clear);
        QCOMPARE(clear->text(), QString("Liste leeren"));
        QCOMPARE(ui().ListBox1->findChild<QAction*>("ListBox1SelectAll")->text(), QString("Alle auswählen"));
        clear->trigger();
        QCOMPARE(ui().ListBox1->count(), 0);
        form->SetLanguage("en");
    }

    void chooseAndOpenTheOutputFolders()
    {
        const QString chosen = picture("chosen");
        QVERIFY(QDir().mkpath(chosen));
        struct Page {
            QWidget* page;
            QPushButton* choose;
            QPushButton* open;
            QLineEdit* field;
            QLineEdit* other;
        };
        for (const Page& p : {Page{ui().TabSheet8, ui().Button9, ui().Button10, ui().Edit4, ui().Edit5},
                              Page{ui().TabSheet3, ui().Button11, ui().Button12, ui().Edit5, ui().Edit4}}) {
            showPage(p.page);
            p.other->setText("other");
            p.field->setText("kept");
            answerFolderDialog(QString());
            p.choose->click();
            QCOMPARE(p.field->text(), QString("kept"));
            answerFolderDialog(chosen);
            p.choose->click();
            QCOMPARE(p.field->text(), QDir::toNativeSeparators(chosen));
            QCOMPARE(p.other->text(), QString("other"));

            opened.clear();
            p.open->click();
            p.field->clear();
            p.open->click();
            QCOMPARE(opened, QList<QUrl>({QUrl::fromLocalFile(chosen), QUrl::fromLocalFile(QDir::currentPath())}));
        }
    }
};

int main(int argc, char** argv)
{
    VantrelApplication application(argc, argv);
    ProcessingWindowTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "ProcessingWindowTest.moc"
