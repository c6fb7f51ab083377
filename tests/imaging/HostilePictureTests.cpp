// Tiny files that declare huge pictures: each decoder checks the declared size
// against what its data can hold before it allocates the picture, and takes memory as the rows
// arrive, so a damaged file is refused without the gigabytes its header asks for. The real picture
// limit is in force here (not the small one of the damage tests): these are the cases it lets in.

#include "imaging/ImageBuffer.h"
#include "imaging/ImageCodecs.h"
#include "FormatWriters.h"
#include "TestPictures.h"

#include <gtest/gtest.h>
#include <webp/encode.h>
#include <zlib.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string>

#include <sys/mount.h>
#include <unistd.h>

using namespace imaging;
using namespace imaging::test;

namespace {

// The peak of this process's resident memory since the last call, in bytes (Linux).
class PeakMemory {
public:
    PeakMemory()
    {
        std::ofstream("/proc/self/clear_refs") << "5";
        start_ = Read("VmRSS:");
    }
    // How far above the start the peak went.
    std::uint64_t Growth() const
    {
        const std::uint64_t peak = Read("VmHWM:");
        return peak > start_ ? peak - start_ : 0;
    }

private:
    static std::uint64_t Read(const std::string& field)
    {
        std::ifstream status("/proc/self/status");
        std::string line;
        while (std::getline(status, line))
            if (line.rfind(field, 0) == 0)
                return std::stoull(line.substr(field.size())) * 1024;
        return 0;
    }
    std::uint64_t start_ = 0;
};

constexpr std::uint64_t kMegabyte = 1 << 20;

// Decodes and returns the error text; fails the test when a picture comes back.
std::string RefusalOf(const Bytes& bytes)
{
    try {
        const ImageBuffer image = DecodeImage(bytes.data(), bytes.size(), "hostile");
        ADD_FAILURE() << "decoded a picture of " << image.width << " x " << image.height;
    } catch (const ImageError& error) {
        return error.what();
    }
    return {};
}

void PutBig32(Bytes& bytes, std::size_t at, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        bytes[at + i] = std::uint8_t(value >> (24 - 8 * i));
}

void PutLittle16(Bytes& bytes, std::size_t at, std::uint32_t value)
{
    bytes[at] = std::uint8_t(value);
    bytes[at + 1] = std::uint8_t(value >> 8);
}

void PutLittle32(Bytes& bytes, std::size_t at, std::uint32_t value)
{
    PutLittle16(bytes, at, value & 0xFFFF);
    PutLittle16(bytes, at + 2, value >> 16);
}

void AppendPngChunk(Bytes& png, const char* type, const Bytes& data)
{
    const std::size_t at = png.size();
    png.resize(at + 4);
    PutBig32(png, at, std::uint32_t(data.size()));
    png.insert(png.end(), type, type + 4);
    png.insert(png.end(), data.begin(), data.end());
    const uLong crc = crc32(crc32(0, nullptr, 0), png.data() + at + 4, uInt(4 + data.size()));
    png.resize(png.size() + 4);
    PutBig32(png, png.size() - 4, std::uint32_t(crc));
}

Bytes PngHeader(std::uint32_t width, std::uint32_t height, std::uint8_t depth, std::uint8_t colourType)
{
    Bytes png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    Bytes ihdr(13, 0);
    PutBig32(ihdr, 0, width);
    PutBig32(ihdr, 4, height);
    ihdr[8] = depth;
    ihdr[9] = colourType;
    AppendPngChunk(png, "IHDR", ihdr);
    return png;
}

// Rows (each with its filter byte) deflated as hard as deflate goes.
Bytes Deflated(const Bytes& raw)
{
    uLongf size = compressBound(uLong(raw.size()));
    Bytes deflated(size);
    if (compress2(deflated.data(), &size, raw.data(), uLong(raw.size()), 9) != Z_OK)
        throw std::runtime_error("cannot deflate a fixture");
    deflated.resize(size);
    return deflated;
}

// A 1-bit grey PNG whose one IDAT holds the given deflated data.
Bytes GreyPng(std::uint32_t width, std::uint32_t height, const Bytes& idat)
{
    Bytes png = PngHeader(width, height, 1, 0);
    AppendPngChunk(png, "IDAT", idat);
    AppendPngChunk(png, "IEND", {});
    return png;
}

// The 69-byte PNG: a header for 32768 x 32768, an empty IDAT, the end.
Bytes HeaderOnlyPng()
{
    Bytes png = PngHeader(32768, 32768, 8, 6);
    AppendPngChunk(png, "IDAT", {});
    AppendPngChunk(png, "IEND", {});
    return png;
}

void ExpectRefusedCheaply(const Bytes& bytes, const std::string& what)
{
    PeakMemory memory;
    const std::string error = RefusalOf(bytes);
    EXPECT_NE(error.find("too short for a picture of"), std::string::npos) << what << ": " << error;
    EXPECT_LT(memory.Growth(), 64 * kMegabyte) << what;
}

} // namespace

TEST(HostilePictures, APngHeaderAloneAsksForNothing)
{
    const Bytes png = HeaderOnlyPng();
    EXPECT_LE(png.size(), 69u);
    ExpectRefusedCheaply(png, "PNG");
    const std::string error = RefusalOf(png);
    EXPECT_NE(error.find("32768 x 32768"), std::string::npos) << error;
}

TEST(HostilePictures, AFortyBytePsdAsksForNothing)
{
    // Header, empty colour table, resources and layers, then run-length coding and nothing more.
    Bytes psd = {'8', 'B', 'P', 'S', 0, 1, 0, 0, 0, 0, 0, 0, 0, 3};
    psd.resize(26, 0);
    PutBig32(psd, 14, 16384);  // height
    PutBig32(psd, 18, 32768);  // width
    psd[23] = 8;               // bits
    psd[25] = 3;               // RGB
    psd.resize(40, 0);
    psd[39] = 1;               // PackBits
    ASSERT_EQ(psd.size(), 40u);
    ExpectRefusedCheaply(psd, "PSD");

    Bytes raw = psd;
    raw[39] = 0;
    ExpectRefusedCheaply(raw, "raw PSD");
}

TEST(HostilePictures, BmpTgaAndGifHeadersAskForNothing)
{
    Bytes bmp(54, 0);
    bmp[0] = 'B';
    bmp[1] = 'M';
    PutLittle32(bmp, 2, 54);
    PutLittle32(bmp, 10, 54);
    PutLittle32(bmp, 14, 40);
    PutLittle32(bmp, 18, 16384);
    PutLittle32(bmp, 22, 16384);
    PutLittle16(bmp, 26, 1);
    PutLittle16(bmp, 28, 24);
    ExpectRefusedCheaply(bmp, "BMP");
    // Found by the fuzzer: stb_image reads a compression value that is negative as a signed
    // number as plain rows too, and spent minutes reading zeros past the end for them.
    PutLittle32(bmp, 30, 0x98000003u);
    ExpectRefusedCheaply(bmp, "BMP with a negative compression");

    for (const std::uint8_t type : {2, 10}) {
        Bytes tga(18 + 8, 0);
        tga[2] = type;
        PutLittle16(tga, 12, 16384);
        PutLittle16(tga, 14, 16384);
        tga[16] = 32;
        tga[17] = 0x28;
        ExpectRefusedCheaply(tga, "TGA type " + std::to_string(type));
        // Found by the fuzzer: a header cut short, which stb_image completes with zeros.
        tga.resize(17);
        ExpectRefusedCheaply(tga, "TGA type " + std::to_string(type) + " without its last header byte");
    }

    // A screen of 16384 x 16384 with a frame of one pixel.
    Bytes gif = {'G', 'I', 'F', '8', '9', 'a', 0, 0, 0, 0, 0x80, 0, 0, 0, 0, 0, 255, 255, 255};
    PutLittle16(gif, 6, 16384);
    PutLittle16(gif, 8, 16384);
    const Bytes frame = {0x2C, 0, 0, 0, 0, 1, 0, 1, 0, 0, 2, 2, 0x44, 0x01, 0, 0x3B};
    gif.insert(gif.end(), frame.begin(), frame.end());
    ExpectRefusedCheaply(gif, "GIF");
}

TEST(HostilePictures, JpegTiffAndWebPHeadersAskForNothing)
{
    // Small valid files whose declared size is then made huge.
    Bytes jpeg = MakeGreyJpeg(16, 16, [](int x, int y, int) { return unsigned(x * 9 + y); });
    const std::size_t sof = FindJpegMarker(jpeg, 0xC0);
    ASSERT_NE(sof, std::string::npos);
    jpeg[sof + 5] = 0x40;  // height 16384
    jpeg[sof + 6] = 0x00;
    jpeg[sof + 7] = 0x40;  // width 16384
    jpeg[sof + 8] = 0x00;
    ExpectRefusedCheaply(jpeg, "JPEG");

    TiffLayout layout(3, 8, 2);
    layout.compression = 1;  // none
    Bytes tiff = MakeTiff(8, 6, layout, [](int x, int y, int c) { return unsigned(x + y + c); });
    // Width and length in the first directory.
    const std::uint32_t directory = tiff[4] | tiff[5] << 8 | tiff[6] << 16 | std::uint32_t(tiff[7]) << 24;
    const unsigned entries = tiff[directory] | tiff[directory + 1] << 8;
    for (unsigned i = 0; i < entries; ++i) {
        const std::size_t entry = directory + 2 + 12 * i;
        const unsigned tag = tiff[entry] | tiff[entry + 1] << 8;
        const unsigned type = tiff[entry + 2] | tiff[entry + 3] << 8;
        if (tag == 256 || tag == 257) {
            if (type == 3)
                PutLittle16(tiff, entry + 8, 16384);
            else
                PutLittle32(tiff, entry + 8, 16384);
        }
    }
    ExpectRefusedCheaply(tiff, "TIFF");

    const ImageBuffer small = Pattern(16, 16);
    std::uint8_t* encoded = nullptr;
    const std::size_t size = WebPEncodeBGRA(small.pixels.data(), 16, 16, 16 * 4, 80, &encoded);
    ASSERT_GT(size, 30u);
    Bytes webp(encoded, encoded + size);
    WebPFree(encoded);
    ASSERT_EQ(std::memcmp(webp.data() + 12, "VP8 ", 4), 0);
    // The frame's size after its tag and start code: 14 bits each.
    PutLittle16(webp, 26, 16383);
    PutLittle16(webp, 28, 16383);
    ExpectRefusedCheaply(webp, "WebP");
}

// Comments and padding count for nothing: what a decoder may allocate is bounded by the data
// that fills the picture (a JPEG's scans, a GIF's first frame), whatever the file's length.
TEST(HostilePictures, PaddedFilesAreRefusedByTheirPictureData)
{
    for (const Fixture& bomb : PaddedBombs()) {
        const auto start = std::chrono::steady_clock::now();
        ExpectRefusedCheaply(bomb.bytes, bomb.name);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        std::printf("%s of %zu KB refused in %.3f s\n", bomb.name.c_str(), bomb.bytes.size() >> 10, seconds);
    }
}

// A picture whose data is real but whose decoding needs more memory than there is is refused
// before anything of its size is allocated, with the figures. A progressive JPEG is held whole as
// coefficients while it is read, beside the picture itself.
TEST(HostilePictures, APictureBeyondTheMemoryIsRefusedWithTheFigures)
{
    const Bytes sequential = EncodeJpeg(Pattern(2048, 2048), 90);
    const Bytes progressive = MakeProgressiveJpeg(Pattern(2048, 2048));
    const std::uint64_t previous = DecodeMemoryLimit();
    SetDecodeMemoryLimit(std::uint64_t(20) << 20);
    // 16 MB of picture fits.
    EXPECT_EQ(DecodeImage(sequential.data(), sequential.size(), "sequential").width, 2048);
    // 16 MB of picture and 12 MB of coefficients do not.
    PeakMemory memory;
    const std::string error = RefusalOf(progressive);
    SetDecodeMemoryLimit(previous);
    EXPECT_NE(error.find("2048 x 2048 pixels needs 28 MB of memory"), std::string::npos) << error;
    EXPECT_NE(error.find("has 20 MB"), std::string::npos) << error;
    EXPECT_LT(memory.Growth(), 8 * kMegabyte);
    EXPECT_EQ(DecodeImage(progressive.data(), progressive.size(), "progressive").width, 2048);
}

// Found by the fuzzer: a palette TIFF without RowsPerStrip (one strip of 2^32 - 1 rows by the
// default) made the band of rows read at a time wrap round to 0, and the decoder loop for ever.
TEST(HostilePictures, ATiffWithoutRowsPerStripIsReadInOneBand)
{
    TiffLayout layout(1, 8, 3);  // palette
    layout.compression = 32773;  // PackBits
    layout.colourMap.resize(3 * 256);
    for (std::size_t i = 0; i < layout.colourMap.size(); ++i)
        layout.colourMap[i] = std::uint16_t(i * 257);
    Bytes tiff = MakeTiff(21, 3, layout, [](int x, int, int) { return unsigned(x); });
    // The strip holds the whole picture once RowsPerStrip is gone: write one strip of 3 rows.
    const std::uint32_t directory = tiff[4] | tiff[5] << 8 | tiff[6] << 16 | std::uint32_t(tiff[7]) << 24;
    const unsigned entries = tiff[directory] | tiff[directory + 1] << 8;
    bool renamed = false;
    for (unsigned i = 0; i < entries; ++i) {
        const std::size_t entry = directory + 2 + 12 * i;
        if ((tiff[entry] | tiff[entry + 1] << 8) == 278) {
            PutLittle16(tiff, entry, 418);  // a tag nobody reads
            renamed = true;
        }
    }
    ASSERT_TRUE(renamed);
    try {
        const ImageBuffer image = DecodeImage(tiff.data(), tiff.size(), "no rows per strip");
        EXPECT_EQ(image.width, 21);
    } catch (const ImageError&) {
        // Refusing it is as good; hanging is not.
    }
}

// A file that passes the check but whose data ends early takes memory for the rows it reached,
// not for the whole picture.
TEST(HostilePictures, MemoryIsTakenAsTheRowsArrive)
{
    const std::uint32_t width = 8192, height = 16384;  // 1-bit grey: 512 MB as BGRA
    const std::size_t rowBytes = width / 8;
    std::mt19937 random(17);
    std::vector<Bytes> rows(8, Bytes(rowBytes));
    for (Bytes& row : rows)
        for (std::uint8_t& byte : row)
            byte = std::uint8_t(random());
    Bytes raw;
    raw.reserve((rowBytes + 1) * height);
    for (std::uint32_t y = 0; y < height; ++y) {
        raw.push_back(0);
        const Bytes& row = rows[random() % rows.size()];
        raw.insert(raw.end(), row.begin(), row.end());
    }
    const Bytes deflated = Deflated(raw);
    const Bytes whole = GreyPng(width, height, deflated);
    {
        const ImageBuffer image = DecodeImage(whole.data(), whole.size(), "whole");
        ASSERT_EQ(image.width, int(width));
    }

    const Bytes cut =
        GreyPng(width, height, Bytes(deflated.begin(), deflated.begin() + std::ptrdiff_t(deflated.size() / 5)));
    PeakMemory memory;
    const std::string error = RefusalOf(cut);
    // Refused by the decoder where the data ends, not by the check of the declared size.
    EXPECT_NE(error.find("hostile"), std::string::npos) << error;
    EXPECT_EQ(error.find("too short for a picture"), std::string::npos) << error;
    EXPECT_LT(memory.Growth(), 256 * kMegabyte);
}

// Legitimate pictures at their formats' extreme compression still open.
TEST(HostilePictures, PicturesThatReallyHoldTheirPixelsStillOpen)
{
    // 1-bit grey, all black, deflated as hard as deflate goes.
    const std::uint32_t width = 4096, height = 2048;
    const Bytes png = GreyPng(width, height, Deflated(Bytes((width / 8 + 1) * height, 0)));
    const ImageBuffer image = DecodeImage(png.data(), png.size(), "black");
    EXPECT_EQ(image.width, int(width));
    EXPECT_EQ(image.height, int(height));

    const Bytes psd = MakePsd(300, 200, 3, 8, [](int, int, int) { return 7u; }, true);
    EXPECT_EQ(DecodeImage(psd.data(), psd.size(), "flat psd").width, 300);
    const Bytes tga = MakeTga(300, 200, 32, true, true, [](int, int, int) { return 9u; });
    EXPECT_EQ(DecodeImage(tga.data(), tga.size(), "flat tga").width, 300);
    const Bytes gif = MakeGif(300, 200, {0, 0, 0, 255, 255, 255}, {std::vector<std::uint8_t>(300 * 200, 1)}, -1);
    EXPECT_EQ(DecodeImage(gif.data(), gif.size(), "flat gif").width, 300);
    const Bytes jpeg = MakeGreyJpeg(512, 512, [](int, int, int) { return 128u; });
    EXPECT_EQ(DecodeImage(jpeg.data(), jpeg.size(), "flat jpeg").width, 512);
}

// A full disk is named as such, with its folder, and nothing is left there.
TEST(HostilePictures, AFullDiskIsNamedAndLeavesNothing)
{
    ScratchFolder folder;
    const std::string options = "size=" + std::to_string(1 << 20);
    if (::mount("tmpfs", folder.path().c_str(), "tmpfs", 0, options.c_str()) != 0)
        GTEST_SKIP() << "cannot mount a small file system here";
    const auto file = folder / "out.bmp";
    try {
        SaveImage(Pattern(1000, 1000), file);
        ADD_FAILURE() << "wrote 3 MB to a disk of 1 MB";
    } catch (const ImageError& error) {
        const std::string text = error.what();
        EXPECT_NE(text.find("disk is full"), std::string::npos) << text;
        EXPECT_NE(text.find("\"" + folder.path().string() + "\""), std::string::npos) << text;
    }
    EXPECT_TRUE(std::filesystem::is_empty(folder.path()));
    ::umount2(folder.path().c_str(), MNT_DETACH);
}
