// Tiling: the enlarged picture must not depend on the tile size.

#include "TestUtil.h"
#include "qorx/Upscale.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <limits>
#include <utility>
#include <vector>

using namespace qorx;
using namespace qorx::test;

namespace {

imaging::ImageBuffer TestPicture(int w, int h, bool alpha)
{
    imaging::ImageBuffer img(w, h);
    std::mt19937 rng(5);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            std::uint8_t* p = img.row(y) + x * 4;
            p[0] = std::uint8_t(128 + 100 * std::sin(x * 0.3) + rng() % 20);
            p[1] = std::uint8_t((x * 7 + y * 3) % 256);
            p[2] = std::uint8_t(rng() % 256);
            p[3] = alpha ? std::uint8_t(x < w / 2 ? 255 : (x * 13 + y * 5) % 256) : 255;
        }
    return img;
}

struct Result {
    int channels = 0;
    std::vector<std::uint8_t> pixels;
    std::vector<double> progress;
};

Result Enlarge(Net& net, const imaging::ImageBuffer& picture, int tile)
{
    BufferPool pool;
    RunContext ctx;
    ctx.pool = &pool;
    Result r;
    r.channels = OutputChannels(picture);
    const std::size_t rowBytes = std::size_t(picture.width * net.scale() * r.channels);
    UpscaleJob job;
    job.tile = tile;
    Upscale(
        net, picture, job, ctx,
        [&](const std::uint8_t* data, int rows) { r.pixels.insert(r.pixels.end(), data, data + rows * rowBytes); },
        [&](double p) { r.progress.push_back(p); });
    return r;
}

int LargestDifference(const Result& a, const Result& b)
{
    EXPECT_EQ(a.pixels.size(), b.pixels.size());
    int worst = 0;
    for (std::size_t i = 0; i < std::min(a.pixels.size(), b.pixels.size()); ++i)
        worst = std::max(worst, std::abs(int(a.pixels[i]) - int(b.pixels[i])));
    return worst;
}

// A deeper picture model whose context reaches farther than the stand-in's: dilation, a wide
// kernel, a deconvolution and a convolution at twice the resolution, and a bicubic skip.
std::unique_ptr<Net> DeepNet()
{
    const std::string param = "7767517\n10 11\n"
                              "Input in 0 1 data\n"
                              "Split sp 1 2 data a b\n"
                              "Convolution c1 1 1 a c1 0=16 1=3 2=2 4=-233 5=1 6=432 9=2 -23310=1,0.1\n"
                              "Convolution c2 1 1 c1 c2 0=16 1=5 4=-233 5=1 6=6400\n"
                              "Deconvolution up 1 1 c2 d 0=8 1=4 3=2 4=1 5=1 6=2048 9=1\n"
                              "Convolution c3 1 1 d c3 0=12 1=3 4=-233 5=1 6=864\n"
                              "PixelShuffle ps 1 1 c3 s 0=2\n"
                              "Interp skip 1 1 b up 0=3 1=4.0 2=4.0\n"
                              "BinaryOp add 2 1 up s sum 0=0\n"
                              "Clip clip 1 1 sum output 0=0.0 1=1.0\n";
    Bin bin;
    bin.tagged(Random(432, 1, 0.3f)).raw(Random(16, 2, 0.1f));
    bin.tagged(Random(6400, 3, 0.05f)).raw(Random(16, 4, 0.1f));
    bin.tagged(Random(2048, 5, 0.1f)).raw(Random(8, 6, 0.1f));
    bin.tagged(Random(864, 7, 0.1f)).raw(Random(12, 8, 0.05f));
    return Net::FromText(param, bin.bytes, "deep");
}

// A x1 model that works at half resolution, as the JPEG model does: a 4 x 4 convolution with
// stride 2, one at half resolution, and a pixel shuffle back, added to its input.
std::unique_ptr<Net> HalvingNet()
{
    const std::string param = "7767517\n7 8\n"
                              "Input in 0 1 data\n"
                              "Split sp 1 2 data a b\n"
                              "Convolution c1 1 1 a c1 0=8 1=4 3=2 4=1 5=1 6=384 9=2 -23310=1,0.1\n"
                              "Convolution c2 1 1 c1 c2 0=12 1=3 4=1 5=1 6=864\n"
                              "PixelShuffle ps 1 1 c2 s 0=2\n"
                              "Eltwise add 2 1 s b sum 0=1\n"
                              "Clip clip 1 1 sum output 0=0.0 1=1.0\n";
    Bin bin;
    bin.tagged(Random(384, 11, 0.3f)).raw(Random(8, 12, 0.1f));
    bin.tagged(Random(864, 13, 0.2f)).raw(Random(12, 14, 0.05f));
    return Net::FromText(param, bin.bytes, "halving");
}

} // namespace

TEST(Tiling, HalvingNetworkTakesOddSizes)
{
    auto net = HalvingNet();
    ASSERT_EQ(net->scale(), 1);
    ASSERT_EQ(net->alignment(), 2);
    for (const auto& [w, h] : {std::pair{31, 17}, std::pair{1, 1}, std::pair{40, 9}}) {
        SCOPED_TRACE(std::to_string(w) + " x " + std::to_string(h));
        const auto picture = TestPicture(w, h, false);
        const Result whole = Enlarge(*net, picture, 0);
        ASSERT_EQ(whole.pixels.size(), std::size_t(w * h * 3));
        // Odd tile sizes are rounded up to whole steps; the result stays the same.
        for (int tile : {3, 8})
            EXPECT_LE(LargestDifference(whole, Enlarge(*net, picture, tile)), 1) << "tile " << tile;
        // The network changes the picture, so the check above compares real work.
        int changed = 0;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                for (int c = 0; c < 3; ++c) {
                    const int out = whole.pixels[std::size_t((y * w + x) * 3 + c)];
                    changed += std::abs(out - int(picture.row(y)[x * 4 + 2 - c])) > 2;  // RGB out, BGRA in
                }
        EXPECT_GT(changed, w * h / 4);
    }
}

TEST(Tiling, OutputDoesNotDependOnTheTileSize)
{
    const std::filesystem::path dir = QORX_TEST_DATA;
    auto standin = Net::Load(dir / "standin-x4.param", dir / "standin-x4.bin");
    auto deep = DeepNet();
    ASSERT_EQ(deep->scale(), 4);
    ASSERT_GE(deep->margin(), 7);
    const auto picture = TestPicture(150, 110, false);
    for (Net* net : {standin.get(), deep.get()}) {
        SCOPED_TRACE("margin " + std::to_string(net->margin()));
        const Result whole = Enlarge(*net, picture, 0);
        ASSERT_EQ(whole.pixels.size(), std::size_t(150 * 4 * 110 * 4 * 3));
        // 256 is larger than the picture.
        for (int tile : {32, 100, 256}) {
            const Result tiled = Enlarge(*net, picture, tile);
            EXPECT_LE(LargestDifference(whole, tiled), 1) << "tile " << tile;
        }
        // Tiles smaller than the margin: many tiles, so a smaller picture.
        const auto small = TestPicture(30, 22, false);
        EXPECT_LE(LargestDifference(Enlarge(*net, small, 0), Enlarge(*net, small, 3)), 1) << "tile 3";
    }
}

TEST(Tiling, ProgressAfterEveryTileEndsAtHundred)
{
    const std::filesystem::path dir = QORX_TEST_DATA;
    auto net = Net::Load(dir / "standin-x1.param", dir / "standin-x1.bin");
    const Result r = Enlarge(*net, TestPicture(50, 30, false), 16); // 4 x 2 tiles
    ASSERT_EQ(r.progress.size(), 9u);
    EXPECT_EQ(r.progress.front(), 0.0);
    EXPECT_EQ(r.progress.back(), 100.0);
    EXPECT_TRUE(std::is_sorted(r.progress.begin(), r.progress.end()));
}

TEST(Tiling, TransparencyIsEnlargedToo)
{
    const std::filesystem::path dir = QORX_TEST_DATA;
    auto net = Net::Load(dir / "standin-x4.param", dir / "standin-x4.bin");
    const auto picture = TestPicture(40, 20, true);
    const Result whole = Enlarge(*net, picture, 0);
    const Result tiled = Enlarge(*net, picture, 8);
    ASSERT_EQ(whole.channels, 4);
    EXPECT_LE(LargestDifference(whole, tiled), 1);
    const int W = 160;
    // The left half is opaque; elsewhere the enlarged alpha follows the source near each pixel.
    EXPECT_EQ(whole.pixels[std::size_t((10 * W + 5) * 4 + 3)], 255);
    for (int y = 0; y < 20; ++y)
        for (int x = 25; x < 38; ++x) {
            const int src = picture.row(y)[x * 4 + 3];
            const int got = whole.pixels[std::size_t(((y * 4 + 1) * W + x * 4 + 1) * 4 + 3)];
            EXPECT_NEAR(got, src, 60) << x << "," << y;
        }
    EXPECT_EQ(Enlarge(*net, TestPicture(8, 8, false), 0).channels, 3);
}

// The network's values to bytes: rounded, a half to the even number, clamped, NaN to 0, the same
// in the sixteen-wide part and in the tail of a row.
TEST(Tiling, OutputValuesBecomeBytesRoundedHalfToEven)
{
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    const std::vector<std::pair<float, int>> cases = {
        {0.f, 0},     {-0.f, 0},      {-3.f, 0},    {0.49f, 0},   {0.5f, 0},    {1.5f, 2},   {2.5f, 2},
        {127.5f, 128}, {128.5f, 128}, {254.5f, 254}, {254.51f, 255}, {255.f, 255}, {255.5f, 255}, {1e9f, 255},
        {-1e9f, 0},   {inf, 255},     {-inf, 0},    {nan, 0},     {1e-42f, 0},  {99.999f, 100},
    };
    // Each case at every position of a row of 37, so that it lands in both parts.
    for (int at = 0; at < 37; ++at)
        for (const auto& [value, byte] : cases) {
            std::vector<float> row(37, 100.f);
            row[std::size_t(at)] = value;
            std::vector<std::uint8_t> out(37, 7);
            ToBytes(row.data(), 1.f, out.data(), 37);
            ASSERT_EQ(out[std::size_t(at)], byte) << value << " at " << at;
            ASSERT_EQ(out[std::size_t(at == 0 ? 1 : 0)], 100);
        }
    // The scale is applied before rounding: 3 and 5 times a half are 1.5 and 2.5, both 2.
    std::vector<float> odd(20, 3.f);
    odd[17] = 5.f;
    std::vector<std::uint8_t> out(20);
    ToBytes(odd.data(), 0.5f, out.data(), 20);
    EXPECT_EQ(std::vector<std::uint8_t>(20, 2), out);
}
