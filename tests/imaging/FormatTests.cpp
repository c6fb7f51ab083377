// Every reader on fixtures whose exact pixels are known.

#include "imaging/ImageBuffer.h"
#include "imaging/ImageCodecs.h"
#include "FormatWriters.h"
#include "TestPictures.h"

#include <gtest/gtest.h>
#include <png.h>
#include <tiffio.h>
#include <webp/encode.h>

#include <cstdlib>

using namespace imaging;
using namespace imaging::test;

namespace {

// An ImageError is not caught here and so fails the calling test.
ImageBuffer Decode(const Bytes& bytes)
{
    return DecodeImage(bytes.data(), bytes.size(), "fixture");
}

// Compares every pixel with `expected`, allowing `tolerance` per channel; reports the first miss.
void ExpectPixels(const ImageBuffer& image, int width, int height, const std::function<Pixel(int, int)>& expected,
                  int tolerance = 0)
{
    // Wrong dimensions end the check before At could read outside the picture. This leaves only
    // the helper; the calling test continues.
    ASSERT_EQ(image.width, width);
    ASSERT_EQ(image.height, height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const Pixel got = At(image, x, y), want = expected(x, y);
            if (std::abs(got.b - want.b) > tolerance || std::abs(got.g - want.g) > tolerance ||
                std::abs(got.r - want.r) > tolerance || std::abs(got.a - want.a) > tolerance) {
                ADD_FAILURE() << "pixel " << x << "," << y << ": got BGRA " << got.b << " " << got.g << " " << got.r << " "
                              << got.a << ", expected " << want.b << " " << want.g << " " << want.r << " " << want.a;
                // One report is enough: a wrong channel order would otherwise print a failure for
                // every pixel.
                return;
            }
        }
}

// 8-bit samples of a small picture: R, G, B, A by channel.
unsigned Sample8(int x, int y, int c)
{
    // The alpha case holds only for x up to 127, as 128 + x must fit in 8 bits; the widest picture
    // here has 37 columns. Alpha never falls below 128, so colour survives being premultiplied and
    // divided back with little loss. At x = 2, y = 1 the samples are 29, 22, 27 and 255.
    switch (c) {
    case 0: return unsigned(x * 13 + y * 3) & 255;
    case 1: return unsigned(y * 17 + 5) & 255;
    case 2: return unsigned((x ^ y) * 9) & 255;
    default: return (x + y) % 3 == 0 ? 255u : 128u + unsigned(x);
    }
}

Pixel Expected8(int x, int y, bool alpha)
{
    // Samples are numbered R, G, B, A while Pixel lists B, G, R, A, so channels 2, 1, 0 are taken
    // in that order.
    return {int(Sample8(x, y, 2)), int(Sample8(x, y, 1)), int(Sample8(x, y, 0)), alpha ? int(Sample8(x, y, 3)) : 255};
}

// 16-bit samples that tell rounding from truncation: 0x80FF is 128.5 x 257 - 0.5 and must give 129.
unsigned Sample16(int x, int y, int c)
{
    // The large step between channels makes swapped channels show. Sums beyond 16 bits wrap
    // through the mask.
    return (unsigned(x) * 2311u + unsigned(y) * 977u + unsigned(c) * 0x80FFu) & 0xFFFF;
}

int Reduced(unsigned v)
{
    // Adding half the divisor rounds to the nearest level: 255 gives (65025 + 32767) / 65535 = 1,
    // where taking the high byte would give 0. The largest product, 65535 x 255, fits in 32 bits.
    return int((v * 255 + 32767) / 65535);
}

} // namespace

TEST(PngReader, SixteenBitGreyPaletteAndInterlacedLayouts)
{
    // The odd width leaves the last byte of a row partly filled in the 1-bit and 4-bit layouts,
    // which exercises the unpacking of row ends.
    const int w = 19, h = 13;
    {
        SCOPED_TRACE("RGBA, 16 bits");
        const Bytes png = MakePng(w, h, {PNG_COLOR_TYPE_RGB_ALPHA, 16}, Sample16);
        ExpectPixels(Decode(png), w, h, [](int x, int y) {
            return Pixel{Reduced(Sample16(x, y, 2)), Reduced(Sample16(x, y, 1)), Reduced(Sample16(x, y, 0)), Reduced(Sample16(x, y, 3))};
        });
    }
    {
        SCOPED_TRACE("grey, 16 bits, every value");
        // 256 x 256 pixels hold each of the 65536 possible samples once, so the reduction is
        // checked over its whole range.
        const Bytes png = MakePng(256, 256, {PNG_COLOR_TYPE_GRAY, 16}, [](int x, int y, int) { return unsigned(y * 256 + x); });
        ExpectPixels(Decode(png), 256, 256, [](int x, int y) {
            const int v = Reduced(unsigned(y * 256 + x));
            return Pixel{v, v, v, 255};
        });
    }
    {
        SCOPED_TRACE("grey + alpha, 8 bits, interlaced");
        // The file's second channel is alpha, so it takes the alpha formula, number 3, and not the
        // green one.
        const Bytes png = MakePng(w, h, {PNG_COLOR_TYPE_GRAY_ALPHA, 8, true}, [](int x, int y, int c) { return Sample8(x, y, c == 0 ? 0 : 3); });
        ExpectPixels(Decode(png), w, h, [](int x, int y) {
            const int v = int(Sample8(x, y, 0));
            return Pixel{v, v, v, int(Sample8(x, y, 3))};
        });
    }
    {
        SCOPED_TRACE("grey, 1 bit");
        const Bytes png = MakePng(w, h, {PNG_COLOR_TYPE_GRAY, 1}, [](int x, int y, int) { return unsigned(x + y) & 1; });
        ExpectPixels(Decode(png), w, h, [](int x, int y) {
            // One-bit samples must be stretched to the full range: 1 becomes 255, not 1.
            const int v = (x + y) & 1 ? 255 : 0;
            return Pixel{v, v, v, 255};
        });
    }
    {
        SCOPED_TRACE("palette, 4 bits, with transparency");
        PngLayout layout{PNG_COLOR_TYPE_PALETTE, 4};
        layout.palette = {255, 0, 0, 0, 255, 0, 0, 0, 255, 10, 20, 30};
        layout.paletteAlpha = {255, 128, 0};     // the fourth entry stays opaque
        const Bytes png = MakePng(w, h, layout, [](int x, int y, int) { return unsigned(x + 2 * y) % 4; });
        // The same entries as the palette above, turned from RGB to BGRA. With no tolerance, the
        // third entry must keep its blue even though its alpha is 0.
        const Pixel colours[] = {{0, 0, 255, 255}, {0, 255, 0, 128}, {255, 0, 0, 0}, {30, 20, 10, 255}};
        ExpectPixels(Decode(png), w, h, [&](int x, int y) { return colours[(x + 2 * y) % 4]; });
    }
}

TEST(TiffReader, CommonLayouts)
{
    const int w = 37, h = 21;     // not a multiple of the tile size
    struct Case {
        const char* name;
        TiffLayout layout;
    };
    // The layout's values are samples per pixel, bits, photometric type, then the flags for tiles
    // and for separate planes.
    const Case eightBit[] = {
        {"RGB strips", {3, 8, PHOTOMETRIC_RGB}},
        {"RGB tiles", {3, 8, PHOTOMETRIC_RGB, true}},
        {"RGB planar", {3, 8, PHOTOMETRIC_RGB, false, true}},
        {"RGBA tiles", {4, 8, PHOTOMETRIC_RGB, true}},
        {"RGBA planar strips", {4, 8, PHOTOMETRIC_RGB, false, true}},
    };
    for (const Case& c : eightBit) {
        SCOPED_TRACE(c.name);
        const bool alpha = c.layout.samplesPerPixel == 4;
        // Unassociated alpha passes through premultiplication and back: one level of slack.
        ExpectPixels(Decode(MakeTiff(w, h, c.layout, Sample8)), w, h, [&](int x, int y) { return Expected8(x, y, alpha); },
                     alpha ? 1 : 0);
    }
    {
        SCOPED_TRACE("RGB, 16 bits, tiles");
        // Without alpha nothing is premultiplied, so the result must match the rounded samples
        // exactly.
        ExpectPixels(Decode(MakeTiff(w, h, {3, 16, PHOTOMETRIC_RGB, true}, Sample16)), w, h, [](int x, int y) {
            return Pixel{Reduced(Sample16(x, y, 2)), Reduced(Sample16(x, y, 1)), Reduced(Sample16(x, y, 0)), 255};
        });
    }
    {
        SCOPED_TRACE("grey, 16 bits, every value");
        const Bytes tiff = MakeTiff(256, 256, {1, 16, PHOTOMETRIC_MINISBLACK}, [](int x, int y, int) { return unsigned(y * 256 + x); });
        ExpectPixels(Decode(tiff), 256, 256, [](int x, int y) {
            const int v = Reduced(unsigned(y * 256 + x));
            return Pixel{v, v, v, 255};
        });
    }
    {
        SCOPED_TRACE("grey, 8 bits, min-is-white");
        ExpectPixels(Decode(MakeTiff(w, h, {1, 8, PHOTOMETRIC_MINISWHITE}, Sample8)), w, h, [](int x, int y) {
            // In this layout 0 is white, so a stored sample of 5 must be read as 250.
            const int v = 255 - int(Sample8(x, y, 0));
            return Pixel{v, v, v, 255};
        });
    }
    {
        SCOPED_TRACE("grey + associated alpha");
        TiffLayout layout{2, 8, PHOTOMETRIC_MINISBLACK};
        layout.associatedAlpha = true;
        // Stored premultiplied: grey 100 at alpha 128 is stored as 50.
        const Bytes tiff = MakeTiff(w, h, layout, [](int x, int, int c) { return c == 0 ? (x % 2 ? 50u : 200u) : (x % 2 ? 128u : 255u); });
        // Dividing the alpha back out gives 50 x 255/128 = 99.6, hence 100 with one level of
        // slack. The opaque columns keep their 200.
        ExpectPixels(Decode(tiff), w, h, [](int x, int) { return x % 2 ? Pixel{100, 100, 100, 128} : Pixel{200, 200, 200, 255}; }, 1);
    }
    {
        SCOPED_TRACE("palette, 4 bits");
        TiffLayout layout{1, 4, PHOTOMETRIC_PALETTE};
        // The map holds 16 entries each of red, green and blue, one colour after another and not
        // in triples.
        layout.colourMap.assign(48, 0);
        for (int i = 0; i < 16; ++i) {
            // Multiplying by 17 spreads 0 to 15 over 0 to 255, and 257 widens that to 16 bits:
            // entry 3 is 51 x 257 = 13107, which reduces to exactly 51. Green runs the other way,
            // so swapped colours show.
            layout.colourMap[i] = std::uint16_t(i * 17 * 257);            // red
            layout.colourMap[16 + i] = std::uint16_t((15 - i) * 17 * 257); // green
            layout.colourMap[32 + i] = std::uint16_t(0x8000);              // blue: 128
        }
        const Bytes tiff = MakeTiff(w, h, layout, [](int x, int y, int) { return unsigned(x + y) % 16; });
        ExpectPixels(Decode(tiff), w, h, [](int x, int y) {
            const int i = (x + y) % 16;
            return Pixel{128, (15 - i) * 17, i * 17, 255};
        });
    }
}

TEST(TiffReader, TiffRouteRefusesOtherFormats)
{
    ScratchFolder folder;
    WriteBytes(folder / "a.tif", MakeTiff(5, 4, {3, 8, PHOTOMETRIC_RGB}, Sample8));
    // A real TIFF must pass first, or the refusal below would prove nothing.
    EXPECT_EQ(LoadTiffImage(folder / "a.tif").width, 5);
    SaveImage(Pattern(5, 4), folder / "b.png");
    // The name now claims TIFF while the content is PNG, so only a check of the content can refuse
    // it.
    std::filesystem::rename(folder / "b.png", folder / "b.tif");
    EXPECT_THROW(LoadTiffImage(folder / "b.tif"), ImageError);
}

TEST(JpegReader, GreyProgressiveAndAdobeCmyk)
{
    const Bytes progressive = MakeProgressiveJpeg(Flat(40, 24, 30, 140, 220));
    // Makes sure that the fixture really is progressive; a baseline file would pass the pixel
    // check just as well.
    ASSERT_NE(FindJpegMarker(progressive, 0xC2), std::string::npos);
    ExpectPixels(Decode(progressive), 40, 24, [](int, int) { return Pixel{30, 140, 220, 255}; }, 3);

    // The edge at x = 12 lies inside an 8 x 8 block, so compression ripples around it; that is why
    // the tolerance is 6 here and not 3.
    const Bytes grey = MakeGreyJpeg(24, 16, [](int x, int, int) { return x < 12 ? 40u : 220u; });
    ExpectPixels(Decode(grey), 24, 16, [](int x, int) {
        const int v = x < 12 ? 40 : 220;
        return Pixel{v, v, v, 255};
    }, 6);
    // Adobe stores CMYK inverted: 255 means no ink. Full cyan ink, no other ink: cyan.
    ExpectPixels(Decode(MakeAdobeCmykJpeg(16, 16, 0, 255, 255, 255)), 16, 16, [](int, int) { return Pixel{255, 255, 0, 255}; }, 3);
}

TEST(JpegReader, ExifOrientationTurnsThePictureUpright)
{
    // Stored picture 48 x 32 in quadrants: red top-left, green top-right, blue bottom-left,
    // white bottom-right.
    const Pixel red{0, 0, 255, 255}, green{0, 255, 0, 255}, blue{255, 0, 0, 255}, white{255, 255, 255, 255};
    // A new buffer is opaque, so only the three colour bytes are written below.
    ImageBuffer stored(48, 32);
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 48; ++x) {
            const Pixel p = y < 16 ? (x < 24 ? red : green) : (x < 24 ? blue : white);
            std::uint8_t* q = stored.row(y) + x * 4;
            q[0] = std::uint8_t(p.b);
            q[1] = std::uint8_t(p.g);
            q[2] = std::uint8_t(p.r);
        }
    const Bytes jpeg = EncodeJpeg(stored, 95);
    // Expected quadrants of the upright picture: top-left, top-right, bottom-left, bottom-right.
    struct Case {
        int orientation;
        // The colours show where each corner goes. Orientation 6 needs a quarter turn clockwise:
        // the stored bottom-left, blue, moves to the top left, and red moves from the top left to
        // the top right.
        Pixel tl, tr, bl, br;
    } cases[] = {
        {1, red, green, blue, white}, {2, green, red, white, blue}, {3, white, blue, green, red},
        {4, blue, white, red, green}, {5, red, blue, green, white}, {6, blue, red, white, green},
        {7, white, green, blue, red}, {8, green, white, red, blue},
    };
    // EXIF data may be in either byte order, so each orientation is tried both as MM and as II.
    for (const Case& c : cases)
        for (const bool bigEndian : {false, true}) {
            SCOPED_TRACE("orientation " + std::to_string(c.orientation) + (bigEndian ? " MM" : " II"));
            const ImageBuffer upright = Decode(WithExifOrientation(jpeg, c.orientation, bigEndian));
            // Orientations 5 to 8 swap rows and columns, so 48 x 32 becomes 32 x 48.
            const bool turned = c.orientation >= 5;
            ASSERT_EQ(upright.width, turned ? 32 : 48);
            ASSERT_EQ(upright.height, turned ? 48 : 32);
            const int w = upright.width, h = upright.height;
            // JPEG shifts colours slightly; 12 levels allow for that while the four colours differ
            // by 255 in at least one channel. Alpha is not compared.
            const auto near = [](Pixel a, Pixel b) {
                return std::abs(a.b - b.b) < 12 && std::abs(a.g - b.g) < 12 && std::abs(a.r - b.r) < 12;
            };
            // The samples lie in the middle of each quadrant, away from the edges where
            // compression mixes the colours.
            EXPECT_TRUE(near(At(upright, w / 4, h / 4), c.tl));
            EXPECT_TRUE(near(At(upright, 3 * w / 4, h / 4), c.tr));
            EXPECT_TRUE(near(At(upright, w / 4, 3 * h / 4), c.bl));
            EXPECT_TRUE(near(At(upright, 3 * w / 4, 3 * h / 4), c.br));
        }
}

TEST(LoadImageReduced, JpegAtTheSmallestScaleThatKeepsTheSizeAskedFor)
{
    // 400 x 240 in two halves, left red and right blue, so a wrong crop or a mirrored turn shows.
    ImageBuffer stored(400, 240);
    for (int y = 0; y < 240; ++y)
        for (int x = 0; x < 400; ++x) {
            // Green is left at the new buffer's 0, so red and blue alone tell the halves apart.
            std::uint8_t* p = stored.row(y) + 4 * x;
            p[0] = x < 200 ? 0 : 255;
            p[2] = x < 200 ? 255 : 0;
        }
    const Bytes jpeg = EncodeJpeg(stored, 95);
    ScratchFolder folder;
    WriteBytes(folder / "photo.jpg", jpeg);
    // The stored pixels are the same, but upright the picture is 240 x 400 with the red half on
    // top.
    WriteBytes(folder / "turned.jpg", WithExifOrientation(jpeg, 6, false));
    WriteBytes(folder / "photo.png", EncodePng(stored, PngOptions{}));

    struct Case {
        const char* file;
        // JPEG sizes come in eighths, and the smallest eighth that meets both minimums is
        // expected. For 150 x 200, 6/8 has only 180 rows, so 7/8 gives 350 x 210. For the turned
        // file, 60 x 100 upright means 100 x 60 as stored, which is 2/8; applied to the stored
        // sides without turning, it would need 4/8 and give 120 x 200.
        int minWidth, minHeight;
        int width, height;            // the whole picture, upright
        int decodedW, decodedH;
    } cases[] = {
        {"photo.jpg", 100, 60, 400, 240, 100, 60},     // 2/8
        {"photo.jpg", 101, 60, 400, 240, 150, 90},     // 3/8: 2/8 is a pixel short
        {"photo.jpg", 150, 200, 400, 240, 350, 210},   // 7/8 for the rows
        {"photo.jpg", 150, 220, 400, 240, 400, 240},   // only the full height keeps 220 rows
        {"turned.jpg", 60, 100, 240, 400, 60, 100},    // the minimum applies upright
        {"photo.png", 10, 10, 400, 240, 400, 240},     // other formats come whole
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.file) + " at least " + std::to_string(c.minWidth) + " x " + std::to_string(c.minHeight));
        const ReducedPicture picture = LoadImageReduced(folder / c.file, c.minWidth, c.minHeight);
        // The full size is reported beside the reduced image, so a caller still learns how large
        // the picture in the file is.
        EXPECT_EQ(picture.width, c.width);
        EXPECT_EQ(picture.height, c.height);
        ASSERT_EQ(picture.image.width, c.decodedW);
        ASSERT_EQ(picture.image.height, c.decodedH);
        const int w = picture.image.width, h = picture.image.height;
        // Upright, red is on the left, or on top for the picture turned a quarter clockwise.
        const Pixel first = std::string(c.file) == "turned.jpg" ? At(picture.image, w / 2, h / 8) : At(picture.image, w / 8, h / 2);
        // The samples at one eighth and seven eighths stay clear of the seam, where reduction and
        // compression blend red into blue.
        const Pixel second = std::string(c.file) == "turned.jpg" ? At(picture.image, w / 2, 7 * h / 8) : At(picture.image, 7 * w / 8, h / 2);
        EXPECT_GT(first.r, 200);
        EXPECT_LT(first.b, 60);
        EXPECT_GT(second.b, 200);
        EXPECT_LT(second.r, 60);
    }

    // A damaged file fails as it fails LoadImage, naming the file.
    Bytes cut(jpeg.begin(), jpeg.begin() + 200);
    // With only 200 bytes left an error is expected, not a partial picture with its damage noted.
    WriteBytes(folder / "cut.jpg", cut);
    try {
        LoadImageReduced(folder / "cut.jpg", 100, 60);
        // FAIL also returns from the test, so the missing-file check below is then skipped.
        FAIL() << "a cut JPEG decoded";
    } catch (const ImageError& error) {
        EXPECT_NE(std::string(error.what()).find("cut.jpg"), std::string::npos) << error.what();
    }
    EXPECT_THROW(LoadImageReduced(folder / "missing.jpg", 100, 60), ImageError);
}

TEST(WebPReader, LosslessWithAlphaAndLossy)
{
    const ImageBuffer source = Pattern(23, 17, 255);
    ImageBuffer translucent = source;
    // One visible but translucent pixel, at (5, 3), is enough to show whether alpha is stored and
    // read back.
    translucent.row(3)[4 * 5 + 3] = 40;
    std::uint8_t* encoded = nullptr;
    const std::size_t size = WebPEncodeLosslessBGRA(translucent.pixels.data(), 23, 17, 23 * 4, &encoded);
    ASSERT_GT(size, 0u);
    // The bytes are copied before the encoder's buffer is freed; the same pointer then takes the
    // lossy output.
    const ImageBuffer lossless = Decode(Bytes(encoded, encoded + size));
    WebPFree(encoded);
    ASSERT_EQ(lossless.width, 23);
    // Lossless WebP may drop the colour of invisible pixels, never of visible ones.
    EXPECT_TRUE(lossless.pixels == translucent.pixels);

    const ImageBuffer flat = Flat(32, 32, 30, 90, 200);
    const std::size_t lossySize = WebPEncodeBGRA(flat.pixels.data(), 32, 32, 32 * 4, 90, &encoded);
    ASSERT_GT(lossySize, 0u);
    const ImageBuffer lossy = Decode(Bytes(encoded, encoded + lossySize));
    WebPFree(encoded);
    // Lossy coding may move a flat colour a little, so 4 levels are allowed; alpha must still come
    // out near 255.
    ExpectPixels(lossy, 32, 32, [](int, int) { return Pixel{30, 90, 200, 255}; }, 4);
}

TEST(GifReader, FirstFrameWithItsTransparency)
{
    const std::vector<std::uint8_t> palette = {255, 0, 0, 0, 255, 0, 0, 0, 255, 255, 255, 255};
    // The second frame is green all over, so a reader that returned it, or drew it over the first,
    // would lose the red and blue pixels.
    std::vector<std::uint8_t> first(6 * 5), second(6 * 5, 1);
    for (int i = 0; i < 30; ++i)
        first[i] = std::uint8_t(i % 4);
    // The last argument makes index 3 transparent, which is why the expected colours below list
    // only the first three entries.
    const ImageBuffer image = Decode(MakeGif(6, 5, palette, {first, second}, 3));
    const Pixel colours[] = {{0, 0, 255, 255}, {0, 255, 0, 255}, {255, 0, 0, 255}};
    ExpectPixels(image, 6, 5, [&](int x, int y) {
        const int i = (y * 6 + x) % 4;
        if (i != 3)
            return colours[i];
        // The decoded pixel serves as its own expectation with alpha set to 0, so just the alpha
        // is compared.
        Pixel clear = At(image, x, y);     // any colour, but no alpha
        clear.a = 0;
        return clear;
    });
}

TEST(PsdReader, CompositeInEveryLayout)
{
    for (const bool rle : {false, true}) {
        SCOPED_TRACE(rle ? "PackBits" : "raw");
        ExpectPixels(Decode(MakePsd(11, 7, 3, 8, Sample8, rle)), 11, 7, [](int x, int y) { return Expected8(x, y, false); });
        // Extra channels beyond transparency are ignored.
        const auto opaque16 = [](int x, int y, int c) { return c == 3 ? 0xFFFFu : Sample16(x, y, c); };
        // Five channels are three colours, a transparency channel and one to ignore. The
        // transparency is 0xFFFF throughout, so the white matte has no share in the stored colours
        // and they must come back unchanged.
        ExpectPixels(Decode(MakePsd(11, 7, 5, 16, opaque16, rle)), 11, 7, [](int x, int y) {
            return Pixel{Reduced(Sample16(x, y, 2)), Reduced(Sample16(x, y, 1)), Reduced(Sample16(x, y, 0)), 255};
        });
        // The number after the compression flag is the colour mode: 1 gives grey here, and 2
        // further down gives indexed colour with a palette.
        ExpectPixels(Decode(MakePsd(11, 7, 1, 8, Sample8, rle, 1)), 11, 7, [](int x, int y) {
            const int v = int(Sample8(x, y, 0));
            return Pixel{v, v, v, 255};
        });
        // A PSD palette holds 256 reds, then 256 greens, then 256 blues. Reading it as RGB
        // triples, as in the GIF and PNG palettes above, would give wrong colours.
        std::vector<std::uint8_t> palette(768);
        for (int i = 0; i < 256; ++i) {
            palette[i] = std::uint8_t(i);
            palette[256 + i] = std::uint8_t(255 - i);
            palette[512 + i] = 7;
        }
        ExpectPixels(Decode(MakePsd(11, 7, 1, 8, Sample8, rle, 2, palette)), 11, 7, [](int x, int y) {
            const int i = int(Sample8(x, y, 0));
            return Pixel{7, 255 - i, i, 255};
        });
    }
}

TEST(PsdReader, TransparencyLosesItsWhiteMatte)
{
    // Colour 100 at alpha 128 is stored matted: 100 x 128/255 + 255 x 127/255 = 177. The second
    // pixel's stored value is impossible for its alpha and must still give a colour in range.
    const auto sample = [](int x, int, int c) -> unsigned {
        // The columns are the three cases: x = 0 has a proper matted value, x = 1 a colour of 0
        // that alpha 128 cannot produce over white, and x = 2 no alpha at all.
        if (c == 3)
            return x == 2 ? 0u : 128u;
        return x == 0 ? 177u : 0u;
    };
    const ImageBuffer image = Decode(MakePsd(3, 1, 4, 8, sample));
    // Taking the matte out gives 255 - (255 - 177) x 255/128 = 99.6, so 100.
    EXPECT_EQ(At(image, 0, 0).r, 100);
    EXPECT_EQ(At(image, 0, 0).a, 128);
    // The same sum for a stored 0 gives about -253, which must be held at 0 and not wrap round to
    // some other level.
    EXPECT_EQ(At(image, 1, 0).g, 0);
    EXPECT_EQ(At(image, 1, 0).a, 128);
    // Alpha 0 leaves nothing to divide by. The pixel has no defined colour, so its alpha alone is
    // checked.
    EXPECT_EQ(At(image, 2, 0).a, 0);
}

TEST(TgaReader, BothRowOrdersRawAndRunLength)
{
    for (const bool topDown : {false, true})
        for (const bool rle : {false, true})
            for (const int bits : {24, 32}) {
                SCOPED_TRACE(std::string(topDown ? "top-down" : "bottom-up") + (rle ? ", RLE, " : ", raw, ") + std::to_string(bits));
                const ImageBuffer image = Decode(MakeTga(9, 6, bits, topDown, rle, Sample8));
                // Green depends on the row alone, so a picture returned upside down fails at its
                // first pixel. The 24-bit files carry no alpha and must come back opaque.
                ExpectPixels(image, 9, 6, [&](int x, int y) { return Expected8(x, y, bits == 32); });
            }
}

TEST(BmpWriter, BitCountFollowsTransparencyAndRowsReadBack)
{
    ScratchFolder folder;
    const ImageBuffer opaque = Pattern(13, 5);     // 13 x 3 bytes: rows need padding
    ImageBuffer translucent = opaque;
    // A single clear pixel, at (0, 4), must switch the whole file to 32 bits.
    translucent.row(4)[3] = 0;
    SaveExportBmp(opaque, folder / "opaque.bmp");
    SaveImage(translucent, folder / "translucent.bmp");
    const Bytes a = ReadBytes(folder / "opaque.bmp"), b = ReadBytes(folder / "translucent.bmp");
    // The bit count is at byte 28: 14 bytes of file header, then 14 into the information header.
    EXPECT_EQ(a[28], 24);
    EXPECT_EQ(b[28], 32);
    // Rows are filled up to a multiple of 4 bytes: 13 x 3 = 39 becomes 40, so five rows and 54
    // bytes of headers make 254.
    EXPECT_EQ(a.size(), 54u + 5 * 40);
    EXPECT_TRUE(LoadImage(folder / "opaque.bmp").pixels == opaque.pixels);
    // The comparison covers every byte, so the colour under the clear pixel has to survive as
    // well.
    EXPECT_TRUE(LoadImage(folder / "translucent.bmp").pixels == translucent.pixels);
}
