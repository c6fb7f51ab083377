// What a picture looks like, on the sample pictures the program ships with and on made-up
// pictures whose cues are known.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>

#include "imaging/ImageBuffer.h"
#include "imaging/PictureKind.h"

namespace {

using imaging::PictureKind;

struct Sample {
    const char* file;
    PictureKind kind;
};

class SamplePictureKind : public ::testing::TestWithParam<Sample> {};

// As opened, and shrunk by 2 as a picture to be enlarged often is.
TEST_P(SamplePictureKind, IsGuessedAsOpenedAndShrunk)
{
    const imaging::ImageBuffer picture = imaging::LoadImage(std::string(VANTREL_TEST_IMAGES) + "/" + GetParam().file);
    EXPECT_EQ(imaging::GuessPictureKind(picture).kind, GetParam().kind);
    const imaging::ImageBuffer half = imaging::ShrinkByBox(picture, 2, 2);
    EXPECT_EQ(imaging::GuessPictureKind(half).kind, GetParam().kind);
}

INSTANTIATE_TEST_SUITE_P(Samples, SamplePictureKind,
                         ::testing::Values(Sample{"astronaut.jpg", PictureKind::Photograph},
                                           Sample{"camera.png", PictureKind::Photograph},
                                           Sample{"cat.png", PictureKind::Photograph},
                                           Sample{"coffee.jpg", PictureKind::Photograph},
                                           Sample{"rocket.jpg", PictureKind::Photograph},
                                           Sample{"drawing.png", PictureKind::Drawing},
                                           Sample{"text.png", PictureKind::Text}),
                         [](const ::testing::TestParamInfo<Sample>& info) {
                             std::string name = info.param.file;
                             std::replace(name.begin(), name.end(), '.', '_');
                             return name;
                         });

// A sprite on a transparent background is seen as it is shown, over white, whatever colour the
// transparent pixels carry.
TEST(PictureKind, TransparentPixelsAreSeenOverWhite)
{
    imaging::ImageBuffer overWhite, transparent;
    for (imaging::ImageBuffer* p : {&overWhite, &transparent}) {
        p->width = 96;
        p->height = 64;
        p->pixels.assign(std::size_t(96) * 64 * 4, 0);
    }
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 96; ++x) {
            const bool sprite = (x - 48) * (x - 48) + (y - 32) * (y - 32) < 400;
            const std::uint8_t shade = std::uint8_t(40 + x);
            std::uint8_t* w = overWhite.row(y) + 4 * x;
            std::uint8_t* t = transparent.row(y) + 4 * x;
            w[0] = w[1] = w[2] = sprite ? shade : 255;
            w[3] = 255;
            t[0] = t[1] = t[2] = sprite ? shade : 0;
            t[3] = sprite ? 255 : 0;
        }
    EXPECT_EQ(imaging::MeasurePictureCues(transparent), imaging::MeasurePictureCues(overWhite));
    EXPECT_GT(imaging::MeasurePictureCues(transparent)[0], 0.5f);  // mostly flat, as shown
}

imaging::ImageBuffer Grey(int width, int height, int (*shade)(int x, int y))
{
    imaging::ImageBuffer picture(width, height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            std::uint8_t* p = picture.row(y) + 4 * x;
            p[0] = p[1] = p[2] = std::uint8_t(std::clamp(shade(x, y), 0, 255));
        }
    return picture;
}

// How a picture changes where it is not flat: ramps and clean edges are larger than a pixel and
// keep their steps when the picture is halved, grain loses them; curvature is nil on a ramp and
// large on grain. The same holds on the windows of a picture too large to be read whole.
TEST(PictureKind, RampsEdgesAndGrainAreToldApart)
{
    constexpr int kRamp = 10, kFlatBlocks = 11, kCurvatureMedian = 13;
    const auto ramp = [](int x, int y) { return (x + y) % 200; };
    const auto edges = [](int x, int y) { return ((x / 48 + y / 48) % 2) * 200; };
    const auto grain = [](int x, int y) {
        std::uint32_t h = std::uint32_t(x) * 73856093u ^ std::uint32_t(y) * 19349663u;
        h = (h ^ (h >> 13)) * 0x5bd1e995u;
        return 120 + int((h ^ (h >> 15)) % 24);
    };
    for (const int side : {256, 1100}) {
        SCOPED_TRACE(side);
        const imaging::PictureCues r = imaging::MeasurePictureCues(Grey(side, side, ramp));
        const imaging::PictureCues e = imaging::MeasurePictureCues(Grey(side, side, edges));
        const imaging::PictureCues g = imaging::MeasurePictureCues(Grey(side, side, grain));
        EXPECT_GT(r[kRamp], 0.9f);
        EXPECT_GT(e[kRamp], 0.9f);
        EXPECT_LT(g[kRamp], 0.4f);
        EXPECT_GT(e[kFlatBlocks], 0.5f);
        EXPECT_EQ(r[kFlatBlocks], 0.0f);
        EXPECT_LT(r[kCurvatureMedian], g[kCurvatureMedian]);
    }
}

TEST(PictureKind, AnEmptyPictureIsAPhotograph)
{
    EXPECT_EQ(imaging::GuessPictureKind(imaging::ImageBuffer{}).kind, PictureKind::Photograph);
}

} // namespace
