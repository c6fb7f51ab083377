// The engine's output file: written under a temporary name that is created new, never through
// something put there first; refused when the disk has no room for it; and a full disk said so.

#include "qorx/PngStream.h"

#include "imaging/ImageBuffer.h"
#include "ScratchFolder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <sys/mount.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

class Folder : public support::ScratchFolder {
public:
    Folder() : ScratchFolder("qorx-png") {}
    ~Folder()
    {
        if (mounted_)
            ::umount2(path().c_str(), MNT_DETACH);
    }

    // A small file system of its own, as a full disk is made in a test (needs the right to mount,
    // which the tests have as root).
    bool MountSmallDisk(std::size_t bytes)
    {
        const std::string options = "size=" + std::to_string(bytes);
        mounted_ = ::mount("tmpfs", path().c_str(), "tmpfs", 0, options.c_str()) == 0;
        return mounted_;
    }

private:
    bool mounted_ = false;
};

std::string Read(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::vector<std::uint8_t> Rows(int width, int rows, int channels)
{
    std::vector<std::uint8_t> bytes(std::size_t(width) * rows * channels);
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = std::uint8_t(i * 7);
    return bytes;
}

std::string TemporaryName(const fs::path& target)
{
    return target.string() + ".qorx-" + std::to_string(::getpid()) + ".tmp";
}

std::vector<std::string> Names(const fs::path& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    return names;
}

} // namespace

// In a shared temporary folder someone may put a link where the engine will
// write; it must write its own new file instead of through the link.
TEST(PngStream, NeverWritesThroughSomethingPutUnderItsTemporaryName)
{
    Folder folder;
    const fs::path victim = folder.path() / "victim.txt";
    std::ofstream(victim) << "precious";
    const fs::path target = folder.path() / "sysimg.123456.png";
    fs::create_symlink(victim, TemporaryName(target));

    const auto rows = Rows(5, 4, 3);
    qorx::PngStream png(target, 5, 4, 3);
    EXPECT_NE(png.temporaryPath().string(), TemporaryName(target));
    png.write(rows.data(), 4);
    png.finish();

    EXPECT_EQ(Read(victim), "precious");
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(target)));
    const imaging::ImageBuffer written = imaging::LoadImage(target);
    EXPECT_EQ(written.width, 5);
    EXPECT_EQ(written.height, 4);
    // Only this user can read the picture.
    EXPECT_EQ(fs::status(target).permissions() & (fs::perms::group_all | fs::perms::others_all), fs::perms::none);
}

// A picture the disk has no room for is refused before anything is written.
TEST(PngStream, APictureTheDiskHasNoRoomForIsRefusedBeforeWriting)
{
    Folder folder;
    if (!folder.MountSmallDisk(1 << 20))
        GTEST_SKIP() << "cannot mount a small file system here";
    const fs::path target = folder.path() / "big.png";
    try {
        qorx::PngStream png(target, 2000, 2000, 3);
        FAIL() << "accepted a picture of 12 MB for a disk of 1 MB";
    } catch (const qorx::WriteError& error) {
        const std::string text = error.what();
        EXPECT_NE(text.find("not enough disk space"), std::string::npos) << text;
        EXPECT_NE(text.find(folder.path().string()), std::string::npos) << text;
        EXPECT_NE(text.find("12.0 MB"), std::string::npos) << text;
    }
    EXPECT_TRUE(Names(folder.path()).empty());
}

// A disk that fills while the picture is written is named as full, with its
// folder, not as a "Write Error".
TEST(PngStream, ADiskThatFillsWhileWritingIsSaidToBeFull)
{
    Folder folder;
    if (!folder.MountSmallDisk(2 << 20))
        GTEST_SKIP() << "cannot mount a small file system here";
    const fs::path target = folder.path() / "out.png";
    const int width = 600, height = 600;
    qorx::PngStream png(target, width, height, 3);
    // Someone else takes most of the room meanwhile.
    {
        std::ofstream filler(folder.path() / "filler", std::ios::binary);
        filler << std::string((2 << 20) - (200 << 10), 'x');
    }
    const auto rows = Rows(width, 100, 3);
    try {
        for (int y = 0; y < height; y += 100)
            png.write(rows.data(), 100);
        png.finish();
        FAIL() << "the full disk went unnoticed";
    } catch (const qorx::WriteError& error) {
        const std::string text = error.what();
        EXPECT_NE(text.find("disk is full"), std::string::npos) << text;
        EXPECT_NE(text.find(folder.path().string()), std::string::npos) << text;
        EXPECT_EQ(text.find("Write Error"), std::string::npos) << text;
    }
}
