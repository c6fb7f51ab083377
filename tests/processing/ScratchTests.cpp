// Scratch files in a temporary folder that others may share: created new and only
// for us, never through something someone put there, and removed at start-up once the run that
// made them has ended.
#include <gtest/gtest.h>

#include <QString>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "processing/FilePaths.h"
#include "processing/ModelRuns.h"
#include "processing/ScratchFiles.h"
#include "MethodRuns.h"
#include "ProcessingFakes.h"
#include "ScratchFolderTest.h"

using namespace proctest;

// On a shared TEMP, a scratch file is created new, for us alone.
TEST_F(ScratchFolderTest, APreparedInputIsANewFileOnlyWeCanReadAndNeverOneSomeoneElsePutThere)
{
    const QString source = WritePicture(pictures, "source.png", Pattern(40, 40));
    FakeEngine engine;
    mode_t inputMode = 0;
    engine.afterRun = [&](int) {
        struct stat info {};
        ASSERT_EQ(::lstat(processing::ToFilePath(engine.calls[0].input).c_str(), &info), 0);
        inputMode = info.st_mode;
    };
    ASSERT_TRUE(support::DenoisePhoto(engine, source));
    EXPECT_TRUE(S_ISREG(inputMode));
    EXPECT_EQ(inputMode & 0777, 0600u);

    // A name taken by a file, or by a link to one, is refused rather than written through.
    const fs::path victim = pictures.path() / "victim.txt";
    std::ofstream(victim) << "precious";
    const fs::path link = scratch.path() / "taken.png";
    fs::create_symlink(victim, link);
    EXPECT_THROW(processing::WriteScratchPicture(Pattern(4, 4), processing::ToText(link)), imaging::ImageError);
    std::ifstream kept(victim);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "precious");
    fs::remove(link);
    std::ofstream(link) << "someone's";
    EXPECT_THROW(processing::WriteScratchPicture(Pattern(4, 4), processing::ToText(link)), imaging::ImageError);
    fs::remove(link);
}

// What runs that no longer exist left is removed at start-up, and nothing else.
TEST_F(ScratchFolderTest, StaleScratchFilesOfEndedRunsAreRemovedAndNothingElse)
{
    // The id of a process that has ended.
    const pid_t ended = ::fork();
    if (ended == 0)
        ::_exit(0);
    ASSERT_GT(ended, 0);
    ASSERT_EQ(::waitpid(ended, nullptr, 0), ended);
    const std::string dead = std::to_string(ended), alive = std::to_string(::getppid());

    const std::vector<std::string> stale = {
        "sysimg." + dead + "-0123456789abcdef.png",
        "sysimg." + dead + "-0123456789abcdef.ngg",
        "sysimg." + alive + "-0123456789abcdef.png.qorx-" + dead + ".tmp",
        "sysimg.123456.png.qorx-" + dead + ".tmp",
        "sysimg.123456.png.qorx-" + dead + "-2.tmp",
        "sysimg.654321.ngg",  // an earlier version's name, a day old
    };
    const std::vector<std::string> kept = {
        "sysimg." + alive + "-0123456789abcdef.png",             // its run is still going
        "sysimg." + dead + "-0123456789abcdef.png.qorx-" + alive + ".tmp",  // its engine still works
        "sysimg.111111.ngg",                                      // an earlier version's, recent
        "sysimg." + dead + "-0123456789abcdef.jpg",               // not our naming
        "sysimg.notes.txt",
        "photo.png",
    };
    for (const std::string& name : stale)
        std::ofstream(scratch.path() / name) << "x";
    for (const std::string& name : kept)
        std::ofstream(scratch.path() / name) << "x";
    const auto dayAgo = fs::file_time_type::clock::now() - std::chrono::hours(25);
    fs::last_write_time(scratch.path() / "sysimg.654321.ngg", dayAgo);
    // A link and a folder under a stale name, and a stale name of another user's.
    const std::string link = "sysimg." + dead + "-00000000000000aa.png";
    const std::string folder = "sysimg." + dead + "-00000000000000bb.ngg";
    const std::string theirs = "sysimg." + dead + "-00000000000000cc.png";
    fs::create_symlink(pictures.path() / "elsewhere", scratch.path() / link);
    fs::create_directory(scratch.path() / folder);
    std::ofstream(scratch.path() / theirs) << "x";
    ASSERT_EQ(::chown((scratch.path() / theirs).c_str(), 12345, 12345), 0);

    EXPECT_EQ(processing::RemoveStaleScratchFiles(scratch.path()), int(stale.size()));
    std::vector<std::string> left = ScratchLeft();
    std::sort(left.begin(), left.end());
    std::vector<std::string> expected = kept;
    expected.insert(expected.end(), {link, folder, theirs});
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(left, expected);
    for (const std::string& name : expected)
        fs::remove(scratch.path() / name);
}

// TEMP names a folder that everybody may write (a shared /tmp): scratch files go to a private
// folder of the user's instead, where nobody else can put a file under a name that a run is about
// to use. They used to go to TEMP itself.
TEST_F(ScratchFolderTest, ScratchFilesNeverGoToAFolderOthersMayWrite)
{
    support::SavedEnvironmentVariable savedTmpdir("TMPDIR");
    const fs::path shared = scratch.path() / "shared";
    fs::create_directory(shared);
    fs::permissions(shared, fs::perms::all | fs::perms::sticky_bit);
    const fs::path system = scratch.path() / "system";
    fs::create_directory(system);
    fs::permissions(system, fs::perms::all | fs::perms::sticky_bit);
    ::setenv("TEMP", shared.c_str(), 1);
    ::setenv("TMPDIR", system.c_str(), 1);

    const fs::path folder = processing::ToFilePath(processing::ScratchName()).parent_path();
    EXPECT_NE(folder, shared);
    EXPECT_EQ(folder.parent_path(), system);
    struct stat info {};
    ASSERT_EQ(::lstat(folder.c_str(), &info), 0);
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    EXPECT_EQ(info.st_uid, ::geteuid());
    EXPECT_EQ(info.st_mode & 0777, 0700u);

    // A run leaves nothing in the shared folder, nor in the private one.
    const QString source = WritePicture(pictures, "source.png", Pattern(40, 40));
    FakeEngine engine;
    ASSERT_TRUE(support::DenoisePhoto(engine, source));
    EXPECT_EQ(processing::ToFilePath(engine.calls[0].output).parent_path(), folder);
    EXPECT_TRUE(FileNames(shared).empty());
    EXPECT_TRUE(FileNames(folder).empty());
}

// The engine's output is read only when it is a plain file of the user's own: never through a
// link, never another user's file, never a pipe that would hold the run up for ever.
TEST_F(ScratchFolderTest, AnEngineOutputThatIsNotAPlainFileOfOursIsRefusedAtOnce)
{
    const fs::path elsewhere = pictures.path() / "elsewhere.png";
    WritePng(Pattern(7, 5), elsewhere);
    const auto output = [this](const char* name) { return scratch.path() / name; };
    fs::create_symlink(elsewhere, output("link.ngg"));
    WritePng(Pattern(7, 5), output("theirs.ngg"));
    ASSERT_EQ(::chown(output("theirs.ngg").c_str(), 65534, 65534), 0);
    ASSERT_EQ(::mkfifo(output("pipe.ngg").c_str(), 0600), 0);
    fs::create_directory(output("folder.ngg"));

    // Should the read wait on the pipe, a writer that opens and closes it after a while lets it
    // go on, and the test tells.
    std::atomic<bool> released = false, finished = false;
    std::thread releaser([&] {
        for (int i = 0; i < 500 && !finished; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (finished)
            return;
        const int writer = ::open(output("pipe.ngg").c_str(), O_WRONLY | O_NONBLOCK);
        if (writer >= 0) {
            released = true;
            ::close(writer);
        }
    });
    for (const char* name : {"link.ngg", "theirs.ngg", "pipe.ngg", "folder.ngg"}) {
        processing::StartedRun run;
        run.status = processing::RunStatus::Done;
        run.output = processing::ToText(output(name));
        try {
            const processing::RunResult result = processing::FinishRun(std::move(run));
            ADD_FAILURE() << name << " was taken for the result, " << result.image.width << " x " << result.image.height;
        } catch (const imaging::ImageError& error) {
            EXPECT_NE(std::string(error.what()).find(output(name).string()), std::string::npos) << error.what();
        }
    }
    finished = true;
    releaser.join();
    EXPECT_FALSE(released) << "the read waited on the pipe";
    EXPECT_TRUE(fs::exists(elsewhere));
}
