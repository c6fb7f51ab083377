// The application's side of the engine without a window: command lines, reading the output,
// running the scripted stand-in engine, moving the result, and the settings file.
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <chrono>
#include <csignal>
#include <thread>
#include <utility>
#include <vector>
#include <sys/stat.h>
#include <unistd.h>

#include "app/Settings.h"
#include "engine/run/EngineCommand.h"
#include "engine/run/EngineOutput.h"
#include "engine/run/EngineProcess.h"
#include "tests/support/EngineProcessRun.h"
#include "engine/run/EngineRunner.h"
#include "engine/run/TimeLeft.h"
#include "platform/qt/PathText.h"
#include "StandIn.h"

namespace {

// QCoreApplication keeps references to argc and argv, so both are static like the object itself,
// which is made on the first call.
QCoreApplication& Application()
{
    static int argc = 1;
    static char name[] = "engine_run_tests";
    static char* argv[] = {name, nullptr};
    static QCoreApplication application(argc, argv);
    return application;
}

QString StandInProgram()
{
    return platform::ToText(standin::Program());
}

// Signal 0 delivers nothing and only asks whether the process exists. One that ended but was not
// yet reaped still exists, so true also proves that it was reaped. Ids of 0 or less are refused,
// as kill() would take them for process groups.
bool ProcessGone(long long pid)
{
    return pid > 0 && ::kill(pid_t(pid), 0) == -1 && errno == ESRCH;
}

// Ended and waiting to be reaped.
bool Ended(long long pid)
{
    QFile stat(QString("/proc/%1/stat").arg(pid));
    if (pid <= 0 || !stat.open(QIODevice::ReadOnly))
        return false;
    // The line reads "pid (name) state ...". The name may itself hold brackets, so the last ")" is
    // the one that closes it, and the state letter stands two characters further on; Z marks a
    // process waiting to be reaped.
    const QByteArray line = stat.readAll();
    const qsizetype name = line.lastIndexOf(')');
    return name > 0 && line.mid(name + 2, 1) == "Z";
}

// The file is flushed and closed when the function returns, so callers can read or move it at
// once.
void WriteFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

} // namespace

TEST(EngineCommand, ModelRunArgumentsCarryEachModelsScale)
{
    // The scale hangs on the exact model name: "gen" gives 4, while "Gen" differs by its capital
    // and gets no -s at all.
    const struct {
        const char* model;
        const char* scale;  // nullptr: no -s
    } cases[] = {{"type", "8"}, {"gen", "4"}, {"cartoon", "4"}, {"gif4", "4"}, {"jpg1", "1"},
                 {"Gen", nullptr}, {"photo", nullptr}};
    for (const auto& c : cases) {
        // "in put.jpg" stays one entry with its blank, since the arguments are passed as a list
        // and need no quotes.
        QStringList expected{"-i", "in put.jpg", "-t", "64",  "-o", "/t/sysimg.png",
                             "-g", "2",          "-m", "/w/models", "-n", c.model};
        if (c.scale)
            expected << "-s" << c.scale;
        EXPECT_EQ(engine::ModelRunArguments("in put.jpg", 64, "/t/sysimg.png", "2", "/w/models", c.model), expected)
            << c.model;
    }
}

TEST(EngineCommand, CardDiscoveryAsksForAnImpossibleCard)
{
    // Only the models folder varies. Index 999 is far above any real card, and a refusal by the
    // engine loses nothing, as ReadEngineOutput() returns the output whatever the exit code.
    EXPECT_EQ(engine::CardDiscoveryArguments("/w/models"),
              QStringList({"-i", "logo.png", "-o", "test.png", "-g", "999", "-m", "/w/models", "-n", "gen"}));
}

TEST(EngineCommand, EngineOutputNameReplacesTheFileNamesExtension)
{
    // Only what follows the last dot of the file name is replaced, so sysimg.123456.ngg keeps its
    // number. A dot in a folder's name is not an extension, and a name without one gets .png
    // added.
    const struct {
        const char* output;
        const char* expected;
    } cases[] = {
        {"/t/sysimg.123456.ngg", "/t/sysimg.123456.png"},
        {"/t/result", "/t/result.png"},
        {"/t/a.folder/result", "/t/a.folder/result.png"},
        {"/t/result.png", "/t/result.png"},
        {"/t/.ngg", "/t/.png"},
        {"result.", "result.png"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(engine::EngineOutputName(c.output), QString(c.expected)) << c.output;
}

TEST(EngineCommand, CommandLineTextQuotesWhatWouldBeAmbiguous)
{
    // Entries with blanks and empty ones are put in quotes, but quotes inside an entry are left as
    // they are, so the text is for reading and cannot be split back into arguments.
    EXPECT_EQ(engine::CommandLineText("/w/qorx.exe", {"-i", "my picture.jpg", "-t", "", "-n", "say \"hi\""}),
              QString("/w/qorx.exe -i \"my picture.jpg\" -t \"\" -n \"say \"hi\"\""));
}

TEST(EngineOutput, NumberTextsThatAreNotNumbersLeaveTheProgressAlone)
{
    // Each text has a percent sign, but what stands before it is not one finite number; 1e999, for
    // one, is too large for a double. An empty result keeps such text from moving the progress.
    for (const char* text : {"abc%", "1.2.3%", "12 %%", "nan%", "inf%", "1e999%", "%", "+-5%", "5 5%"})
        EXPECT_FALSE(engine::ReadProgress(text).percent.has_value()) << text;
    // Blanks around the number and a plus sign are allowed.
    EXPECT_EQ(engine::ReadProgress("\t+7.25 %").percent, 7.25);
}

// Readings: (percent, milliseconds since the engine started); the seconds left after them, -1 for
// none shown yet.
TEST(EngineOutput, TimeLeftFromThePaceSinceTheFirstTiles)
{
    // secondsLeft is what the estimate must be after the last of the readings.
    struct Case {
        const char* what;
        std::vector<std::pair<double, long long>> readings;
        long long secondsLeft;
    };
    // The pace needs enough time behind it: 1.5 s after the first tiles is too little, 2 s will
    // do. For "rounded up", 20 points in 2001 ms leave 70 points for 7003.5 ms, so 8 s. When the
    // percentage falls, counting restarts there: from 5 to 25 in 2 s leaves 75 points for 7.5 s,
    // again 8.
    const std::vector<Case> cases = {
        {"nothing read", {}, -1},
        {"0% while the model loads is no pace", {{0, 500}, {0, 4000}}, -1},
        {"one reading", {{10, 9000}}, -1},
        {"too soon after the first tiles", {{10, 9000}, {20, 10500}}, -1},
        // The 9 s before the first tiles are not the pace: 20 points in 2 s leave 70 for 7 s.
        {"steady", {{10, 9000}, {20, 10000}, {30, 11000}}, 7},
        {"rounded up", {{10, 9000}, {30, 11001}}, 8},
        {"no progress over the time", {{40, 1000}, {40, 5000}}, -1},
        {"done", {{50, 1000}, {100, 3000}}, 0},
        {"above 100 counts as 100", {{50, 1000}, {130, 3000}}, 0},
        {"a second pass starts anew", {{10, 1000}, {90, 3000}, {5, 4000}, {10, 5000}}, -1},
        {"a second pass gets its own pace", {{10, 1000}, {90, 3000}, {5, 4000}, {25, 6000}}, 8},
    };
    for (const Case& c : cases) {
        // Readings build on one another, so each case needs an object of its own.
        engine::TimeLeft left;
        for (const auto& [percent, ms] : c.readings)
            left.Reading(percent, ms);
        // No estimate is an empty value; -1 can stand for it here because a real estimate is not
        // negative.
        EXPECT_EQ(left.SecondsLeft().value_or(-1), c.secondsLeft) << c.what;
    }
}

TEST(EngineOutput, ClockText)
{
    // Hours appear only from 3600 seconds on, and then the minutes take two digits. 36061 is 10
    // hours, 1 minute and 1 second. Negative times show as zero.
    EXPECT_EQ(engine::ClockText(0), "0:00");
    EXPECT_EQ(engine::ClockText(9), "0:09");
    EXPECT_EQ(engine::ClockText(61), "1:01");
    EXPECT_EQ(engine::ClockText(3599), "59:59");
    EXPECT_EQ(engine::ClockText(3600), "1:00:00");
    EXPECT_EQ(engine::ClockText(36061), "10:01:01");
    EXPECT_EQ(engine::ClockText(-5), "0:00");
}

TEST(EngineOutput, CardNames)
{
    // A name runs from the first blank of a line to its first "]" and loses the blanks around it.
    // Names that differ only in case count once, in the spelling met first. A lone carriage return
    // ends a line too, which is why "Arc A770" is found.
    const struct {
        const char* output;
        QStringList names;
    } cases[] = {
        {"[0 Radeon RX 580]  queue=1\n[0 Radeon RX 580]  heap=8G\n[1 Intel UHD 630]\n",
         {"Radeon RX 580", "Intel UHD 630"}},
        {"[0 GeForce GTX 1060]\r\n[1 GEFORCE gtx 1060]\r[2 Arc A770]", {"GeForce GTX 1060", "Arc A770"}},
        {"[0 Radeon]] extra ] more\n", {"Radeon"}},
        {"[0 no closing bracket\n", {}},
        {"Radeon]\n", {"Radeon"}},          // no blank: the name starts at the line's start
        {"a ]b\n[0  \t ]\n", {}},            // nothing but blanks between them
        {"]x y]\n", {}},                     // the first "]" comes before the first blank
        {"[0   padded name  ]\n", {"padded name"}},
        {"", {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(engine::CardNames(c.output), c.names) << c.output;
}

TEST(EngineOutput, FailedOnGraphicsDevice)
{
    // The last failure in the text decides. It has to name a device other than 0: an upscale that
    // failed on device 1 counts, but not when a later decode failure follows it. The word "failed"
    // is matched with its case.
    const struct {
        const char* output;
        bool onCard;
    } cases[] = {
        {"[1 llvmpipe]  kind=software\n12.50%\nupscale on device 1 failed: allocate 4096 KiB on llvmpipe: out of "
         "graphics memory\n",
         true},
        {"select device 2 failed: llvmpipe: the device does not run compute shaders\n", true},
        {"select device 0 failed: invalid gpu device\n", false},  // the processor
        {"upscale on device 1 failed: lost\ndecode image b.png failed: cut short\n", false},  // the last one counts
        {"decode image x.png failed: the picture is damaged\n", false},
        {"upscale failed: not enough memory (try a smaller tile size)\n", false},
        {"upscale on device 1 Failed: a capital is no failure\n", false},
        {"[1 llvmpipe]  kind=software\n50.00%\n", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(engine::FailedOnGraphicsDevice(c.output), c.onCard) << c.output;
}

// Gives each test a scratch folder of its own and a way to run scripted engines in it.
class EngineProcessTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Application();
        ASSERT_TRUE(folder.isValid());
    }

    QString Path(const char* name) const { return folder.filePath(name); }

    // Runs the stand-in with the script; records every output text the run was given.
    bool Run(const QString& script, std::function<bool(const QString&)> failed = [](const QString&) { return false; })
    {
        // The script has to be set before the engine starts, as the engine takes its orders from
        // it.
        standin::SetScript(script);
        support::EngineRunHooks hooks;
        hooks.outputRead = [this, failed](const QString& output) {
            // Each call passes all the output so far, not just the new piece, so the last entry is
            // the complete text.
            outputs << output;
            // The hook says whether to go on, the opposite of what failed() says.
            return !failed(output);
        };
        return support::RunEngineProcess(StandInProgram(), {"-o", Path("out.png")}, hooks);
    }

    QTemporaryDir folder;
    QStringList outputs;
};

TEST_F(EngineProcessTest, ExitCodeZeroIsSuccessAndOutputArrivesInPieces)
{
    // The pauses make the pieces arrive in separate reads. Both output streams end up in one text,
    // in the order they were written.
    EXPECT_TRUE(Run("print 10%\\n\nsleep 100\nerror 50% on the error stream\\n\nsleep 100\nprint 100%\\n"));
    ASSERT_GE(outputs.size(), 3);
    EXPECT_EQ(outputs.first(), "10%\n");
    EXPECT_EQ(outputs.last(), "10%\n50% on the error stream\n100%\n");
}

TEST_F(EngineProcessTest, NonZeroExitIsFailure)
{
    // Having printed 100% does not help; the exit code alone decides.
    EXPECT_FALSE(Run("print 100%\\n\nexit 1"));
    EXPECT_FALSE(Run("exit 255"));
}

TEST_F(EngineProcessTest, ReadsAtMost2048BytesAtATime)
{
    // 99 letters and a line break make 100 bytes, so 60 lines give 6000, too much for fewer than
    // three reads.
    const QString line = QString("x").repeated(99) + "\\n";
    QString script;
    for (int i = 0; i < 60; ++i)
        script += "print " + line + "\n";
    EXPECT_TRUE(Run("sleep 200\n" + script));
    ASSERT_FALSE(outputs.isEmpty());
    EXPECT_EQ(outputs.last().size(), 6000);
    qsizetype previous = 0;
    for (const QString& output : outputs) {
        // The text only grows, so the difference from the previous length is what one read brought
        // in. The output is plain ASCII, where a character is a byte.
        EXPECT_LE(output.size() - previous, engine::kReadBufferSize);
        previous = output.size();
    }
}

TEST_F(EngineProcessTest, ReportedFailureEndsTheEngineAtOnce)
{
    const QString pid = Path("pid");
    EXPECT_FALSE(Run("pid " + pid + "\nprint 5%\\nload model gen failed: no such file\\n\nhang",
                     [](const QString& output) { return output.contains("failed"); }));
    // The script hangs and would not end by itself. Finding the process gone right after the run
    // also shows that the run waited for its end.
    EXPECT_TRUE(ProcessGone(standin::ProcessId(pid)));
}

TEST_F(EngineProcessTest, EngineThatEndedByItselfKeepsItsExitCodeWhenStopComesLate)
{
    const QString pid = Path("pid");
    standin::SetScript("pid " + pid + "\nexit 0");
    engine::EngineRunner runner;
    runner.Start(StandInProgram(), {});
    // The stop comes once the engine has ended but before its end has been seen.
    for (int i = 0; i < 1000 && !Ended(standin::ProcessId(pid)); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // The process has ended with code 0 and only waits to be reaped. A signal can no longer change
    // that, so the late stop must not turn success into failure.
    runner.Stop();
    runner.WaitForEnd();
    EXPECT_TRUE(runner.Succeeded());
    EXPECT_TRUE(ProcessGone(standin::ProcessId(pid)));
}

TEST_F(EngineProcessTest, ClosedOutputStillWaitsForTheEnd)
{
    // The end of the output comes 300 ms before the end of the process. The run has to go on
    // waiting, or it could not know whether the exit code is 0 or 3.
    EXPECT_TRUE(Run("print 50%\\n\nclose-output\nsleep 300\nexit 0"));
    EXPECT_FALSE(Run("close-output\nsleep 300\nexit 3"));
}

TEST_F(EngineProcessTest, EngineThatCannotStartIsAnErrorNamingTheCommandLine)
{
    // Only the output hook is given; the one for the end stays empty, so the run has to manage
    // without it.
    support::EngineRunHooks hooks{[](const QString&) { return true; }};
    const QString missing = Path("no engine here");
    try {
        support::RunEngineProcess(missing, {"-n", "gen"}, hooks);
        FAIL() << "no error";
    } catch (const std::runtime_error& error) {
        const QString text = QString::fromUtf8(error.what());
        // The path has blanks, so it must be in quotes in the message, with the system's own
        // reason along with it.
        EXPECT_TRUE(text.contains("\"" + missing + "\" -n gen")) << error.what();
        EXPECT_TRUE(text.contains("No such file")) << error.what();
    }
}

// The runner on its own, watched from the event loop: lines and percentages as they come, the end
// once, and Stop ending even an engine that ignores being asked, without anyone waiting.
class EngineRunnerTest : public EngineProcessTest {
protected:
    struct Seen {
        QStringList lines;
        std::vector<double> percents;
        // A count rather than a flag, so an end told twice is seen.
        int ends = 0;
        bool succeeded = false;
    };
    // Starts the stand-in with the script and runs the event loop until it ends (or 10 s pass);
    // `then` runs on each line read.
    Seen Watch(engine::EngineRunner& runner, const QString& script, std::function<void(const QString&)> then = {})
    {
        Seen seen;
        // The script and all three connections are in place before Start(), so not even the first
        // line is missed.
        standin::SetScript(script);
        QObject::connect(&runner, &engine::EngineRunner::lineRead, [&](const QString& line) {
            seen.lines << line;
            if (then)
                then(line);
        });
        QObject::connect(&runner, &engine::EngineRunner::progressed, [&](double p) { seen.percents.push_back(p); });
        QObject::connect(&runner, &engine::EngineRunner::finished, [&](bool succeeded) {
            ++seen.ends;
            seen.succeeded = succeeded;
        });
        runner.Start(StandInProgram(), {});
        // The time limit keeps an engine that does not end from holding up the whole test program.
        QElapsedTimer clock;
        clock.start();
        while (!runner.Finished() && clock.elapsed() < 10000)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        // Lets signals still waiting be delivered, so a second finished would be counted too.
        QCoreApplication::processEvents();
        return seen;
    }
};

TEST_F(EngineRunnerTest, TellsLinesPercentagesAndTheEndOnce)
{
    engine::EngineRunner runner;
    // "part" and "ial line" come 50 ms apart but belong to one line, so the runner has to hold
    // back unfinished text. Text without a line break at the end is told when the engine ends.
    const Seen seen = Watch(runner, "print picture 1 of 2: a\\r\\n12.50%\\npart\nsleep 50\nprint ial line\\n\n"
                                    "error 100%\\nno line end");
    EXPECT_EQ(seen.lines, (QStringList{"picture 1 of 2: a", "12.50%", "partial line", "100%", "no line end"}));
    // Percentage lines are told both ways, as a line and as a number.
    EXPECT_EQ(seen.percents, (std::vector<double>{12.5, 100}));
    EXPECT_EQ(seen.ends, 1);
    EXPECT_TRUE(seen.succeeded);
    EXPECT_TRUE(runner.Succeeded());
    EXPECT_EQ(runner.Percent(), 100);
}

TEST_F(EngineRunnerTest, EndsWithTheExitCodeOrTheSignal)
{
    engine::EngineRunner exits;
    EXPECT_FALSE(Watch(exits, "print 1%\\n\nexit 3").succeeded);
    EXPECT_EQ(exits.End().code, 3);
    EXPECT_FALSE(exits.End().crashed);
    // A fresh runner, so that nothing of the first engine's end can show in the second.
    engine::EngineRunner killed;
    EXPECT_FALSE(Watch(killed, "signal 9").succeeded);
    EXPECT_TRUE(killed.End().crashed);
    EXPECT_FALSE(killed.End().terminated);
}

TEST_F(EngineRunnerTest, StopEndsEvenAnEngineThatIgnoresBeingAskedAndNothingAfterIsTold)
{
    // The second round has the engine ignore the request to end, so the runner has to go on to a
    // signal that cannot be ignored.
    for (const char* politeness : {"", "ignore-term\n"}) {
        const QString pid = Path("pid");
        // The id left from the first round belongs to a process already gone, and with it the last
        // check would pass without looking at the new one.
        QFile::remove(pid);
        engine::EngineRunner runner;
        QElapsedTimer sinceStop;
        const Seen seen = Watch(runner, QString(politeness) + "pid " + pid + "\nprint 5%\\nstop here\\n\nsleep 100\nprint 6%\\n\nhang",
                                [&](const QString& line) {
                                    if (line == "stop here") {
                                        sinceStop.start();
                                        // Stop() is called from inside the runner's own lineRead
                                        // signal, so the runner has to bear being stopped while it
                                        // is still handing out lines.
                                        runner.Stop();
                                    }
                                });
        EXPECT_TRUE(runner.Finished()) << politeness;
        // The limit leaves room for asking first and using force afterwards, yet shows that the
        // runner did not wait for the hanging engine.
        EXPECT_LT(sinceStop.elapsed(), 5000) << politeness;
        // The script prints 6% only 100 ms after "stop here", so that line must not be told any
        // more.
        EXPECT_EQ(seen.lines, (QStringList{"5%", "stop here"})) << politeness;
        EXPECT_EQ(seen.ends, 1);
        EXPECT_FALSE(seen.succeeded);
        EXPECT_TRUE(runner.End().terminated);
        EXPECT_TRUE(ProcessGone(standin::ProcessId(pid))) << politeness;
    }
}

TEST_F(EngineRunnerTest, GoingWhileTheEngineRunsEndsIt)
{
    const QString pid = Path("pid");
    standin::SetScript("ignore-term\npid " + pid + "\nhang");
    {
        engine::EngineRunner runner;
        runner.Start(StandInProgram(), {});
        // Waits up to 5 s for the id. By then the engine is already ignoring requests to end, as
        // that order comes first in the script.
        for (int i = 0; i < 500 && standin::ProcessId(pid) <= 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Leaving the block destroyed the runner. The engine ignores a polite request, so the
    // destructor must have used force and waited for the end.
    EXPECT_TRUE(ProcessGone(standin::ProcessId(pid)));
}

TEST_F(EngineProcessTest, ReadEngineOutputTakesEverythingWhateverTheExitCode)
{
    // Exit code 4 must not cost any output, and the error stream is read along with the other.
    standin::SetScript("print [0 Radeon]\\n\nsleep 100\nerror [1 Intel]\\n\nexit 4");
    const auto output = engine::ReadEngineOutput(StandInProgram(), {});
    ASSERT_TRUE(output.has_value());
    EXPECT_EQ(*output, QByteArray("[0 Radeon]\n[1 Intel]\n"));

    // Only an engine that could not be started gives no value at all, which keeps it apart from
    // one that printed nothing.
    EXPECT_FALSE(engine::ReadEngineOutput(Path("missing"), {}).has_value());
}

// Whatever stands under the result's name is never taken for the result, and the move's failure
// is an error naming both files (it used to be ignored, and the file under the name was loaded).
TEST_F(EngineProcessTest, TakeEngineResultNeverReplacesAnythingAndSaysWhenItCannotMove)
{
    const QString png = Path("sysimg.png");
    const QString ngg = Path("sysimg.ngg");
    WriteFile(png, "new");
    // A move, not a copy: the source has to be gone afterwards.
    EXPECT_NO_THROW(engine::TakeEngineResult(png, ngg));
    EXPECT_EQ(standin::FileBytes(ngg), "new");
    EXPECT_FALSE(QFile::exists(png));

    WriteFile(png, "newer");
    // The name may be taken by a plain file, a link or a pipe; each has to make the move fail
    // instead of being replaced or written through.
    const QString link = Path("link.ngg"), fifo = Path("fifo.ngg");
    ASSERT_TRUE(QFile::link(ngg, link));
    ASSERT_EQ(::mkfifo(fifo.toLocal8Bit().constData(), 0600), 0);
    for (const QString& taken : {ngg, link, fifo}) {
        try {
            engine::TakeEngineResult(png, taken);
            ADD_FAILURE() << "moved over " << taken.toStdString();
        } catch (const std::runtime_error& error) {
            EXPECT_TRUE(QString::fromUtf8(error.what()).contains("\"" + png + "\" to \"" + taken + "\"")) << error.what();
        }
        // After a refused move the result still lies under its first name with its bytes
        // unchanged.
        EXPECT_EQ(standin::FileBytes(png), "newer");
    }
    // The link points at this file, so its old content also shows that nothing was written through
    // the link.
    EXPECT_EQ(standin::FileBytes(ngg), "new");
    EXPECT_EQ(QFileInfo(link).symLinkTarget(), ngg);
    EXPECT_THROW(engine::TakeEngineResult(Path("missing.png"), Path("missing.ngg")), std::runtime_error);
}

TEST(Settings, ParseNumber)
{
    // The whole text has to be a decimal number that fits an int, or the fallback 7 comes back.
    // Leading blanks and a sign are accepted, a trailing blank is not. The smallest int is written
    // as a subtraction because 2147483648 does not fit an int.
    const struct {
        const char* text;
        int expected;
    } cases[] = {{"256", 256},        {"  -8", -8},         {"+12", 12},  {"", 7},        {"12 ", 7},
                 {"abc", 7},          {"1.5", 7},           {"0x10", 7},  {"2147483647", 2147483647},
                 {"2147483648", 7},   {"-2147483648", -2147483647 - 1}};
    for (const auto& c : cases)
        EXPECT_EQ(app::ParseNumber(c.text, 7), c.expected) << c.text;
}

TEST(Settings, ReadSettingsFile)
{
    QTemporaryDir folder;
    const QString file = folder.filePath("config.txt");
    // The lines are tile size, card and language, and each falls back by itself: with "letters" in
    // the first, the tile size is 128 but card 2 is still read. Numbers come back as stored, even
    // 5000 or -8, and the language keeps its blanks. Any of the three line endings works, a byte
    // order mark is skipped and further lines are ignored.
    const struct {
        const char* content;  // nullptr: no file
        int tile;
        int card;
        const char* language;
    } cases[] = {
        {nullptr, 128, -1, "en"},
        {"", 128, -1, "en"},
        {"256", 256, -1, "en"},
        {"64\r\n1\r\nPL\r\n", 64, 1, "PL"},
        {"64\n1\nPL", 64, 1, "PL"},
        {"64\r1\rDE\r", 64, 1, "DE"},
        {"letters\r\n2\r\nFR\r\n", 128, 2, "FR"},
        {"5000\r\n\r\n\r\n", 5000, -1, "en"},
        {"-8\r\n-3\r\n pl\r\n", -8, -3, " pl"},
        {"\xEF\xBB\xBF" "32\r\n0\r\nCS\r\nignored\r\n", 32, 0, "CS"},
        {"32\r\nx\r\nSK \r\n", 32, -1, "SK "},
    };
    for (const auto& c : cases) {
        // Clears what the case before wrote, so the case without content really has no file.
        QFile::remove(file);
        if (c.content)
            WriteFile(file, c.content);
        const app::StoredSettings settings = app::ReadSettingsFile(file);
        EXPECT_EQ(settings.tileSize, c.tile) << (c.content ? c.content : "(no file)");
        EXPECT_EQ(settings.cardIndex, c.card) << (c.content ? c.content : "(no file)");
        EXPECT_EQ(settings.languageCode, QString(c.language)) << (c.content ? c.content : "(no file)");
    }
}

// An installed program's folder is not the user's to write: the settings then live in the user's
// configuration folder.
TEST(Settings, FileIsInTheUsersFolderWhenTheProgramFolderIsNotWritable)
{
    QTemporaryDir temp;
    // QTemporaryDir lets only its owner in, but the check below may run as another user, who has
    // to get through this folder.
    ASSERT_EQ(::chmod(QFile::encodeName(temp.path()).constData(), 0755), 0);
    const QString program = temp.filePath("program");
    ASSERT_TRUE(QDir().mkpath(program));
    const QByteArray oldConfigHome = qgetenv("XDG_CONFIG_HOME");
    qputenv("XDG_CONFIG_HOME", temp.filePath("config").toUtf8());
    // A program folder that can be written and bears no mark keeps the settings beside the
    // program.
    EXPECT_EQ(app::SettingsFilePathFor(program), program + "/config.txt");
    // an installed copy keeps its settings in the user's folder even where it could write
    WriteFile(program + "/" VANTREL_INSTALLED_MARK, "");
    EXPECT_EQ(app::SettingsFilePathFor(program), temp.filePath("config/vantrel/config.txt"));
    QFile::remove(program + "/" VANTREL_INSTALLED_MARK);

    // The folder can still be read and entered, but not written.
    ASSERT_EQ(::chmod(QFile::encodeName(program).constData(), 0555), 0);
    // Root may write anywhere: the folder is looked at as an ordinary user would.
    const uid_t user = ::geteuid();
    // Only the effective user changes, so the process can become root again below.
    if (user == 0)
        ASSERT_EQ(::seteuid(65534), 0);
    const QString chosen = app::SettingsFilePathFor(program);
    // A folder that does not exist cannot be written either and leads to the same place.
    const QString missing = app::SettingsFilePathFor(temp.filePath("no such folder"));
    if (user == 0)
        ASSERT_EQ(::seteuid(0), 0);
    // Both answers were stored first and are checked only once the first user is back.
    EXPECT_EQ(chosen, temp.filePath("config/vantrel/config.txt"));
    EXPECT_EQ(missing, temp.filePath("config/vantrel/config.txt"));
    qputenv("XDG_CONFIG_HOME", oldConfigHome);
}

TEST(Settings, WriteReplacesTheFileByRenaming)
{
    QTemporaryDir folder;
    const QString file = folder.filePath("config.txt");
    const QString earlier = folder.filePath("earlier.txt");
    WriteFile(file, "64\r\n0\r\nen\r\n");
    // A second name for the old file: a file rewritten in place would change under it too.
    ASSERT_EQ(::link(QFile::encodeName(file).constData(), QFile::encodeName(earlier).constData()), 0);

    ASSERT_TRUE(app::WriteSettingsFile(file, 1024, 2, " PL"));
    // The blank before the language is written as given, which fits ReadSettingsFile(), where it
    // is kept as well.
    EXPECT_EQ(standin::FileBytes(file), "1024\r\n2\r\n PL\r\n");
    // The second name still leads to the old content, so a new file took the first name instead of
    // the old one being overwritten.
    EXPECT_EQ(standin::FileBytes(earlier), "64\r\n0\r\nen\r\n");
    // Hidden files are listed too, so a temporary file left behind would be found.
    EXPECT_EQ(QDir(folder.path()).entryList(QDir::Files | QDir::Hidden), QStringList({"config.txt", "earlier.txt"}));

    // A folder that is not there is reported by the return value, not by an exception.
    EXPECT_FALSE(app::WriteSettingsFile(folder.filePath("missing/config.txt"), 128, 0, "en"));
}
