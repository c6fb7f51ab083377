// Every decoder meets truncated and bit-flipped versions of valid fixtures and must answer with
// an ImageError or a consistent picture: never a crash, a hang or a stray exception type. Under
// the sanitizer build this also catches out-of-bounds reads and undefined behaviour.

#include "imaging/ImageBuffer.h"
#include "imaging/ImageCodecs.h"
#include "FormatWriters.h"
#include "TestPictures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include <zlib.h>

using namespace imaging;
using namespace imaging::test;

namespace {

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
    for (const Fixture& fixture : DamageFixtures()) {
        const ImageBuffer image = DecodeImage(fixture.bytes.data(), fixture.bytes.size(), fixture.name);
        EXPECT_FALSE(image.empty()) << fixture.name;
    }
}

TEST_F(DamagedInput, TruncatedFilesGiveAnErrorOrAPicture)
{
    for (const Fixture& fixture : DamageFixtures()) {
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
    for (const Fixture& fixture : DamageFixtures()) {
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

namespace {

Bytes Cut(const Bytes& bytes, std::size_t length)
{
    return Bytes(bytes.begin(), bytes.begin() + std::ptrdiff_t(std::min(length, bytes.size())));
}

// The offset of the n-th (0 = first) start-of-scan marker of a JPEG.
std::size_t NthScan(const Bytes& jpeg, int n)
{
    for (std::size_t at = 2; at + 1 < jpeg.size(); ++at)
        if (jpeg[at] == 0xFF && jpeg[at + 1] == 0xDA && n-- == 0)
            return at;
    return jpeg.size();
}

void PutChunk(Bytes& png, std::size_t at, const char* type, const Bytes& data)
{
    Bytes chunk = {std::uint8_t(data.size() >> 24), std::uint8_t(data.size() >> 16), std::uint8_t(data.size() >> 8),
                   std::uint8_t(data.size())};
    chunk.insert(chunk.end(), type, type + 4);
    chunk.insert(chunk.end(), data.begin(), data.end());
    const uLong crc = crc32(crc32(0, nullptr, 0), chunk.data() + 4, uInt(4 + data.size()));
    for (int i = 0; i < 4; ++i)
        chunk.push_back(std::uint8_t(crc >> (24 - 8 * i)));
    png.insert(png.begin() + std::ptrdiff_t(at), chunk.begin(), chunk.end());
}

// A PNG whose zlib checksum of the picture data is wrong, the chunks' CRCs right. With the
// checksum in a last IDAT chunk of its own (as writers that cut the data into chunks of a fixed
// size often leave it), libpng has given every row before it finds it, and reports it as a
// benign error; inside the chunk that ends the rows, it is an error.
Bytes WithWrongDataChecksum(const Bytes& png, bool chunkOfItsOwn)
{
    const std::size_t idat = FindPngChunk(png, "IDAT");
    const std::size_t length = std::size_t(png[idat] << 24 | png[idat + 1] << 16 | png[idat + 2] << 8 | png[idat + 3]);
    Bytes data(png.begin() + std::ptrdiff_t(idat + 8), png.begin() + std::ptrdiff_t(idat + 8 + length));
    data.back() ^= 0x5A;
    Bytes out(png.begin(), png.begin() + std::ptrdiff_t(idat));
    const Bytes rest(png.begin() + std::ptrdiff_t(idat + 12 + length), png.end());
    if (chunkOfItsOwn) {
        PutChunk(out, out.size(), "IDAT", Bytes(data.begin(), data.end() - 4));
        PutChunk(out, out.size(), "IDAT", Bytes(data.end() - 4, data.end()));
    } else {
        PutChunk(out, out.size(), "IDAT", data);
    }
    out.insert(out.end(), rest.begin(), rest.end());
    return out;
}

} // namespace

// A file cut short or with corrupt picture data is never given as whole: the decoder either
// refuses it or gives what it could read with the damage named. A file that lacks only its end
// marker has lost nothing and is not called damaged.
TEST(DamagedPictures, WhatIsMissingIsReportedWithThePicture)
{
    const ImageBuffer picture = Pattern(160, 120);
    const Bytes jpeg = EncodeJpeg(picture, 92);
    const Bytes progressive = MakeProgressiveJpeg(picture);
    const Bytes gif = MakeGif(160, 120, {0, 0, 0, 255, 255, 255, 255, 0, 0, 0, 0, 255},
                              {std::vector<std::uint8_t>(160 * 120, 2)}, -1);
    const Bytes png = EncodePng(picture, PngOptions{false, 6});
    enum Outcome { Whole, Damaged, Refused };
    struct Case {
        const char* name;
        Bytes bytes;
        Outcome outcome;
        const char* says = "";
    };
    const Case cases[] = {
        {"JPEG cut at 40 %", Cut(jpeg, jpeg.size() * 4 / 10), Damaged, "the file ends after"},
        {"JPEG without its end marker", Cut(jpeg, jpeg.size() - 2), Whole},
        {"JPEG with its scan data overwritten by a marker", [&] {
             Bytes broken = jpeg;
             const std::size_t at = NthScan(broken, 0) + 200;
             broken[at] = 0xFF;
             broken[at + 1] = 0xD3;  // a restart marker out of turn
             return broken;
         }(), Damaged, "damaged"},
        {"progressive JPEG cut between its scans", Cut(progressive, NthScan(progressive, 4)), Damaged,
         "the file ends before the picture is complete"},
        {"progressive JPEG without its end marker", Cut(progressive, progressive.size() - 2), Whole},
        {"GIF cut in its picture data", Cut(gif, gif.size() / 2), Damaged, "the file ends before the picture is complete"},
        {"GIF whole", gif, Whole},
        {"PNG with a wrong checksum of its data", WithWrongDataChecksum(png, true), Damaged,
         "the picture data is damaged (IDAT: incorrect data check)"},
        {"PNG with a wrong checksum in its last rows' chunk", WithWrongDataChecksum(png, false), Refused},
        {"PNG cut short", Cut(png, png.size() / 2), Refused},
    };
    for (const Case& c : cases) {
        try {
            const ImageBuffer image = DecodeImage(c.bytes.data(), c.bytes.size(), c.name);
            EXPECT_NE(c.outcome, Refused) << c.name;
            EXPECT_EQ(image.width, 160) << c.name;
            if (c.outcome == Whole) {
                EXPECT_EQ(image.damage, "") << c.name;
            } else {
                EXPECT_NE(image.damage.find(c.says), std::string::npos) << c.name << ": " << image.damage;
            }
        } catch (const ImageError& error) {
            EXPECT_EQ(c.outcome, Refused) << c.name << ": " << error.what();
        }
    }
}
