// "Save as": the extension rule and what each writer puts in the file.
#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>
#include <algorithm>
#include <string>

#include "imaging/FileAccess.h"
#include "imaging/Metadata.h"
#include "viewer/ResultExport.h"
#include "TestFiles.h"

TEST(SaveExtension, FilterIndexDecides)
{
    // Filter indices count from 1 in the dialog's order; 0 and 5 lie outside and must fall back to
    // PNG.
    const std::pair<int, const char*> cases[] = {{1, ".png"}, {2, ".jpg"}, {3, ".bmp"}, {4, ".webp"}, {0, ".png"}, {5, ".png"}};
    for (auto [index, extension] : cases)
        EXPECT_EQ(viewer::SaveExtensionForFilter(index), extension) << index;
}

TEST(ReplaceExtension, OnlyTheFinalComponentsOwnExtension)
{
    // Only a dot after the last slash can start an extension, so "old.photos" stays whole. A dot
    // that opens the file name does not count either: ".hidden" gains ".png" instead of being
    // replaced. A bare final dot is an empty extension, so "photo." does not become "photo..png".
    const std::tuple<const char*, const char*, const char*> cases[] = {
        {"result", ".jpg", "result.jpg"},
        {"result.png", ".bmp", "result.bmp"},
        {"photo.jpg", ".png", "photo.png"},
        {"/home/me/old.photos/result", ".png", "/home/me/old.photos/result.png"},
        {"/home/me/old.photos/result.bmp", ".jpg", "/home/me/old.photos/result.jpg"},
        {".hidden", ".png", ".hidden.png"},
        {"dir/.hidden", ".jpg", "dir/.hidden.jpg"},
        {"a.b.c", ".png", "a.b.png"},
        {"photo.", ".png", "photo.png"},
    };
    for (auto [name, extension, expected] : cases)
        EXPECT_EQ(viewer::ReplaceExtension(name, extension), expected) << name;
}

namespace {

using Bytes = std::vector<std::uint8_t>;

unsigned BigEndian32(const Bytes& bytes, std::size_t at)
{
    // Each byte is widened to unsigned before the shift; as a promoted int, a first byte of 0x80
    // or more would overflow when shifted by 24.
    return unsigned(bytes[at]) << 24 | unsigned(bytes[at + 1]) << 16 | unsigned(bytes[at + 2]) << 8 | bytes[at + 3];
}

// The PNG's chunks as (type, offset of its data).
std::vector<std::pair<std::string, std::size_t>> PngChunks(const Bytes& png)
{
    std::vector<std::pair<std::string, std::size_t>> chunks;
    // Starts after the 8-byte signature. A chunk is length, type, data and checksum, so the next
    // begins 12 + length further on: a 13-byte IHDR at 8 has its data at 16 and is followed by a
    // chunk at 33.
    for (std::size_t at = 8; at + 8 <= png.size();) {
        const unsigned length = BigEndian32(png, at);
        chunks.emplace_back(std::string(png.begin() + long(at) + 4, png.begin() + long(at) + 8), at + 8);
        at += 12 + length;
    }
    return chunks;
}

bool Contains(const Bytes& bytes, std::initializer_list<std::uint8_t> sequence)
{
    return std::search(bytes.begin(), bytes.end(), sequence.begin(), sequence.end()) != bytes.end();
}

// A result with a transparent left half over an opaque orange right half.
imaging::ImageBuffer PartlyTransparent()
{
    // The colour is given as blue, green, red, so 0, 128, 255 is orange. Only alpha is cleared
    // below; the colour under the transparent half remains.
    imaging::ImageBuffer image = viewertest::Solid(16, 8, 0, 128, 255);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x)
            image.row(y)[4 * x + 3] = 0;
    return image;
}

// Each test gets its own fixture object and so its own folder, which QTemporaryDir deletes at the
// end. Inside the tests the plain name ExportResult means this class, so the function under test
// needs its viewer:: prefix.
class ExportResult : public ::testing::Test {
protected:
    QTemporaryDir dir;
    QString path(const char* name) { return dir.filePath(name); }
};

} // namespace

TEST_F(ExportResult, PngIsEightBitAtTheFastestLevelAndKeepsTransparency)
{
    viewer::ExportResult(PartlyTransparent(), path("result.png"));
    const Bytes png = viewertest::ReadFile(path("result.png"));
    const auto chunks = PngChunks(png);
    ASSERT_FALSE(chunks.empty());
    ASSERT_EQ(chunks[0].first, "IHDR");
    // IHDR data starts with width and height, four bytes each, so the depth is at 8, the colour
    // type at 9 and the interlace method at 12.
    const std::size_t header = chunks[0].second;
    EXPECT_EQ(png[header + 8], 8);   // bit depth
    EXPECT_EQ(png[header + 9], 6);   // colour type: RGBA, as the result has transparent pixels
    EXPECT_EQ(png[header + 12], 0);  // not interlaced
    bool sawData = false;
    for (const auto& [type, at] : chunks) {
        EXPECT_NE(type, "tRNS");
        EXPECT_NE(type, "PLTE");
        // The IDAT chunks form one zlib stream, and only the first holds its two header bytes. The
        // low four bits of byte one name the method, the top two bits of byte two the level.
        if (type == "IDAT" && !sawData) {
            sawData = true;
            EXPECT_EQ(png[at] & 0x0F, 8) << "deflate";
            EXPECT_EQ(png[at + 1] >> 6, 0) << "zlib level field: fastest";
        }
    }
    EXPECT_TRUE(sawData);
    const imaging::ImageBuffer back = imaging::LoadImage(viewer::ToFilePath(path("result.png")));
    EXPECT_EQ(back.row(4)[4 * 2 + 3], 0);     // the left half still transparent
    EXPECT_EQ(back.row(4)[4 * 12 + 3], 255);  // the right half opaque
    EXPECT_EQ(back.row(4)[4 * 12 + 1], 128);

    // An opaque result stays RGB.
    viewer::ExportResult(viewertest::Solid(16, 8, 1, 2, 3), path("opaque.png"));
    // The offset found in the first file fits here too, because IHDR comes first in every PNG.
    // Colour type 2 is RGB without alpha.
    EXPECT_EQ(viewertest::ReadFile(path("opaque.png"))[header + 9], 2);
}

TEST_F(ExportResult, BmpKeepsAlphaOnlyWhenSomePixelIsTransparent)
{
    viewer::ExportResult(PartlyTransparent(), path("clear.bmp"));
    viewer::ExportResult(viewertest::Solid(16, 8, 1, 2, 3), path("opaque.bmp"));
    const Bytes clear = viewertest::ReadFile(path("clear.bmp"));
    const Bytes opaque = viewertest::ReadFile(path("opaque.bmp"));
    // Guards the reads at offset 28, where the bit count lies: 14 bytes of file header plus 14
    // into the information header.
    ASSERT_GT(clear.size(), 30u);
    ASSERT_GT(opaque.size(), 30u);
    EXPECT_EQ(clear[28], 32);   // bits per pixel
    EXPECT_EQ(opaque[28], 24);
}

TEST_F(ExportResult, JpegIsBaselineColourAtQuality90)
{
    viewer::ExportResult(viewertest::Halves(32, 16), path("result.jpg"));
    const Bytes jpeg = viewertest::ReadFile(path("result.jpg"));
    // In JPEG scan data an FF byte is followed by 00 or a restart marker, so compressed pixels
    // cannot imitate these frame markers.
    EXPECT_TRUE(Contains(jpeg, {0xFF, 0xC0}));                     // baseline frame
    EXPECT_FALSE(Contains(jpeg, {0xFF, 0xC2}));                    // not progressive
    // The frame header's length of 0x11 = 17 is 8 + 3 bytes for each of three components; a grey
    // picture would have 11.
    EXPECT_TRUE(Contains(jpeg, {0xFF, 0xC0, 0x00, 0x11, 0x08}));   // three components
    // The first luminance quantiser is 16 scaled to quality 90: (16 * 20 + 50) / 100 = 3.
    EXPECT_TRUE(Contains(jpeg, {0xFF, 0xDB, 0x00, 0x43, 0x00, 0x03}));
    const imaging::ImageBuffer back = imaging::LoadImage(viewer::ToFilePath(path("result.jpg")));
    EXPECT_EQ(back.width, 32);
    EXPECT_GT(back.row(8)[4 * 4 + 2], 200);  // still red on the left
}

TEST_F(ExportResult, ReplacesAnExistingFileAndRefusesUnknownTypes)
{
    // The old content is no picture and longer than the new file, so the load at the end succeeds
    // only if it was really replaced.
    viewertest::WriteFile(path("result.png"), Bytes(100000, 0xAB));
    // A file shared with others stays shared, a private one private.
    for (const QFileDevice::Permissions permissions :
         {QFileDevice::Permissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::WriteGroup |
                                   QFile::ReadOther | QFile::WriteOther),
          QFileDevice::Permissions(QFile::ReadOwner | QFile::WriteOwner)}) {
        ASSERT_TRUE(QFile::setPermissions(path("result.png"), permissions));
        viewer::ExportResult(viewertest::Solid(4, 4, 9, 9, 9), path("result.png"));
        // Qt also reports the current user's rights, in the bits 0x0700 that were not part of the
        // value set; the mask compares owner, group and others only.
        EXPECT_EQ(QFile::permissions(path("result.png")) & 0x7077, permissions & 0x7077);
    }
    EXPECT_EQ(imaging::LoadImage(viewer::ToFilePath(path("result.png"))).width, 4);
    EXPECT_THROW(viewer::ExportResult(viewertest::Solid(4, 4, 9, 9, 9), path("result.gif")), imaging::ImageError);
    // The refusal must not leave an empty or partial file behind.
    EXPECT_FALSE(QFile::exists(path("result.gif")));
}

// A typed extension of a known type decides; otherwise the chosen filter's type.
TEST(SaveFileName, ATypedKnownExtensionWinsOverTheFilter)
{
    const struct {
        const char* typed;
        int filter;
        const char* written;
    } cases[] = {
        {"/p/photo.jpg", 1, "/p/photo.jpg"},   {"/p/photo.JPEG", 3, "/p/photo.JPEG"},
        {"/p/photo.png", 2, "/p/photo.png"},   {"/p/photo.bmp", 1, "/p/photo.bmp"},
        {"/p/photo", 2, "/p/photo.jpg"},       {"/p/photo", 1, "/p/photo.png"},
        {"/p/photo.gif", 3, "/p/photo.bmp"},   {"/p/my.photo", 1, "/p/my.png"},
        {"/p/old.jpg/result", 3, "/p/old.jpg/result.bmp"}, {"/p/.png", 2, "/p/.png.jpg"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(viewer::SaveFileName(c.typed, c.filter), QString(c.written)) << c.typed << " " << c.filter;
}

// Save as carries the source's EXIF block and colour profile into PNG and JPEG; BMP has no place for them.
TEST_F(ExportResult, PngAndJpegCarryTheSourcesMetadata)
{
    imaging::PictureMetadata metadata;
    // The smallest complete block, 14 bytes: little-endian mark, 42, offset 8 of the first
    // directory, then an entry count of 0 and a next-directory offset of 0.
    metadata.exif = {'I', 'I', 42, 0, 8, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    metadata.icc = std::vector<std::uint8_t>(3000, 7);
    for (const char* name : {"result.png", "result.jpg"}) {
        viewer::ExportResult(viewertest::Solid(6, 4, 9, 9, 9), path(name), metadata);
        const std::vector<std::uint8_t> bytes = imaging::ReadWholeFile(viewer::ToFilePath(path(name)));
        const imaging::PictureMetadata read = imaging::ReadMetadata(bytes.data(), bytes.size());
        EXPECT_EQ(read.exif, metadata.exif) << name;
        EXPECT_EQ(read.icc, metadata.icc) << name;
        EXPECT_EQ(imaging::LoadImage(viewer::ToFilePath(path(name))).width, 6);
    }
    // Metadata is passed on purpose: a format that cannot hold it must still write the picture and
    // not throw.
    viewer::ExportResult(viewertest::Solid(6, 4, 9, 9, 9), path("result.bmp"), metadata);
    EXPECT_EQ(imaging::LoadImage(viewer::ToFilePath(path("result.bmp"))).width, 6);
}
