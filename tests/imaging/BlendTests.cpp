#include "imaging/ImageBuffer.h"
#include "TestPictures.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace imaging;
using namespace imaging::test;

TEST(LinearBlend, OpaquePicturesMixWithExactRounding)
{
    // Every pair of channel values, result R (target) and enlargement E (drawn).
    ImageBuffer drawn(256, 256), base(256, 256);
    for (int y = 0; y < 256; ++y)
        for (int x = 0; x < 256; ++x) {
            drawn.row(y)[x * 4] = std::uint8_t(x);
            base.row(y)[x * 4] = std::uint8_t(y);
        }
    for (const int o : {0, 1, 127, 128, 200, 254, 255}) {
        ImageBuffer result = base;
        DrawLinearBlend(result, drawn, 0, 0, std::uint8_t(o));
        int wrong = 0;
        for (int y = 0; y < 256; ++y)
            for (int x = 0; x < 256; ++x) {
                const long expected = std::lround(y * (255.0 - o) / 255.0 + x * o / 255.0);
                wrong += At(result, x, y).b != expected || At(result, x, y).a != 255;
            }
        EXPECT_EQ(wrong, 0) << "opacity " << o;
    }
    // The soft blend's weights: 128/255 of the result, 127/255 of the enlargement.
    ImageBuffer r = Flat(1, 1, 200, 0, 255), e = Flat(1, 1, 100, 255, 0);
    DrawLinearBlend(r, e, 0, 0, 127);
    EXPECT_EQ(At(r, 0, 0).b, 150);    // 200 x 128/255 + 100 x 127/255 = 150.2
    EXPECT_EQ(At(r, 0, 0).g, 127);
    EXPECT_EQ(At(r, 0, 0).r, 128);
}

TEST(LinearBlend, ClipsToTheTargetAtAnyPosition)
{
    ImageBuffer target = Flat(5, 5, 0, 0, 0);
    DrawLinearBlend(target, Flat(4, 4, 255, 255, 255), -2, 3, 255);
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 5; ++x)
            EXPECT_EQ(At(target, x, y).b, (x < 2 && y >= 3) ? 255 : 0) << x << "," << y;
    DrawLinearBlend(target, Flat(4, 4, 9, 9, 9), 5, 0, 255);
    DrawLinearBlend(target, Flat(4, 4, 9, 9, 9), -4, -4, 255);
    EXPECT_EQ(At(target, 4, 0).b, 0);
    EXPECT_EQ(At(target, 0, 0).b, 0);
}

TEST(LinearBlend, OverCompositionWithTransparency)
{
    // A transparent drawn pixel changes nothing.
    ImageBuffer target = Flat(1, 1, 10, 20, 30, 40);
    DrawLinearBlend(target, Flat(1, 1, 200, 200, 200, 0), 0, 0, 255);
    EXPECT_EQ(At(target, 0, 0).b, 10);
    EXPECT_EQ(At(target, 0, 0).a, 40);

    // Onto a transparent target: the drawn colour, with its alpha scaled by the opacity.
    ImageBuffer empty = Flat(1, 1, 0, 0, 0, 0);
    DrawLinearBlend(empty, Flat(1, 1, 50, 100, 150, 200), 0, 0, 127);
    EXPECT_EQ(At(empty, 0, 0).b, 50);
    EXPECT_EQ(At(empty, 0, 0).r, 150);
    EXPECT_EQ(At(empty, 0, 0).a, 100);     // 200 x 127/255 = 99.6

    // Half-covered opaque target: alpha stays opaque, colour mixes by the scaled alpha.
    ImageBuffer opaque = Flat(1, 1, 0, 0, 0);
    DrawLinearBlend(opaque, Flat(1, 1, 255, 255, 255, 128), 0, 0, 255);
    EXPECT_EQ(At(opaque, 0, 0).b, 128);
    EXPECT_EQ(At(opaque, 0, 0).a, 255);
}
