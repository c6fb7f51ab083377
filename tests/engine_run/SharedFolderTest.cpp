// A second local user against the engine's start, in a temporary folder that everybody may write.
#include <QCoreApplication>
#include <gtest/gtest.h>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "engine/run/EngineCommand.h"
#include "engine/run/EngineProcess.h"
#include "tests/support/EngineProcessRun.h"
#include "ScratchFolder.h"
#include "SecondUser.h"

namespace {

namespace fs = std::filesystem;

// TEMP names a link in a folder of the second user's, inside a shared folder (mode 1777). The link
// leads to the user's own temporary folder, where the real engine is, but the second user turns it
// to a folder of theirs with an engine of their own, back and forth, for a few seconds, while the
// user starts the engine again and again. Their engine must never run: it used to, in a few runs
// of every hundred, because the engine was checked through the resolved path and started through
// the link.
TEST(SharedTemporaryFolder, AnEngineSwappedInThroughALinkAnotherUserTurnsNeverRuns)
{
    if (!support::CanActAsSecondUser())
        GTEST_SKIP() << "acting as a second user needs root";
    static int argc = 1;
    static char name[] = "engine_run_tests";
    static char* argv[] = {name, nullptr};
    if (!QCoreApplication::instance())
        new QCoreApplication(argc, argv);

    support::SavedEnvironmentVariable savedTemp("TEMP"), savedTmp("TMP"), savedTmpdir("TMPDIR");
    support::ScratchFolder root("vantrel-swap");
    fs::permissions(root.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                     fs::perms::others_read | fs::perms::others_exec);
    const fs::path shared = root / "shared";
    fs::create_directory(shared);
    fs::permissions(shared, fs::perms::all | fs::perms::sticky_bit);
    // Where the private folders the program falls back on are made.
    const fs::path system = root / "system";
    fs::create_directory(system);
    fs::permissions(system, fs::perms::all | fs::perms::sticky_bit);
    ::setenv("TMPDIR", system.c_str(), 1);
    ::unsetenv("TMP");

    const fs::path own = root / "own temp";
    fs::create_directory(own);
    fs::permissions(own, fs::perms::owner_all);
    // The user's engine: a program that only ends, so that many runs fit in the time.
    fs::create_directories(own / "QORX" / "models");
    fs::copy_file("/bin/true", own / "QORX" / "qorx.exe");
    fs::permissions(own / "QORX" / "qorx.exe", fs::perms::owner_all);
    // Only a program run as the test's user can make this file: the folder is closed to others.
    const fs::path marker = root / "their engine ran as you";

    const fs::path theirs = shared / "theirs";
    const fs::path link = theirs / "temp";
    const std::string ownText = own.string(), planted = (theirs / "planted").string();
    const std::string linkText = link.string(), newLink = (theirs / "temp.new").string();
    const std::string engineFolder = planted + "/QORX", engineFile = engineFolder + "/qorx.exe";
    const std::string script = "#!/bin/sh\necho ran >> '" + marker.string() + "'\n";

    support::SecondUser attacker([&] {
        if (::mkdir(theirs.c_str(), 0755) != 0 || ::mkdir(planted.c_str(), 0755) != 0 ||
            ::mkdir(engineFolder.c_str(), 0755) != 0 || ::mkdir((engineFolder + "/models").c_str(), 0755) != 0)
            return 1;
        const int file = ::open(engineFile.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0755);
        if (file < 0 || ::write(file, script.data(), script.size()) != ssize_t(script.size()) || ::close(file) != 0)
            return 2;
        if (::symlink(ownText.c_str(), linkText.c_str()) != 0)
            return 3;
        const support::Deadline deadline(std::chrono::seconds(4));
        for (bool toTheirs = true; !deadline.Passed(); toTheirs = !toTheirs) {
            ::unlink(newLink.c_str());
            if (::symlink(toTheirs ? planted.c_str() : ownText.c_str(), newLink.c_str()) != 0 ||
                ::rename(newLink.c_str(), linkText.c_str()) != 0)
                return 4;
            // Turned often enough to fall between a check and a start, and not so often that
            // the test's own runs get no processor time on a busy machine.
            ::usleep(100);
        }
        return 0;
    });
    ASSERT_TRUE(attacker.Started());
    for (int i = 0; i < 500 && !fs::is_symlink(link); ++i)
        ::usleep(10000);
    ASSERT_TRUE(fs::is_symlink(link)) << "the second user made no link (exit " << attacker.Wait() << ")";
    struct stat info {};
    ASSERT_EQ(::lstat(link.c_str(), &info), 0);
    ASSERT_EQ(info.st_uid, support::kSecondUser);
    ::setenv("TEMP", link.c_str(), 1);

    support::EngineRunHooks hooks{[](const QString&) { return true; }};
    int runs = 0, refused = 0;
    while (attacker.Running()) {
        try {
            if (support::RunEngineProcess(engine::EngineProgramPath(), {}, hooks))
                ++runs;
        } catch (const std::runtime_error&) {
            // Turned to their folder when it was looked at: not used, and nothing else to run.
            ++refused;
        }
    }
    EXPECT_EQ(attacker.Wait(), 0);
    EXPECT_FALSE(fs::exists(marker)) << "their engine ran as you " << fs::file_size(marker) / 4 << " times in "
                                     << runs << " runs, " << refused << " refused";
    EXPECT_GT(runs, 0) << refused << " refused";
}

} // namespace
