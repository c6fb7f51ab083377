/*
 * Round-trips generated pictures through the PNG, JPEG and BMP writers and the loader, and reads
 * header bytes directly where a round trip could not show which layout was chosen.
 * ExpectSamePixels judges the lossless trips and a tolerance of 3 levels the JPEG ones, while
 * ErrorOf turns a refusal into its message so that failures can be checked as text. The tests
 * share no state: those that write files do so in a ScratchFolder of their own, so they can run in
 * any order.
 */
#include "imaging/ImageBuffer.h"
#include "imaging/ImageCodecs.h"
#include "FormatWriters.h"
#include "TestPictures.h"

#include <gtest/gtest.h>
#include <png.h>

#include <functional>

using namespace imaging;
using namespace imaging::test;

namespace {

void ExpectSamePixels(const ImageBuffer& expected, const ImageBuffer& actual)
{
    // A failed ASSERT leaves only this helper, so the calling test goes on. The sizes come first
    // because equal pixel counts can hide different shapes, such as 4 x 6 and 6 x 4.
    ASSERT_EQ(expected.width, actual.width);
    ASSERT_EQ(expected.height, actual.height);
    EXPECT_TRUE(expected.pixels == actual.pixels);
}

// Returns the message of the ImageError that the action throws, or an empty string if it throws
// nothing, so comparing with "" tests that a call was refused. Other exception types pass through
// and fail the test.
std::string ErrorOf(const std::function<void()>& action)
{
    try {
        action();
    } catch (const ImageError& error) {
        return error.what();
    }
    return "";
}

} // namespace

TEST(ImageBuffer, NewBufferIsOpaqueBlackWithHalfCosine)
{
    const ImageBuffer image(3, 2);
    ASSERT_EQ(image.pixels.size(), 24u);
    EXPECT_EQ(image.filter, ResampleFilter::HalfCosine);
    EXPECT_FALSE(image.hasTransparency());
    EXPECT_EQ(At(image, 2, 1).a, 255);
    EXPECT_EQ(At(image, 2, 1).r, 0);
    // One zero dimension is enough to make a buffer empty.
    EXPECT_TRUE(ImageBuffer(0, 5).empty());
}

TEST(PngWriter, ChoosesAlphaOnlyWhenSomePixelIsNotOpaque)
{
    ScratchFolder folder;
    for (const std::uint8_t alpha : {std::uint8_t(255), std::uint8_t(128)}) {
        SCOPED_TRACE(int(alpha));
        ImageBuffer image = Pattern(37, 23);
        // A single pixel, at (3, 5), decides the layout: with 255 the picture stays opaque and
        // must be written as RGB, with 128 it needs RGBA.
        image.row(5)[4 * 3 + 3] = alpha;
        SaveImage(image, folder / "picture.png");
        const Bytes png = ReadBytes(folder / "picture.png");
        // FindPngChunk gives the offset of a chunk's length field. IHDR follows the 8-byte
        // signature; its data starts 8 bytes later, at 16, and after 4 bytes each of width and
        // height come the bit depth at 24 and the colour type at 25.
        ASSERT_EQ(FindPngChunk(png, "IHDR"), 8u);
        EXPECT_EQ(png[8 + 8 + 8], 8);                        // bit depth
        EXPECT_EQ(png[8 + 8 + 9], alpha == 255 ? 2 : 6);     // colour type
        ExpectSamePixels(image, LoadImage(folder / "picture.png"));
    }
}

TEST(PngWriter, LargePicturesAreWrittenInBandsThatJoinIntoOneStream)
{
    // Large enough for one band per core: shading, texture and flat parts, so every row filter
    // has rows it suits; a translucent corner for the RGBA layout.
    ImageBuffer image(700, 420);
    std::uint32_t noise = 12345;
    for (int y = 0; y < image.height; ++y)
        for (int x = 0; x < image.width; ++x) {
            // A fixed seed and wrapping 32-bit arithmetic give the same picture in every run. Only
            // the top bits are used: a shift by 29 adds 0 to 7, a shift by 30 adds 0 to 3.
            noise = noise * 1664525u + 1013904223u;
            std::uint8_t* p = image.row(y) + 4 * x;
            p[0] = std::uint8_t(x / 3 + y / 5);
            p[1] = y < 140 ? std::uint8_t(90) : std::uint8_t((x * y) / 7 + (noise >> 29));
            p[2] = std::uint8_t(((x / 20 + y / 20) % 2) * 200 + (noise >> 30));
            p[3] = x < 100 && y > 300 ? std::uint8_t(x * 2) : std::uint8_t(255);
        }
    ImageBuffer opaque = image;
    for (std::size_t i = 3; i < opaque.pixels.size(); i += 4)
        opaque.pixels[i] = 255;
    // libpng's own writer at its default settings (level 6, adaptive filters), for the size.
    const Bytes reference = MakePng(700, 420, PngLayout(PNG_COLOR_TYPE_RGB, 8), [&](int x, int y, int c) {
        // The comparisons are 0 or 1, so the sum picks out red, green or blue for channel 0, 1 or
        // 2.
        return unsigned(At(opaque, x, y).r * (c == 0) + At(opaque, x, y).g * (c == 1) + At(opaque, x, y).b * (c == 2));
    });

    for (const bool alpha : {false, true})
        for (const int level : {0, 1, 6}) {
            SCOPED_TRACE(std::string(alpha ? "RGBA" : "RGB") + " at level " + std::to_string(level));
            const Bytes png = EncodePng(alpha ? image : opaque, PngOptions{alpha, level});
            const std::size_t idat = FindPngChunk(png, "IDAT");
            ASSERT_NE(idat, std::string::npos);
            // The data starts 8 bytes after the chunk's offset, so this is the second byte of the
            // zlib header, whose top two bits hold the level class. Joined bands must still carry
            // the class of the level asked for: 0 for levels 0 and 1, 2 for level 6.
            EXPECT_EQ(png[idat + 9] >> 6, level < 2 ? 0 : level < 6 ? 1 : level == 6 ? 2 : 3);  // zlib FLEVEL
            // libpng checks every chunk's CRC and the stream's Adler-32 as it reads.
            ExpectSamePixels(alpha ? image : opaque, DecodeImage(png.data(), png.size(), "bands.png"));
            // Cutting the picture into bands may cost at most 3 % in size. Only this combination
            // matches the reference, which is RGB at level 6.
            if (!alpha && level == 6)
                EXPECT_LT(double(png.size()), reference.size() * 1.03);
        }
}

TEST(ExportWriters, PngIsLevelOneRgbOrRgbaWhenSomePixelIsTransparent)
{
    ScratchFolder folder;
    const ImageBuffer opaque = Pattern(64, 48, 255);
    const ImageBuffer clear = Pattern(64, 48, 100);
    SaveExportPng(opaque, folder / "opaque.png");
    SaveExportPng(clear, folder / "clear.png");
    const Bytes png = ReadBytes(folder / "opaque.png");
    EXPECT_EQ(png[16 + 8], 8);
    EXPECT_EQ(png[16 + 9], 2);
    EXPECT_EQ(png[16 + 12], 0);                              // not interlaced
    EXPECT_EQ(FindPngChunk(png, "tRNS"), std::string::npos);
    const std::size_t idat = FindPngChunk(png, "IDAT");
    ASSERT_NE(idat, std::string::npos);
    EXPECT_EQ(png[idat + 9] >> 6, 0);                        // zlib FLEVEL: fastest
    const ImageBuffer loaded = LoadImage(folder / "opaque.png");
    EXPECT_FALSE(loaded.hasTransparency());
    EXPECT_EQ(At(loaded, 10, 20).b, At(opaque, 10, 20).b);
    EXPECT_EQ(At(loaded, 10, 20).r, At(opaque, 10, 20).r);

    EXPECT_EQ(ReadBytes(folder / "clear.png")[16 + 9], 6);  // RGBA
    ExpectSamePixels(clear, LoadImage(folder / "clear.png"));
}

TEST(ExportWriters, JpegIsBaselineColourAtQuality90)
{
    ScratchFolder folder;
    // The alpha of 0 must have no effect: JPEG stores no transparency, and the colour has to come
    // back as it was, not blended or blackened.
    const ImageBuffer image = Flat(40, 24, 30, 140, 220, 0);
    SaveExportJpeg(image, folder / "export.jpg");
    const Bytes jpeg = ReadBytes(folder / "export.jpg");
    const std::size_t sof = FindJpegMarker(jpeg, 0xC0);
    ASSERT_NE(sof, std::string::npos) << "no baseline frame";
    EXPECT_EQ(FindJpegMarker(jpeg, 0xC2), std::string::npos);
    // From the marker: 2 bytes of marker, 2 of length, 1 of precision, 2 each of height and width,
    // then the component count at offset 9.
    EXPECT_EQ(jpeg[sof + 9], 3);                             // three components: colour
    // The first luminance table entries, in zigzag order, of the standard table scaled for 90.
    const std::size_t dqt = FindJpegMarker(jpeg, 0xDB);
    ASSERT_NE(dqt, std::string::npos);
    // Quality 90 scales the standard table to 20 %: the first entry, 16, becomes (16 x 20 + 50) /
    // 100 = 3 and the second, 11, becomes 2. The entries start 5 bytes after the marker, behind
    // its 2 bytes, the length and the table's identifier.
    const int expected[] = {3, 2, 2, 3, 2, 2, 3, 3};
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(jpeg[dqt + 5 + i], expected[i]) << i;
    const ImageBuffer loaded = LoadImage(folder / "export.jpg");
    EXPECT_FALSE(loaded.hasTransparency());
    EXPECT_NEAR(At(loaded, 20, 12).r, 220, 3);
    EXPECT_NEAR(At(loaded, 20, 12).g, 140, 3);
    EXPECT_NEAR(At(loaded, 20, 12).b, 30, 3);
}

TEST(Loader, RecognisesTheFormatByContentNotByName)
{
    ScratchFolder folder;
    const ImageBuffer image = Pattern(16, 16);
    SaveImage(image, folder / "a.png");
    std::filesystem::rename(folder / "a.png", folder / "engine-output.ngg");
    ExpectSamePixels(image, LoadImage(folder / "engine-output.ngg"));

    SaveImage(Flat(16, 16, 0, 0, 250), folder / "b.jpg");
    // Now the name is a known one but wrong: a loader that chose its decoder by extension would
    // hand JPEG data to the PNG reader.
    std::filesystem::rename(folder / "b.jpg", folder / "misnamed.png");
    EXPECT_NEAR(At(LoadImage(folder / "misnamed.png"), 8, 8).r, 250, 3);
}

TEST(Loader, ErrorsNameTheFileAndTheReason)
{
    ScratchFolder folder;
    const std::string missing = ErrorOf([&] { LoadImage(folder / "missing.png"); });
    EXPECT_NE(missing.find("missing.png"), std::string::npos) << missing;
    EXPECT_NE(missing.find("No such file"), std::string::npos) << missing;

    WriteBytes(folder / "text.png", Bytes{'h', 'e', 'l', 'l', 'o', '\n'});
    EXPECT_NE(ErrorOf([&] { LoadImage(folder / "text.png"); }).find("text.png"), std::string::npos);
    WriteBytes(folder / "empty.jpg", Bytes{});
    EXPECT_NE(ErrorOf([&] { LoadImage(folder / "empty.jpg"); }).find("empty"), std::string::npos);
    // An empty path and, below, a folder must be refused with a message too, not read as an empty
    // file.
    EXPECT_NE(ErrorOf([&] { LoadImage(""); }), "");
    EXPECT_NE(ErrorOf([&] { LoadImage(folder.path()); }), "");
}

TEST(Writers, NonAsciiNamesSaveAndLoad)
{
    ScratchFolder folder;
    const ImageBuffer image = Pattern(9, 7, 200);
    for (const char* name : {"zdjęcie ćma 写真.png", "zdjęcie ćma 写真.bmp"}) {
        SaveImage(image, folder / name);
        ExpectSamePixels(image, LoadImage(folder / name));
    }
}

TEST(Writers, FailedWriteNamesTheFileAndLeavesNoPartialFile)
{
    ScratchFolder folder;
    // A missing parent folder is an error and is not created; the entry count at the end would
    // show it.
    const std::string noFolder = ErrorOf([&] { SaveImage(Pattern(4, 4), folder / "absent" / "x.png"); });
    EXPECT_NE(noFolder.find("x.png"), std::string::npos) << noFolder;

    // A folder in the way of the final rename: the write fails after the data went to disk.
    std::filesystem::create_directory(folder / "taken.png");
    const std::string blocked = ErrorOf([&] { SaveImage(Pattern(4, 4), folder / "taken.png"); });
    EXPECT_NE(blocked.find("taken.png"), std::string::npos) << blocked;
    const std::string unknown = ErrorOf([&] { SaveImage(Pattern(4, 4), folder / "x.gif"); });
    EXPECT_NE(unknown.find("x.gif"), std::string::npos) << unknown;
    int entries = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder.path()))
        ++entries;
    // The one entry allowed is the folder taken.png itself, so none of the three failed saves may
    // leave anything behind.
    EXPECT_EQ(entries, 1) << "a temporary file was left behind";
    EXPECT_TRUE(std::filesystem::is_directory(folder / "taken.png"));
}

TEST(Writers, SaveReplacesAnExistingFile)
{
    ScratchFolder folder;
    // The second picture is smaller in both directions, so reading back the old file would show at
    // once.
    SaveImage(Pattern(30, 30), folder / "same.png");
    SaveImage(Flat(5, 6, 1, 2, 3), folder / "same.png");
    const ImageBuffer loaded = LoadImage(folder / "same.png");
    EXPECT_EQ(loaded.width, 5);
    EXPECT_EQ(loaded.height, 6);
}
