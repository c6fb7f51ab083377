// How an engine run ended, and what the user is told about it: an engine the
// system killed is reported as stopped by its signal, never by the last percentage it printed.
#include <QCoreApplication>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <csignal>
#include <vector>

#include "engine/run/EngineCommand.h"
#include "engine/run/EngineOutput.h"
#include "engine/run/EngineProcess.h"
#include "tests/support/EngineProcessRun.h"
#include "platform/qt/PathText.h"
#include "StandIn.h"

namespace {

// Made on first use and shared by the tests that follow. QCoreApplication holds on to argc and
// argv, so these are static and live as long as it does.
QCoreApplication& Application()
{
    static int argc = 1;
    static char name[] = "engine_end_tests";
    static char* argv[] = {name, nullptr};
    static QCoreApplication application(argc, argv);
    return application;
}

class EngineEndTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Application();
        ASSERT_TRUE(folder.isValid());
    }

    // With stopAtFailure the hook answers false as soon as the output contains "failed", which has
    // the engine ended early.
    bool Run(const QString& script, bool stopAtFailure = false)
    {
        standin::SetScript(script);
        support::EngineRunHooks hooks;
        hooks.outputRead = [stopAtFailure](const QString& output) {
            return !(stopAtFailure && output.contains("failed"));
        };
        hooks.ended = [this](const engine::EngineEnd& end) { ends.push_back(end); };
        return support::RunEngineProcess(platform::ToText(standin::Program()), {"-o", folder.filePath("out.png")},
                                        hooks);
    }

    QTemporaryDir folder;
    // One entry for each run. The tests compare the size after every Run(), so an end told twice,
    // or not at all, is noticed.
    std::vector<engine::EngineEnd> ends;
};

} // namespace

TEST_F(EngineEndTest, TheWayTheEngineEndedIsReported)
{
    // In a script a real line break separates commands, while a backslash and n stand for a line
    // break to be printed.
    EXPECT_FALSE(Run("print 31.25%\\n\nsignal 9"));
    ASSERT_EQ(ends.size(), 1u);
    // A signal nobody here asked for counts as a crash, and code then holds the signal's number
    // instead of an exit code.
    EXPECT_TRUE(ends[0].crashed);
    EXPECT_FALSE(ends[0].terminated);
    EXPECT_EQ(ends[0].code, SIGKILL);

    EXPECT_FALSE(Run("print 50%\\n\nexit 3"));
    ASSERT_EQ(ends.size(), 2u);
    EXPECT_FALSE(ends[1].crashed);
    EXPECT_EQ(ends[1].code, 3);

    // The script hangs after its message, so the run can end only because the hook asked for it;
    // terminated records that.
    EXPECT_FALSE(Run("print decode image x failed: no\\n\nhang", true));
    ASSERT_EQ(ends.size(), 3u);
    EXPECT_TRUE(ends[2].terminated);

    EXPECT_TRUE(Run("print 100%\\n"));
    ASSERT_EQ(ends.size(), 4u);
    EXPECT_FALSE(ends[3].crashed);
    EXPECT_FALSE(ends[3].terminated);
    EXPECT_EQ(ends[3].code, 0);
}

TEST(EngineFailureDetails, SayHowTheEngineEndedNeverAPercentage)
{
    // Returns the text unchanged in place of a translation. The braces below fill terminated,
    // crashed and code, in that order.
    const auto english = [](const QString& text) { return text; };
    const QString killed = engine::EngineFailureDetails("12.50%\n31.25%\n", {false, true, SIGKILL}, english);
    EXPECT_TRUE(killed.contains("The engine stopped unexpectedly: it was ended by signal 9")) << killed.toStdString();
    // Signal 9 brings the advice about the tile size; signal 11 below must not.
    EXPECT_TRUE(killed.contains("smaller tile size")) << killed.toStdString();
    EXPECT_FALSE(killed.contains("31.25")) << killed.toStdString();
    // The engine printed nothing but percentages, so there is no message to quote.
    EXPECT_FALSE(killed.contains("last message")) << killed.toStdString();

    const QString segv = engine::EngineFailureDetails("50%\n", {false, true, SIGSEGV}, english);
    EXPECT_TRUE(segv.contains("signal 11")) << segv.toStdString();
    EXPECT_FALSE(segv.contains("tile size")) << segv.toStdString();

    // Percentages are passed over on both sides, so "something odd" is the last message although
    // 75% came after it.
    const QString code = engine::EngineFailureDetails("50%\nsomething odd\n75%\n", {false, false, 3}, english);
    EXPECT_EQ(code, "The engine stopped unexpectedly with exit code 3.\n\nThe engine's last message:\nsomething odd");

    // A failure the engine reported is told in its own words, as before.
    const QString reported = engine::EngineFailureDetails("25.00%\r\ndecode image a.jpg failed: not a picture\r\n",
                                                          {true, true, SIGTERM}, english);
    EXPECT_EQ(reported, "The engine's last message:\ndecode image a.jpg failed: not a picture");
    // Once the engine has named its failure the exit code is not mentioned, and blanks at the end
    // are cut.
    EXPECT_EQ(engine::EngineFailureDetails("load model gen failed: missing   \n", {false, false, 1}, english),
              "The engine's last message:\nload model gen failed: missing");
    // An engine that was ended on request and said nothing leaves nothing to explain.
    EXPECT_EQ(engine::EngineFailureDetails("", {true, false, 0}, english), "");

    // The texts pass through the translation.
    const auto upper = [](const QString& text) { return text.toUpper(); };
    EXPECT_TRUE(engine::EngineFailureDetails("", {false, false, 2}, upper).startsWith("THE ENGINE STOPPED"));
}
