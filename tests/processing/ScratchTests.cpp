// Scratch files in a temporary folder that others may share: created new and only
// for us, never through something someone put there, and removed at start-up once the run that
// made them has ended.
#include <gtest/gtest.h>

#include <QString>
#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "processing/FilePaths.h"
#include "processing/ModelRuns.h"
#include "processing/ScratchFiles.h"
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
    ASSERT_TRUE(processing::DenoisePhoto(engine, source));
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
