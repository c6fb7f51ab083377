// Every decoder meets truncated and bit-flipped versions of valid fixtures and must answer with
// an ImageError or a consistent picture: never a crash, a hang or a stray exception type. Under
// the sanitizer build this also catches out-of-bounds reads and undefined behaviour.

#include "imaging/ImageBuffer.h"
#include "imaging/ImageCodecs.h"
#include "FormatWriters.h"
#include "TestPictures.h"

#include <gtest/gtest.h>

#include <random>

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
