// What a picture looks like, on the sample pictures the program ships with and on made-up
// pictures whose cues are known.
#include <gtest/gtest.h>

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
                                           Sample{"cat.png", PictureKind::Photograph},
                                           Sample{"coffee.jpg", PictureKind::Photograph},
                                           Sample{"rocket.jpg", PictureKind::Photograph},
                                           Sample{"drawing.png", PictureKind::Drawing},
                                           Sample{"text.png", PictureKind::Text}));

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

TEST(PictureKind, AnEmptyPictureIsAPhotograph)
{
    EXPECT_EQ(imaging::GuessPictureKind(imaging::ImageBuffer{}).kind, PictureKind::Photograph);
}

} // namespace
