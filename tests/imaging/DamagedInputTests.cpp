// Every decoder meets truncated and bit-flipped versions of valid fixtures and must answer with
// an ImageError or a consistent picture: never a crash, a hang or a stray exception type. Under
// the sanitizer build this also catches out-of-bounds reads and undefined behaviour.

#include "FormatWriters.h"
#include "ImageBuffer.h"
#include "ImageCodecs.h"
#include "TestPictures.h"

#include <gtest/gtest.h>
#include <png.h>
#include <tiffio.h>
#include <webp/encode.h>

#include <random>

using namespace imaging;
using namespace imaging::test;

namespace {

unsigned Sample(int x, int y, int c)
{
    return unsigned(x * 29 + y * 7 + c * 61 + (x * y) % 13) & 255;
}

unsigned Sample16(int x, int y, int c)
{
    return (unsigned(x) * 4099u + unsigned(y) * 911u + unsigned(c) * 20011u) & 0xFFFF;
}

Bytes WebP(const ImageBuffer& image, bool lossless)
{
    std::uint8_t* out = nullptr;
    const std::size_t size = lossless ? WebPEncodeLosslessBGRA(image.pixels.data(), image.width, image.height, image.width * 4, &out)
                                      : WebPEncodeBGRA(image.pixels.data(), image.width, image.height, image.width * 4, 80, &out);
    Bytes bytes(out, out + size);
    WebPFree(out);
    return bytes;
}

struct Fixture {
    std::string name;
    Bytes bytes;
};

std::vector<Fixture> Fixtures()
{
    const ImageBuffer picture = Pattern(21, 14, 255);
    ImageBuffer translucent = picture;
    for (std::size_t i = 3; i < translucent.pixels.size(); i += 28)
        translucent.pixels[i] = 90;
    PngLayout palette(PNG_COLOR_TYPE_PALETTE, 2);
    palette.palette = {1, 2, 3, 40, 50, 60, 200, 100, 0, 9, 9, 9};
    palette.paletteAlpha = {0, 128};
    TiffLayout paletteTiff(1, 8, PHOTOMETRIC_PALETTE);
    paletteTiff.colourMap.assign(3 * 256, 0x4000);
    paletteTiff.compression = COMPRESSION_PACKBITS;
    TiffLayout lzwTiles(4, 16, PHOTOMETRIC_RGB, true);
    lzwTiles.compression = COMPRESSION_LZW;
    TiffLayout rawPlanes(3, 8, PHOTOMETRIC_RGB, false, true);
    rawPlanes.compression = COMPRESSION_NONE;
    const std::vector<std::uint8_t> gifPalette = {255, 0, 0, 0, 255, 0, 0, 0, 255, 255, 255, 255};
    std::vector<std::uint8_t> frame(21 * 14);
    for (std::size_t i = 0; i < frame.size(); ++i)
        frame[i] = std::uint8_t(i % 4);

    return {
        {"PNG RGB", EncodePng(picture, PngOptions{false, 6})},
        {"PNG RGBA", EncodePng(translucent, PngOptions{true, 9})},
        {"PNG 16-bit interlaced", MakePng(21, 14, PngLayout(PNG_COLOR_TYPE_RGB_ALPHA, 16, true), Sample16)},
        {"PNG palette", MakePng(21, 14, palette, [](int x, int y, int) { return unsigned(x + y) % 4; })},
        {"JPEG", EncodeJpeg(picture, 90)},
        {"JPEG grey", MakeGreyJpeg(21, 14, Sample)},
        {"JPEG with EXIF", WithExifOrientation(EncodeJpeg(picture, 75), 6, true)},
        {"JPEG CMYK", MakeAdobeCmykJpeg(17, 9, 10, 20, 30, 40)},
        {"WebP lossless", WebP(translucent, true)},
        {"WebP lossy", WebP(picture, false)},
        {"TIFF RGB strips", MakeTiff(21, 14, TiffLayout(3, 8, PHOTOMETRIC_RGB), Sample)},
        {"TIFF RGBA tiles 16-bit LZW", MakeTiff(21, 14, lzwTiles, Sample16)},
        {"TIFF planar uncompressed", MakeTiff(21, 14, rawPlanes, Sample)},
        {"TIFF palette", MakeTiff(21, 14, paletteTiff, Sample)},
        {"BMP 24", EncodeBmp(picture)},
        {"BMP 32", EncodeBmp(translucent)},
        {"GIF", MakeGif(21, 14, gifPalette, {frame, frame}, 2)},
        {"PSD", MakePsd(21, 14, 4, 8, Sample)},
        {"PSD 16-bit", MakePsd(21, 14, 3, 16, Sample16)},
        {"TGA RLE", MakeTga(21, 14, 32, false, true, Sample)},
        {"TGA raw", MakeTga(21, 14, 24, true, false, Sample)},
    };
}

// Decodes and checks that the outcome is one of the two allowed ones.
void Survives(const Bytes& bytes, const std::string& what)
{
    try {
        const ImageBuffer image = DecodeImage(bytes.data(), bytes.size(), "damaged");
        ASSERT_GT(image.width, 0) << what;
        ASSERT_GT(image.height, 0) << what;
        ASSERT_EQ(image.pixels.size(), std::size_t(image.width) * image.height * 4) << what;
    } catch (const ImageError& error) {
        ASSERT_NE(std::string(error.what()).find("damaged"), std::string::npos) << what;
    }
}

class DamagedInput : public ::testing::Test {
protected:
    // A damaged header may claim a picture of any size; keep what a decoder may allocate small.
    void SetUp() override
    {
        previousLimit_ = MaxDecodedPixels();
        SetMaxDecodedPixels(std::uint64_t(1) << 22);
    }
    void TearDown() override { SetMaxDecodedPixels(previousLimit_); }

private:
    std::uint64_t previousLimit_ = 0;
};

} // namespace

TEST_F(DamagedInput, EveryFixtureIsValidToBeginWith)
{
    for (const Fixture& fixture : Fixtures()) {
        const ImageBuffer image = DecodeImage(fixture.bytes.data(), fixture.bytes.size(), fixture.name);
        EXPECT_FALSE(image.empty()) << fixture.name;
    }
}

TEST_F(DamagedInput, TruncatedFilesGiveAnErrorOrAPicture)
{
    for (const Fixture& fixture : Fixtures()) {
        const std::size_t size = fixture.bytes.size();
        for (std::size_t length = 0; length < size; length += (length < 96 ? 1 : std::max<std::size_t>(1, size / 61))) {
            Survives(Bytes(fixture.bytes.begin(), fixture.bytes.begin() + std::ptrdiff_t(length)),
                     fixture.name + " cut to " + std::to_string(length));
            if (HasFatalFailure())
                return;
        }
    }
}

TEST_F(DamagedInput, FlippedBitsGiveAnErrorOrAPicture)
{
    std::mt19937 random(20240611);
    for (const Fixture& fixture : Fixtures()) {
        const std::size_t size = fixture.bytes.size();
        for (int trial = 0; trial < 300; ++trial) {
            Bytes damaged = fixture.bytes;
            const int flips = 1 + int(random() % 4);
            for (int f = 0; f < flips; ++f) {
                // Half the damage goes to the first 64 bytes, where the headers are.
                const std::size_t at = (random() % 2) ? random() % std::min<std::size_t>(64, size) : random() % size;
                switch (random() % 4) {
                case 0: damaged[at] = 0xFF; break;
                case 1: damaged[at] = 0x00; break;
                default: damaged[at] ^= std::uint8_t(1u << (random() % 8)); break;
                }
            }
            Survives(damaged, fixture.name + " damaged, trial " + std::to_string(trial));
            if (HasFatalFailure())
                return;
        }
    }
}
