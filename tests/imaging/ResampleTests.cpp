/*
 * Checks picture scaling by comparing results with values worked out by hand, with a plain
 * recomputation in the test, or with a second route through the scaler that must agree. Sources
 * are synthetic pictures, 4 bytes a pixel in the order blue, green, red, alpha. Resample takes its
 * filter from the source picture's own field, so the tests set that field before the call.
 * Resample then serves as the reference for the banded, view and row-by-row routes, which makes
 * the tests of its own values the ones to trust first when several fail together.
 */
#include "imaging/ImageBuffer.h"
#include "imaging/Resample.h"
#include "TestPictures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <stdexcept>
#include <vector>

using namespace imaging;
using namespace imaging::test;

namespace {

// A filter missing from this list escapes the flat-colour and transparency tests, which loop over
// it.
const ResampleFilter AllFilters[] = {
    ResampleFilter::Box,      ResampleFilter::Linear,   ResampleFilter::HalfCosine, ResampleFilter::Cosine,
    ResampleFilter::Bicubic,  ResampleFilter::Mitchell, ResampleFilter::Spline,     ResampleFilter::Lanczos2,
    ResampleFilter::Lanczos3, ResampleFilter::Lanczos4, ResampleFilter::BestQuality,
};

struct SizeCase {
    int fromW, fromH, toW, toH;
};
// Mixes reductions, enlargements, a different ratio on each axis (17 x 9 to 23 x 31), a collapse
// to one pixel, and a case where only the width changes (7 x 5 to 70 x 5).
const SizeCase Sizes[] = {
    {101, 75, 25, 18}, {101, 75, 50, 37}, {33, 21, 66, 42}, {40, 30, 160, 120}, {17, 9, 23, 31}, {64, 48, 1, 1}, {7, 5, 70, 5},
};

} // namespace

// The box covers -0.5 but not 0.5, so a sample exactly between two pixels belongs to one of them
// and is not counted twice. Several values can be cross-checked by summing the weights at whole
// steps: Mitchell gives 8/9 + 2 * 1/18 = 1, the spline 2/3 + 2 * 1/6 = 1, and Bicubic halfway
// between pixels 2 * 0.5625 - 2 * 0.0625 = 1. HalfCosine is the mean of Linear and Cosine: at
// 0.25, (0.75 + 0.8536) / 2 = 0.8018.
TEST(Kernels, ValuesAtKnownPoints)
{
    const double pi = 3.14159265358979323846;
    struct Case {
        ResampleFilter filter;
        double x, expected;
    } cases[] = {
        {ResampleFilter::Box, 0.49, 1.0},          {ResampleFilter::Box, 0.5, 0.0},
        {ResampleFilter::Box, -0.5, 1.0},          {ResampleFilter::Linear, 0.25, 0.75},
        {ResampleFilter::Linear, 1.0, 0.0},        {ResampleFilter::Cosine, 0.5, 0.5},
        {ResampleFilter::Cosine, 0.25, (1 + std::cos(pi / 4)) / 2},
        {ResampleFilter::HalfCosine, 0.0, 1.0},    {ResampleFilter::HalfCosine, 0.5, 0.5},
        {ResampleFilter::HalfCosine, 0.25, (0.75 + (1 + std::cos(pi / 4)) / 2) / 2},
        {ResampleFilter::Bicubic, 0.0, 1.0},       {ResampleFilter::Bicubic, 0.5, 0.5625},
        {ResampleFilter::Bicubic, 1.5, -0.0625},   {ResampleFilter::Bicubic, 1.0, 0.0},
        {ResampleFilter::Mitchell, 0.0, 8.0 / 9},  {ResampleFilter::Mitchell, 1.0, 1.0 / 18},
        {ResampleFilter::Mitchell, -1.0, 1.0 / 18}, {ResampleFilter::Mitchell, 2.0, 0.0},
        {ResampleFilter::Spline, 0.0, 2.0 / 3},    {ResampleFilter::Spline, 1.0, 1.0 / 6},
        {ResampleFilter::Lanczos2, 0.0, 1.0},      {ResampleFilter::Lanczos2, 1.0, 0.0},
        {ResampleFilter::Lanczos2, 0.5, (2 / pi) * (std::sin(pi / 4) / (pi / 4))},
        {ResampleFilter::Lanczos2, 2.0, 0.0},      {ResampleFilter::Lanczos2, 2.5, 0.0},
        {ResampleFilter::Lanczos3, 1.5, (-2 / (3 * pi)) * (2 / pi)},
        {ResampleFilter::Lanczos4, 2.5, (1 / (2.5 * pi)) * (std::sin(0.625 * pi) / (0.625 * pi))},
        {ResampleFilter::Lanczos4, 4.0, 0.0},
    };
    // The tolerance is needed because the sine of a multiple of pi is not exactly 0 in floating
    // point, so the Lanczos zeros may come out as tiny remainders.
    for (const Case& c : cases)
        EXPECT_NEAR(KernelValue(c.filter, c.x), c.expected, 1e-9) << int(c.filter) << " at " << c.x;
    EXPECT_EQ(KernelRadius(ResampleFilter::Lanczos2), 2.0);
    EXPECT_EQ(KernelRadius(ResampleFilter::Mitchell), 2.0);
    EXPECT_EQ(KernelRadius(ResampleFilter::Lanczos4), 4.0);
}

TEST(Resample, SizesCopiesAndEmptyBuffers)
{
    ImageBuffer source = Pattern(101, 75);
    source.filter = ResampleFilter::Mitchell;
    const ImageBuffer small = Resample(source, 101 / 4, 75 / 4);
    EXPECT_EQ(small.width, 25);
    EXPECT_EQ(small.height, 18);
    EXPECT_EQ(small.pixels.size(), 25u * 18 * 4);
    EXPECT_EQ(small.filter, ResampleFilter::Mitchell);

    // Mitchell weighs a pixel 8/9 and its neighbours 1/18 even at its own centre, so running the
    // filter at an unchanged size would blur. Byte equality holds only if the picture is passed
    // through unfiltered.
    const ImageBuffer same = Resample(source, 101, 75);
    EXPECT_TRUE(same.pixels == source.pixels);

    // One zero side is enough for an empty result. An empty source is different: the requested
    // size is still delivered, 4 * 3 * 4 = 48 bytes.
    EXPECT_TRUE(Resample(source, 0, 10).empty());
    EXPECT_TRUE(Resample(source, 10, 0).empty());
    EXPECT_TRUE(Resample(source, 0, 0).pixels.empty());
    const ImageBuffer fromNothing = Resample(ImageBuffer(), 4, 3);
    EXPECT_EQ(fromNothing.width, 4);
    EXPECT_EQ(fromNothing.pixels.size(), 48u);
}

// A flat picture survives only if the weights of every output pixel sum to 1, also at the borders
// where part of the kernel falls outside. The 255 channel sits at the top of the range, and alpha
// 77 catches early rounding: 12 weighted by 77/255 is 3.6, and if that were stored as 4, dividing
// back would give 13.
TEST(Resample, FlatColourStaysFlatThroughEveryFilter)
{
    for (const ResampleFilter filter : AllFilters)
        for (const SizeCase& size : Sizes)
            for (const std::uint8_t alpha : {std::uint8_t(255), std::uint8_t(77)}) {
                ImageBuffer flat = Flat(size.fromW, size.fromH, 12, 200, 255, alpha);
                flat.filter = filter;
                const ImageBuffer out = Resample(flat, size.toW, size.toH);
                ASSERT_EQ(out.width, size.toW);
                ASSERT_EQ(out.height, size.toH);
                // Wrong pixels are counted and reported once, so a broken filter gives one message
                // per size and not one per pixel.
                int wrong = 0;
                for (int y = 0; y < out.height; ++y)
                    for (int x = 0; x < out.width; ++x) {
                        const Pixel p = At(out, x, y);
                        wrong += p.b != 12 || p.g != 200 || p.r != 255 || p.a != alpha;
                    }
                EXPECT_EQ(wrong, 0) << "filter " << int(filter) << ", " << size.fromW << "x" << size.fromH << " to "
                                    << size.toW << "x" << size.toH << ", alpha " << int(alpha);
            }
}

// Colour has to be weighted by alpha before it is summed, then divided by the summed alpha. The
// red pixels then weigh 0, and the output pixels on the seam become translucent blue and not
// purple.
TEST(Resample, TransparentColourNeverBleeds)
{
    // Left half: fully transparent but red; right half: opaque blue.
    ImageBuffer picture(24, 10);
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 24; ++x) {
            std::uint8_t* p = picture.row(y) + x * 4;
            const bool left = x < 12;
            p[0] = left ? 0 : 255;
            p[2] = left ? 255 : 0;
            p[3] = left ? 0 : 255;
        }
    for (const ResampleFilter filter : AllFilters)
        for (const SizeCase& size : {SizeCase{24, 10, 96, 40}, SizeCase{24, 10, 7, 3}, SizeCase{24, 10, 17, 10}}) {
            picture.filter = filter;
            const ImageBuffer out = Resample(picture, size.toW, size.toH);
            int bled = 0, partial = 0;
            for (int y = 0; y < out.height; ++y)
                for (int x = 0; x < out.width; ++x) {
                    const Pixel p = At(out, x, y);
                    // With alpha 0 there is no colour to recover, so those pixels are left out of
                    // the count.
                    if (p.a > 0)
                        bled += p.r != 0 || p.b != 255;
                    partial += p.a > 0 && p.a < 255;
                }
            EXPECT_EQ(bled, 0) << "filter " << int(filter) << " to " << size.toW << "x" << size.toH;
            // When enlarging 4 times, the box picks a single source pixel for each output pixel,
            // so its edge stays hard. At 7 or 17 columns an output pixel straddles column 12 and
            // must mix: at 17, pixel 8 covers source columns 11.3 to 12.7.
            if (filter != ResampleFilter::Box || size.toW < 24) {
                EXPECT_GT(partial, 0) << "the edge should be soft, filter " << int(filter);
            }
        }
}

// Output centres map to (x + 0.5) * 2 / 4 - 0.5, that is -0.25, 0.25, 0.75 and 1.25. The inner two
// give 255 * 0.25 = 63.75 and 255 * 0.75 = 191.25, rounded to 64 and 191; the outer two lie beyond
// the last pixel centres and take the end values.
TEST(Resample, KnownValuesOfALinearEnlargement)
{
    ImageBuffer ramp = Flat(2, 1, 0, 0, 0);
    ramp.row(0)[4] = 255;
    ramp.filter = ResampleFilter::Linear;
    const ImageBuffer out = Resample(ramp, 4, 1);
    const int expected[] = {0, 64, 191, 255};
    for (int x = 0; x < 4; ++x)
        EXPECT_EQ(At(out, x, 0).b, expected[x]) << x;
}

TEST(Resample, ShrinkingWidensTheKernelSoEveryPixelCounts)
{
    // A single bright pixel anywhere in a row of 16 must show in the 4-pixel result: a kernel
    // of radius 2 that was not widened would step over most positions.
    for (const ResampleFilter filter : {ResampleFilter::Mitchell, ResampleFilter::Lanczos2, ResampleFilter::Box,
                                        ResampleFilter::HalfCosine}) {
        for (int position = 0; position < 16; ++position) {
            ImageBuffer row = Flat(16, 1, 0, 0, 0);
            row.row(0)[position * 4 + 1] = 255;
            row.filter = filter;
            const ImageBuffer out = Resample(row, 4, 1);
            int total = 0;
            for (int x = 0; x < 4; ++x)
                total += At(out, x, 0).g;
            // Reducing by 4 spreads a pixel's 255 so that the outputs sum to about 255 / 4 = 64.
            // The bound of 40 leaves room for rounding and for uneven weights near the ends.
            EXPECT_GE(total, 40) << "filter " << int(filter) << ", pixel " << position;
        }
    }
    // Box reduction by a whole factor is the plain average.
    ImageBuffer checker = Flat(4, 4, 0, 0, 0);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x)
            checker.row(y)[x * 4] = (x + y) % 2 ? 200 : 100;
    checker.filter = ResampleFilter::Box;
    const ImageBuffer half = Resample(checker, 2, 2);
    // Any 2 x 2 block of the checker holds two 100s and two 200s, hence 150.
    EXPECT_EQ(At(half, 1, 1).b, 150);
}

TEST(Resample, BandsGiveTheSameResultAsOneThread)
{
    ImageBuffer source = Pattern(640, 480, 255);
    // Byte 403 is 4 * 100 + 3, the alpha of pixel 100.
    source.row(100)[403] = 10;     // one translucent pixel takes the alpha-weighted path
    for (const ResampleFilter filter : {ResampleFilter::Lanczos2, ResampleFilter::HalfCosine}) {
        source.filter = filter;
        // 157 rows do not divide evenly by 3 threads, so the bands differ in height; 960 rows do.
        for (const SizeCase& size : {SizeCase{640, 480, 211, 157}, SizeCase{640, 480, 1280, 960}}) {
            SetResampleThreads(1);
            const ImageBuffer single = Resample(source, size.toW, size.toH);
            SetResampleThreads(3);
            const ImageBuffer banded = Resample(source, size.toW, size.toH);
            // The thread count outlasts the call that uses it, so it is put back before the
            // comparison and later tests do not inherit 3.
            SetResampleThreads(0);
            EXPECT_TRUE(single.pixels == banded.pixels) << size.toW;
        }
    }
}

// The window comes from the widened kernel: radius 4 on both sides times a reduction of 7 is 56
// rows, and one more for the position between rows.
TEST(Resample, ExtremeReductionMatchesTheTransposedPicture)
{
    // 20000 columns kept while 70 rows become 10 with Lanczos 4: the vertical window of 57 rows
    // is too wide for a band's ring of rows and is summed row by row. The transposed picture
    // takes the horizontal pass instead; both must agree.
    ImageBuffer wide(20000, 70), tall(70, 20000);
    for (int y = 0; y < 70; ++y)
        for (int x = 0; x < 20000; ++x) {
            // The colours wrap at 256, which gives sharp jumps, and alpha runs from 200 to 255, so
            // the alpha weighting is exercised too. The same pixel goes to the tall picture with
            // its coordinates swapped.
            std::uint8_t* p = wide.row(y) + x * 4;
            p[0] = std::uint8_t(x * 3 + y * 7);
            p[1] = std::uint8_t(y * y);
            p[2] = std::uint8_t((x / 9) ^ y);
            p[3] = std::uint8_t(200 + (x + y) % 56);
            std::copy(p, p + 4, tall.row(x) + y * 4);
        }
    wide.filter = tall.filter = ResampleFilter::Lanczos4;
    const ImageBuffer a = Resample(wide, 20000, 10), b = Resample(tall, 10, 20000);
    int worst = 0;
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 20000; ++x)
            for (int c = 0; c < 4; ++c)
                worst = std::max(worst, std::abs(int(a.row(y)[x * 4 + c]) - int(b.row(x)[y * 4 + c])));
    // The two routes add up in a different order, so a difference of one level from rounding is
    // accepted.
    EXPECT_LE(worst, 1);
}

TEST(ShrinkByBox, MeansOfBlocksAndOfTheBlocksTheEdgesCutShort)
{
    // 5 x 3 by 2 x 2: full blocks, a right-hand block one pixel wide, a bottom row of blocks one
    // pixel high, and the corner block of one pixel.
    const ImageBuffer source = Pattern(5, 3);
    const ImageBuffer shrunk = ShrinkByBox(source, 2, 2);
    ASSERT_EQ(shrunk.width, 3);
    ASSERT_EQ(shrunk.height, 2);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x) {
            // count takes in only pixels inside the picture, so a cut block is divided by what it
            // holds: block 2, 1 consists of the single pixel 4, 2.
            int sum[3] = {0, 0, 0}, count = 0;
            for (int sy = 2 * y; sy < std::min(2 * y + 2, 3); ++sy)
                for (int sx = 2 * x; sx < std::min(2 * x + 2, 5); ++sx, ++count) {
                    const Pixel p = At(source, sx, sy);
                    sum[0] += p.b, sum[1] += p.g, sum[2] += p.r;
                }
            const Pixel got = At(shrunk, x, y);
            SCOPED_TRACE("block " + std::to_string(x) + ", " + std::to_string(y));
            // A tolerance of 0.5 means the mean is rounded to nearest; truncating would fail on a
            // mean such as 10.75.
            EXPECT_NEAR(got.b, double(sum[0]) / count, 0.5);
            EXPECT_NEAR(got.g, double(sum[1]) / count, 0.5);
            EXPECT_NEAR(got.r, double(sum[2]) / count, 0.5);
            EXPECT_EQ(got.a, 255);
        }

    EXPECT_TRUE(ShrinkByBox(source, 1, 1).pixels == source.pixels);
    EXPECT_TRUE(ShrinkByBox(source, 0, -3).pixels == source.pixels);  // below 1 counts as 1
    EXPECT_TRUE(ShrinkByBox(ImageBuffer(), 2, 2).empty());
    const ImageBuffer column = ShrinkByBox(source, 9, 1);             // a factor beyond the width
    EXPECT_EQ(column.width, 1);
    EXPECT_EQ(column.height, 3);
}

TEST(ShrinkByBox, EveryFactorAndWidthAgreesWithThePlainMean)
{
    // The pairs of columns take a vector route up to the first pixel that is not opaque; every
    // factor, odd and even widths and a translucent pixel in the middle of a row must agree with
    // the plain alpha-weighted mean of each block.
    for (const int width : {7, 8, 33}) {
        ImageBuffer source = Pattern(width, 19);
        // One pixel is nearly transparent and the one below it fully so. In a 3 x 1 block the
        // latter leaves alpha (0 + 255 + 255) / 3 = 170, with the colour taken from the two opaque
        // pixels alone.
        source.row(5)[4 * (width / 2) + 3] = 60;
        source.row(6)[4 * (width / 2) + 3] = 0;
        for (const auto& [fx, fy] : {std::pair{2, 2}, {2, 3}, {2, 8}, {3, 1}, {1, 4}, {4, 4}, {5, 3}}) {
            SCOPED_TRACE(std::to_string(width) + " wide by " + std::to_string(fx) + " x " + std::to_string(fy));
            const ImageBuffer shrunk = ShrinkByBox(source, fx, fy);
            // Sizes round up so that the cut block is kept: 33 columns by 5 give 7, the last one 3
            // columns wide. Resample's callers elsewhere divide and round down.
            ASSERT_EQ(shrunk.width, (width + fx - 1) / fx);
            ASSERT_EQ(shrunk.height, (19 + fy - 1) / fy);
            for (int y = 0; y < shrunk.height; ++y)
                for (int x = 0; x < shrunk.width; ++x) {
                    double colour[3] = {0, 0, 0}, alpha = 0;
                    int count = 0;
                    for (int sy = y * fy; sy < std::min(y * fy + fy, 19); ++sy)
                        for (int sx = x * fx; sx < std::min(x * fx + fx, width); ++sx, ++count) {
                            const Pixel p = At(source, sx, sy);
                            colour[0] += p.b * p.a, colour[1] += p.g * p.a, colour[2] += p.r * p.a;
                            alpha += p.a;
                        }
                    const Pixel got = At(shrunk, x, y);
                    const int channels[3] = {got.b, got.g, got.r};
                    ASSERT_NEAR(got.a, alpha / count, 0.5) << x << ", " << y;
                    // The colour is a quotient by the summed alpha, so it is compared only where
                    // that sum is above 0.
                    for (int c = 0; c < 3 && alpha > 0; ++c)
                        ASSERT_NEAR(channels[c], colour[c] / alpha, 0.5) << x << ", " << y << " channel " << c;
                }
        }
    }
}

// Reductions by 6 and 7 are held to a tolerance against Resample, while 1800 x 1200 to 400 x 300,
// by 4.5 and 4, must match it byte for byte.
TEST(ResampleForView, LooksLikeResampleAndKeepsFinePatternsFromBeating)
{
    // Smooth shading with edges, reduced 6 times: within a level of the fine resampling alone.
    ImageBuffer shaded(1800, 1200);
    for (int y = 0; y < 1200; ++y)
        for (int x = 0; x < 1800; ++x) {
            std::uint8_t* p = shaded.row(y) + 4 * x;
            p[0] = std::uint8_t(x * 255 / 1799);
            p[1] = std::uint8_t(((x / 97 + y / 61) % 2) ? 200 : 40);
            p[2] = std::uint8_t(y * 255 / 1199);
        }
    const ImageBuffer direct = Resample(shaded, 300, 200);
    const ImageBuffer view = ResampleForView(shaded, 300, 200);
    ASSERT_EQ(view.width, 300);
    ASSERT_EQ(view.height, 200);
    EXPECT_EQ(view.filter, shaded.filter);
    double total = 0;
    for (std::size_t i = 0; i < view.pixels.size(); ++i)
        total += std::abs(int(view.pixels[i]) - int(direct.pixels[i]));
    EXPECT_LT(total / double(view.pixels.size()), 1.0);

    // Stripes finer than the target can show, reduced 6 and 7 times: no stronger beats than
    // the fine resampling alone leaves. A box shrink that leaves the fine filter too little to
    // do folds such stripes into waves of a fifth of the range.
    for (const int period : {2, 3, 4, 5}) {
        ImageBuffer stripes(4200, 8);
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 4200; ++x)
                std::fill_n(stripes.row(y) + 4 * x, 3, std::uint8_t(2 * (x % period) < period ? 255 : 0));
        for (const int width : {700, 600}) {
            // The beat is the spread between the darkest and brightest green in the row; an even
            // grey gives 0. Four pixels at each end are skipped because the picture's border
            // disturbs the stripes there.
            const auto beat = [](const ImageBuffer& row) {
                int low = 255, high = 0;
                for (int x = 4; x < row.width - 4; ++x) {
                    low = std::min(low, At(row, x, 0).g);
                    high = std::max(high, At(row, x, 0).g);
                }
                return high - low;
            };
            // Resample's own spread is the yardstick, since some ripple remains with it too. The
            // 16 levels of slack stay well below a fifth of the range, about 51.
            EXPECT_LE(beat(ResampleForView(stripes, width, 1)), beat(Resample(stripes, width, 1)) + 16)
                << "period " << period << ", " << width << " wide";
        }
    }

    // Reductions the fine filter can take alone are exactly Resample's.
    EXPECT_TRUE(ResampleForView(shaded, 400, 300).pixels == Resample(shaded, 400, 300).pixels);
    EXPECT_TRUE(ResampleForView(shaded, 0, 10).empty());
}

TEST(RowResampler, RowByRowGivesExactlyWhatResampleGives)
{
    // The engine shrinks its output by 2 or 4 with Mitchell as it writes; the application
    // shrank the whole picture with Resample. Odd sizes leave a partial block at the edges.
    struct Case {
        int width, height, factor;
        bool translucent;
    } cases[] = {{203, 151, 2, false}, {203, 151, 4, false}, {96, 64, 4, true}, {37, 300, 2, true}, {9, 5, 4, false}};
    for (const Case& c : cases) {
        ImageBuffer source = Pattern(c.width, c.height, 255);
        if (c.translucent)
            source.row(c.height / 2)[7] = 10;
        source.filter = ResampleFilter::Mitchell;
        // Whole-number division makes the real ratio differ from the factor: 203 / 4 gives 50
        // columns, a ratio of 4.06. Both routes must work from the sizes, not from the factor.
        const int outW = c.width / c.factor, outH = c.height / c.factor;
        const ImageBuffer whole = Resample(source, outW, outH);
        // Copying whole only provides the right dimensions; the fill with 1 then wipes its pixels,
        // so a row that is never delivered cannot pass as equal.
        ImageBuffer streamed = whole;
        std::fill(streamed.pixels.begin(), streamed.pixels.end(), std::uint8_t(1));
        std::vector<int> order;
        // Rows arrive one at a time, so whether the picture has transparency must be told up
        // front. The filter is an argument here, whereas Resample reads it from the source.
        RowResampler rows(c.width, c.height, outW, outH, ResampleFilter::Mitchell, source.hasTransparency(),
                          [&](const std::uint8_t* rgba, int y) {
                              order.push_back(y);
                              std::copy(rgba, rgba + outW * 4, streamed.row(y));
                          });
        for (int y = 0; y < c.height; ++y)
            rows.push(source.row(y));
        // No closing call is made: the push of the last source row must already have released all
        // remaining output rows.
        EXPECT_EQ(rows.rowsOut(), outH);
        ASSERT_EQ(int(order.size()), outH);
        for (int y = 0; y < outH; ++y)
            EXPECT_EQ(order[y], y);
        EXPECT_TRUE(streamed.pixels == whole.pixels) << c.width << " x " << c.height << " by " << c.factor;
        // One row beyond the declared height is a caller's error and must throw.
        EXPECT_THROW(rows.push(source.row(0)), std::logic_error);
    }
}
