// Layers against values worked out by hand.

#include "TestUtil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cmath>
#include <utility>
#include <functional>

using namespace qorx;
using namespace qorx::test;

namespace {

std::vector<float> Ramp(int n, float start = 1.f)
{
    std::vector<float> v(std::size_t(n), 0.f);
    for (int i = 0; i < n; ++i)
        v[std::size_t(i)] = start + float(i);
    return v;
}

// A one-channel convolution whose kernel has a single 1 at (ty, tx): its output is the padded
// input read at one offset, which shows exactly where the padding went.
struct TapCase {
    const char* name;
    int size;          // input is size x size, values 1, 2, 3, ... row by row
    int k, tapY, tapX;
    std::string extra; // padding, stride, dilation parameters
    int outSize;
    std::function<float(int, int)> expect; // value at (y, x) given the input reader
};

} // namespace

TEST(ConvolutionLayer, PaddingStrideAndDilationForms)
{
    auto in = [](int size) {
        return [size](int y, int x) { return (y < 0 || x < 0 || y >= size || x >= size) ? 0.f : float(y * size + x + 1); };
    };
    const auto i4 = in(4), i5 = in(5), i6 = in(6);
    const std::vector<TapCase> cases = {
        {"same, odd pixel after", 4, 2, 0, 0, "4=-233", 4, [&](int y, int x) { return i4(y, x); }},
        {"same, odd pixel before", 4, 2, 0, 0, "4=-234", 4, [&](int y, int x) { return i4(y - 1, x - 1); }},
        {"explicit left 1, bottom 1", 4, 2, 0, 0, "4=1 14=0 15=0 16=1", 4, [&](int y, int x) { return i4(y, x - 1); }},
        {"stride 2 same after, even size", 4, 3, 1, 1, "3=2 4=-233", 2,
         [&](int y, int x) { return i4(2 * y + 1, 2 * x + 1); }},
        {"stride 2 same before, even size", 4, 3, 1, 1, "3=2 4=-234", 2, [&](int y, int x) { return i4(2 * y, 2 * x); }},
        {"stride 2 same, odd size", 5, 3, 1, 1, "3=2 4=-233", 3, [&](int y, int x) { return i5(2 * y, 2 * x); }},
        {"dilation 2, far tap", 6, 3, 2, 2, "2=2 4=2", 6, [&](int y, int x) { return i6(y + 2, x + 2); }},
        {"dilation 2 same", 6, 3, 0, 0, "2=2 4=-233", 6, [&](int y, int x) { return i6(y - 2, x - 2); }},
        {"no padding, stride 2 rows only", 6, 1, 0, 0, "3=1 13=2", 3, [&](int, int) { return 0.f; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<float> w(std::size_t(c.k * c.k), 0.f);
        w[std::size_t(c.tapY * c.k + c.tapX)] = 1.f;
        const std::string param = "7767517\n2 2\nInput in 0 1 data 0=" + std::to_string(c.size) + " 1="
            + std::to_string(c.size) + " 2=1\nConvolution conv 1 1 data out 0=1 1=" + std::to_string(c.k) + " "
            + c.extra + " 6=" + std::to_string(c.k * c.k) + "\n";
        Bin bin;
        bin.tagged(w);
        Runner r(param, bin);
        const Tensor out = r.run(1, c.size, c.size, Ramp(c.size * c.size));
        if (std::string(c.name).find("rows only") != std::string::npos) {
            // 6 x 6 with a row stride of 2: rows 0, 2, 4 kept, every column.
            ASSERT_EQ(out.h, 3);
            ASSERT_EQ(out.w, 6);
            for (int y = 0; y < 3; ++y)
                for (int x = 0; x < 6; ++x)
                    EXPECT_EQ(out.at(0, y, x), i6(2 * y, x));
            continue;
        }
        ASSERT_EQ(out.h, c.outSize);
        ASSERT_EQ(out.w, c.outSize);
        for (int y = 0; y < c.outSize; ++y)
            for (int x = 0; x < c.outSize; ++x)
                EXPECT_EQ(out.at(0, y, x), c.expect(y, x)) << "at " << y << "," << x;
    }
}

TEST(ConvolutionLayer, PadValueBiasAndActivations)
{
    // Kernel tap at the top-left with "same" padding: output (0,0) reads the pad value.
    auto run = [](const std::string& extra, const std::vector<float>& input) {
        const std::string param = "7767517\n2 2\nInput in 0 1 data 0=3 1=1 2=1\n"
                                  "Convolution conv 1 1 data out 0=1 1=3 11=1 4=1 14=0 5=1 6=3 "
            + extra + "\n";
        Bin bin;
        bin.tagged({1.f, 0.f, 0.f}).raw({0.5f});
        Runner r(param, bin);
        return Values(r.run(1, 1, 3, input));
    };
    EXPECT_EQ(run("18=-4.0", {1, -2, 3}), (std::vector<float>{-3.5f, 1.5f, -1.5f}));
    EXPECT_EQ(run("9=1", {1, -2, 3}), (std::vector<float>{0.5f, 1.5f, 0.f}));
    EXPECT_EQ(run("9=2 -23310=1,0.25", {1, -2, 3}), (std::vector<float>{0.5f, 1.5f, -0.375f}));
    EXPECT_EQ(run("9=3 -23310=2,0.0,1.0", {1, -2, 3}), (std::vector<float>{0.5f, 1.f, 0.f}));
    const auto s = run("9=4", {1, -2, 3});
    EXPECT_NEAR(s[0], 1.f / (1.f + std::exp(-0.5f)), 1e-6f);
    EXPECT_NEAR(s[2], 1.f / (1.f + std::exp(1.5f)), 1e-6f);
}

TEST(ConvolutionLayer, HalfWeightsGiveTheSameResultAsFloats)
{
    const std::vector<float> w = {0.5f, -2.f, 0.25f, 1.5f, 3.f, -0.125f, 1.f, 0.75f, -1.f};
    const std::string param = "7767517\n2 2\nInput in 0 1 data 0=4 1=4 2=1\n"
                              "Convolution conv 1 1 data out 0=1 1=3 4=-233 5=1 6=9\n";
    Bin a, b;
    a.tagged(w).raw({0.5f});
    b.half(w).raw({0.5f});
    Runner ra(param, a), rb(param, b);
    const auto in = Ramp(16);
    EXPECT_EQ(Values(ra.run(1, 4, 4, in)), Values(rb.run(1, 4, 4, in)));
    EXPECT_FLOAT_EQ(Values(ra.run(1, 4, 4, in))[5],
                    0.5f * 1 - 2 * 2 + 0.25f * 3 + 1.5f * 5 + 3 * 6 - 0.125f * 7 + 1 * 9 + 0.75f * 10 - 11 + 0.5f);
}

TEST(ConvolutionLayer, RightForMoreInputSizesThanItKeepsKernelsFor)
{
    // A layer keeps the kernels of 16 input sizes; 20 sizes, then the first again, make it drop
    // and remake some. Every result is checked against the sum worked out here.
    const std::vector<float> w = {0.5f, -2.f, 0.25f, 1.5f, 3.f, -0.125f, 1.f, 0.75f, -1.f};
    Bin bin;
    bin.tagged(w).raw({0.5f});
    Runner r("7767517\n2 2\nInput in 0 1 data 0=4 1=4 2=1\nConvolution conv 1 1 data out 0=1 1=3 4=1 5=1 6=9\n",
             bin);
    std::vector<int> widths;
    for (int width = 3; width < 23; ++width)
        widths.push_back(width);
    widths.push_back(3);
    for (int width : widths) {
        const int height = 5;
        const auto in = Ramp(width * height);
        const auto out = Values(r.run(1, height, width, in));
        ASSERT_EQ(out.size(), in.size());
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                float want = 0.5f;
                for (int ky = 0; ky < 3; ++ky)
                    for (int kx = 0; kx < 3; ++kx) {
                        const int sy = y + ky - 1, sx = x + kx - 1;
                        if (sy >= 0 && sx >= 0 && sy < height && sx < width)
                            want += w[std::size_t(ky * 3 + kx)] * in[std::size_t(sy * width + sx)];
                    }
                ASSERT_NEAR(out[std::size_t(y * width + x)], want, 1e-4f * std::max(1.f, std::fabs(want)))
                    << width << " wide, at " << x << ", " << y;
            }
        }
    }
}

TEST(HalfFloat, Conversion)
{
    EXPECT_EQ(HalfToFloat(0x3C00), 1.f);
    EXPECT_EQ(HalfToFloat(0xC000), -2.f);
    EXPECT_EQ(HalfToFloat(0x7BFF), 65504.f);
    EXPECT_EQ(HalfToFloat(0x3555), 0.333251953125f);
    EXPECT_EQ(HalfToFloat(0x0001), std::ldexp(1.f, -24)); // smallest subnormal
    EXPECT_EQ(HalfToFloat(0x8000), -0.f);
    EXPECT_TRUE(std::isinf(HalfToFloat(0x7C00)));
}

TEST(DeconvolutionLayer, ScattersWithoutFlipAndCrops)
{
    // 2 x 2 input [[1,2],[3,4]], kernel [[1,10],[100,1000]].
    auto run = [](const std::string& extra, bool bias = false) {
        const std::string param = "7767517\n2 2\nInput in 0 1 data 0=2 1=2 2=1\n"
                                  "Deconvolution up 1 1 data out 0=1 1=2 6=4 "
            + extra + (bias ? " 5=1" : "") + "\n";
        Bin bin;
        bin.tagged({1, 10, 100, 1000});
        if (bias)
            bin.raw({7});
        Runner r(param, bin);
        return r.run(1, 2, 2, {1, 2, 3, 4});
    };
    {
        const Tensor t = run("3=2");
        ASSERT_EQ(t.w, 4);
        EXPECT_EQ(Values(t), (std::vector<float>{1, 10, 2, 20, 100, 1000, 200, 2000, 3, 30, 4, 40, 300, 3000, 400,
                                                 4000}));
    }
    {
        const Tensor t = run("");
        ASSERT_EQ(t.w, 3);
        EXPECT_EQ(Values(t), (std::vector<float>{1, 12, 20, 103, 1234, 2040, 300, 3400, 4000}));
    }
    EXPECT_EQ(Values(run("4=1")), (std::vector<float>{1234}));
    EXPECT_EQ(Values(run("4=1 14=0 15=0 16=1")), (std::vector<float>{12, 20, 1234, 2040}));
    // Output padding adds a column and a row that only the bias reaches.
    EXPECT_EQ(Values(run("18=1", true)),
              (std::vector<float>{8, 19, 27, 7, 110, 1241, 2047, 7, 307, 3407, 4007, 7, 7, 7, 7, 7}));
    // A wanted output size cut from the middle: odd pixel after (-233) or before (-234).
    EXPECT_EQ(Values(run("4=-233 20=2")), (std::vector<float>{1, 12, 103, 1234}));
    EXPECT_EQ(Values(run("4=-234 20=2")), (std::vector<float>{1234, 2040, 3400, 4000}));
    EXPECT_EQ(Values(run("4=-233")).size(), 9u); // "same" alone crops nothing
}

TEST(PixelShuffleLayer, ChannelOrderInBothModesAndLayouts)
{
    // 32 channels so that the identity 1x1 convolution in front hands the shuffle a blocked tensor.
    const int c = 32, h = 2, w = 3, r = 2;
    std::vector<float> in(std::size_t(c * h * w));
    for (int ch = 0; ch < c; ++ch)
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                in[std::size_t((ch * h + y) * w + x)] = float(ch * 100 + y * 10 + x);
    std::vector<float> identity(std::size_t(c * c), 0.f);
    for (int i = 0; i < c; ++i)
        identity[std::size_t(i * c + i)] = 1.f;
    for (int mode : {0, 1}) {
        for (bool blocked : {false, true}) {
            SCOPED_TRACE("mode " + std::to_string(mode) + (blocked ? " blocked" : " plain"));
            std::string param = "7767517\n" + std::string(blocked ? "3 3" : "2 2")
                + "\nInput in 0 1 data 0=3 1=2 2=32\n";
            Bin bin;
            std::string src = "data";
            if (blocked) {
                param += "Convolution id 1 1 data mid 0=32 1=1 6=1024\n";
                bin.tagged(identity);
                src = "mid";
            }
            param += "PixelShuffle ps 1 1 " + src + " out 0=2 1=" + std::to_string(mode) + "\n";
            Runner run(param, bin);
            const Tensor out = run.run(c, h, w, in);
            ASSERT_EQ(out.c, 8);
            ASSERT_EQ(out.h, 4);
            ASSERT_EQ(out.w, 6);
            for (int oc = 0; oc < 8; ++oc)
                for (int y = 0; y < h; ++y)
                    for (int i = 0; i < r; ++i)
                        for (int x = 0; x < w; ++x)
                            for (int j = 0; j < r; ++j) {
                                const int ic = mode == 0 ? oc * 4 + i * 2 + j : (i * 2 + j) * 8 + oc;
                                ASSERT_EQ(out.at(oc, y * 2 + i, x * 2 + j), float(ic * 100 + y * 10 + x));
                            }
        }
    }
}

TEST(InterpLayer, NearestBilinearBicubic)
{
    auto run = [](int type, const std::string& size) {
        Runner r("7767517\n2 2\nInput in 0 1 data 0=2 1=1 2=1\nInterp up 1 1 data out 0=" + std::to_string(type) + " "
                 + size + "\n");
        return Values(r.run(1, 1, 2, {0, 1}));
    };
    EXPECT_EQ(run(1, "1=1.0 2=2.0"), (std::vector<float>{0, 0, 1, 1}));
    EXPECT_EQ(run(2, "1=1.0 2=2.0"), (std::vector<float>{0, 0.25f, 0.75f, 1}));
    EXPECT_EQ(run(2, "3=1 4=4"), (std::vector<float>{0, 0.25f, 0.75f, 1}));
    const auto cubic = run(3, "1=1.0 2=2.0");
    const std::vector<float> expected = {-0.10546875f, 0.2265625f, 0.7734375f, 1.10546875f};
    ASSERT_EQ(cubic.size(), 4u);
    for (int i = 0; i < 4; ++i)
        EXPECT_NEAR(cubic[std::size_t(i)], expected[std::size_t(i)], 1e-6f);
    EXPECT_EQ(run(1, "1=1 2=3"), (std::vector<float>{0, 0, 0, 1, 1, 1})); // whole number for a float key
}

namespace {

// Cuts the 1 x 1 x 6 input [1,-2,3,2,4,-1] into a = [1,-2,3] and b = [2,4,-1], then applies `op`.
std::vector<float> OnTwoHalves(const std::string& op)
{
    const std::string param = "7767517\n5 6\nInput in 0 1 data 0=6 1=1 2=1\nSplit sp 1 2 data d0 d1\n"
          "Crop ca 1 1 d0 a 0=0 3=3\nCrop cb 1 1 d1 b 0=3 3=3\n"
        + op + "\n";
    Runner r(param);
    return Values(r.run(1, 1, 6, {1, -2, 3, 2, 4, -1}));
}

} // namespace

TEST(BinaryOpLayer, EveryOperation)
{
    const std::vector<std::pair<int, std::vector<float>>> cases = {
        {0, {3, 2, 2}}, {1, {-1, -6, 4}}, {2, {2, -8, -3}}, {3, {0.5f, -0.5f, -3}}, {4, {2, 4, 3}}, {5, {1, -2, -1}},
    };
    for (const auto& [op, want] : cases)
        EXPECT_EQ(OnTwoHalves("BinaryOp op 2 1 a b out 0=" + std::to_string(op)), want) << "op " << op;
    Runner scalar("7767517\n2 2\nInput in 0 1 data 0=3 1=1 2=1\nBinaryOp op 1 1 data out 0=1 1=1 2=0.5\n");
    EXPECT_EQ(Values(scalar.run(1, 1, 3, {1, -2, 3})), (std::vector<float>{0.5f, -2.5f, 2.5f}));
}

TEST(BinaryOpLayer, BroadcastsAPerChannelValue)
{
    // 2 channels of 1 x 2, and a 2 x 1 x 1 vector cut from the same input's first column.
    Runner r("7767517\n4 5\nInput in 0 1 data 0=2 1=1 2=2\nSplit sp 1 2 data d0 d1\n"
             "Crop col 1 1 d1 v 0=0 3=1\nBinaryOp op 2 1 d0 v out 0=2\n");
    EXPECT_EQ(Values(r.run(2, 1, 2, {2, 3, -1, 5})), (std::vector<float>{4, 6, 1, -5}));
}

TEST(EltwiseLayer, ProductSumWithCoefficientsAndMax)
{
    auto three = [](const std::string& params) {
        Runner r("7767517\n3 5\nInput in 0 1 data 0=3 1=1 2=1\nSplit sp 1 3 data a b c\n"
                 "Eltwise op 3 1 a b c out "
                 + params + "\n");
        return Values(r.run(1, 1, 3, {1, -2, 3}));
    };
    // The split hands the same blob three times, which is all these checks need.
    EXPECT_EQ(three("0=0"), (std::vector<float>{1, -8, 27}));
    EXPECT_EQ(three("0=1"), (std::vector<float>{3, -6, 9}));
    EXPECT_EQ(three("0=1 -23301=3,1.0,2.0,-0.5"), (std::vector<float>{2.5f, -5, 7.5f}));
    EXPECT_EQ(three("0=2"), (std::vector<float>{1, -2, 3}));
    EXPECT_EQ(OnTwoHalves("Eltwise op 2 1 a b out 0=2"), (std::vector<float>{2, 4, 3}));
    EXPECT_EQ(OnTwoHalves("Eltwise op 2 1 a b out 0=1 -23301=2,1.0,-1.0"), (std::vector<float>{-1, -6, 4}));
}

TEST(ConcatLayer, AlongEachAxis)
{
    EXPECT_EQ(OnTwoHalves("Concat cat 2 1 b a out 0=2"), (std::vector<float>{2, 4, -1, 1, -2, 3}));
    Runner rows("7767517\n3 4\nInput in 0 1 data 0=2 1=1 2=2\nSplit sp 1 2 data a b\nConcat cat 2 1 a b out 0=1\n");
    EXPECT_EQ(Values(rows.run(2, 1, 2, {1, 2, 3, 4})), (std::vector<float>{1, 2, 1, 2, 3, 4, 3, 4}));
    Runner chans("7767517\n3 4\nInput in 0 1 data 0=2 1=1 2=2\nSplit sp 1 2 data a b\nConcat cat 2 1 a b out 0=0\n");
    const Tensor t = chans.run(2, 1, 2, {1, 2, 3, 4});
    EXPECT_EQ(t.c, 4);
    EXPECT_EQ(Values(t), (std::vector<float>{1, 2, 3, 4, 1, 2, 3, 4}));
}

TEST(SmallLayers, CropPReLUClipSigmoidReLU)
{
    Runner crop("7767517\n2 2\nInput in 0 1 data 0=3 1=3 2=2\nCrop c 1 1 data out 0=1 1=2 2=1 3=2\n");
    EXPECT_EQ(Values(crop.run(2, 3, 3, Ramp(18, 0))), (std::vector<float>{16, 17}));

    Bin slopes;
    slopes.raw({0.5f, 2.f});
    Runner prelu("7767517\n2 2\nInput in 0 1 data 0=2 1=1 2=2\nPReLU p 1 1 data out 0=2\n", slopes);
    EXPECT_EQ(Values(prelu.run(2, 1, 2, {-2, 3, -2, 3})), (std::vector<float>{-1, 3, -4, 3}));

    Runner clip("7767517\n2 2\nInput in 0 1 data 0=3 1=1 2=1\nClip c 1 1 data out 0=-1.0 1=2\n");
    EXPECT_EQ(Values(clip.run(1, 1, 3, {-5, 0.5f, 5})), (std::vector<float>{-1, 0.5f, 2}));

    Runner sig("7767517\n2 2\nInput in 0 1 data 0=1 1=1 2=1\nSigmoid s 1 1 data out\n");
    EXPECT_FLOAT_EQ(Values(sig.run(1, 1, 1, {0}))[0], 0.5f);

    Runner leaky("7767517\n2 2\nInput in 0 1 data 0=2 1=1 2=1\nReLU r 1 1 data out 0=0.1\n");
    EXPECT_EQ(Values(leaky.run(1, 1, 2, {-10, 3})), (std::vector<float>{-1, 3}));
    Runner plain("7767517\n2 2\nInput in 0 1 data 0=2 1=1 2=1\nReLU r 1 1 data out\n");
    EXPECT_EQ(Values(plain.run(1, 1, 2, {-10, 3})), (std::vector<float>{0, 3}));
}

TEST(InPlace, NothingStillReadIsOverwritten)
{
    // conv -> ReLU -> + input: the add may not write over the caller's input.
    {
        const std::string param = "7767517\n5 6\nInput in 0 1 data 0=2 1=1 2=1\nSplit sp 1 2 data a b\n"
                                  "Convolution conv 1 1 a c 0=1 1=1 6=1 5=1\nReLU r 1 1 c d\n"
                                  "BinaryOp add 2 1 d b out 0=0\n";
        Bin bin;
        bin.tagged({2.f}).raw({-1.f});
        Runner r(param, bin);
        // relu(2x - 1) + x
        EXPECT_EQ(Values(r.run(1, 1, 2, {-3, 4})), (std::vector<float>{-3, 11}));
        BufferPool& pool = r.pool;
        const Tensor in = Planar(pool, 1, 1, 2, {-3, 4});
        r.net->run(in, r.ctx);
        EXPECT_EQ(Values(in), (std::vector<float>{-3, 4}));
    }
    // c = conv(x), split in two; the ReLU may not write over c, which the add reads after it.
    {
        const std::string param = "7767517\n5 6\nInput in 0 1 data 0=3 1=1 2=1\n"
                                  "Convolution conv 1 1 data c 0=1 1=1 6=1 5=1\nSplit sp 1 2 c c1 c2\n"
                                  "ReLU r 1 1 c1 r1\nBinaryOp add 2 1 r1 c2 out 0=0\n";
        Bin bin;
        bin.tagged({2.f}).raw({-1.f});
        Runner r(param, bin);
        // c = 2x - 1 = {-7, 1, 7}; relu(c) + c
        EXPECT_EQ(Values(r.run(1, 1, 3, {-3, 1, 4})), (std::vector<float>{-7, 2, 14}));
    }
}

// A buffer that grows into a larger shape keeps working at its full new size, whether it comes
// from the heap (small), from the system's pages within one 2 MiB page (600 kB to 1.8 MB) or
// beyond its pages (12 to 36 MB), and the pool counts it once.
TEST(BufferPoolMemory, FreedBuffersGrowIntoLargerShapes)
{
    for (const auto& [width, rows] : {std::pair{100, 10}, std::pair{300, 500}, std::pair{3000, 1000}}) {
        BufferPool pool;
        {
            Tensor small = pool.make(1, rows, width, 1);
            std::fill(small.data(), small.data() + small.size(), 1.f);
        }
        Tensor large = pool.make(3, rows, width, 1);
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(large.data()) % 64, 0u);
        std::fill(large.data(), large.data() + large.size(), 2.f);
        EXPECT_EQ(large.at(2, rows - 1, width - 1), 2.f);
        EXPECT_EQ(pool.bytesHeld(), (large.size() + 1023) / 1024 * 1024 * sizeof(float)) << width;
        // The next shape of that size takes the same buffer, not another.
        const float* first = large.data();
        large = Tensor();
        EXPECT_EQ(pool.make(3, rows, width, 1).data(), first);
    }
}

// A picture model's last four layers (shuffle, resampled skip, sum, clip) run as one layer, and
// give the values the four give, to the bit: for each resampling and none, both shuffle orders,
// both orders of the sum, and a shuffle input held in channel blocks (12 or more channels).
TEST(EnlargingTail, GivesTheFourLayersValuesToTheBit)
{
    struct Case {
        int r;
        int resize; // 0: the skip added as it is (a body at a fraction of the resolution)
        int mode;
        bool skipFirst;
    };
    const std::vector<Case> cases = {{2, 3, 0, false}, {4, 3, 0, true}, {3, 2, 1, false},
                                     {2, 1, 1, true},  {2, 0, 0, false}, {4, 0, 1, true}};
    for (const Case& k : cases) {
        SCOPED_TRACE("r " + std::to_string(k.r) + " resize " + std::to_string(k.resize) + " mode "
                     + std::to_string(k.mode) + (k.skipFirst ? " skip first" : ""));
        const int body = 3 * k.r * k.r;
        std::string param = "7767517\n" + std::string(k.resize ? "7 9" : "6 8") + "\nInput in 0 1 data\n"
            + "Split split 1 2 data d0 d1\n";
        int weights;
        if (k.resize) {
            param += "Convolution conv 1 1 d0 c 0=" + std::to_string(body) + " 1=3 4=1 5=1 6=" + std::to_string(body * 27)
                + "\n";
            weights = body * 27;
        } else {
            // Works at 1/r of the resolution, as the JPEG model does.
            param += "Convolution conv 1 1 d0 c 0=" + std::to_string(body) + " 1=" + std::to_string(k.r) + " 3="
                + std::to_string(k.r) + " 5=1 6=" + std::to_string(body * 3 * k.r * k.r) + "\n";
            weights = body * 3 * k.r * k.r;
        }
        param += "PixelShuffle ps 1 1 c p 0=" + std::to_string(k.r) + " 1=" + std::to_string(k.mode) + "\n";
        std::string skip = "d1";
        if (k.resize) {
            param += "Interp up 1 1 d1 u 0=" + std::to_string(k.resize) + " 1=" + std::to_string(k.r) + ".0 2="
                + std::to_string(k.r) + ".0\n";
            skip = "u";
        }
        param += std::string("Eltwise add 2 1 ") + (k.skipFirst ? skip + " p" : "p " + skip) + " s 0=1\n"
            + "Clip clip 1 1 s output 0=0.0 1=1.0\n";
        Bin bin;
        bin.tagged(Random(std::size_t(weights), 11, 0.4f)).raw(Random(std::size_t(body), 12, 0.3f));

        const int h = 5 * k.r, w = 7 * k.r; // whole steps for the body at 1/r
        std::vector<float> input = Random(std::size_t(3 * h * w), 13, 0.5f);
        for (float& v : input)
            v += 0.5f;
        BufferPool pool;
        RunContext ctx;
        ctx.pool = &pool;
        auto apart = Net::FromText(param, bin.bytes, "tail", true, false);
        auto fused = Net::FromText(param, bin.bytes, "tail", true, true);
        ASSERT_EQ(fused->layerCount(), apart->layerCount() - (k.resize ? 3 : 2));
        const std::vector<float> want = Values(apart->run(Planar(pool, 3, h, w, input), ctx));
        const std::vector<float> got = Values(fused->run(Planar(pool, 3, h, w, input), ctx));
        ASSERT_EQ(got.size(), want.size());
        // Some values were clipped, so the clip is part of what is compared.
        EXPECT_TRUE(std::count(want.begin(), want.end(), 0.f) > 0 || std::count(want.begin(), want.end(), 1.f) > 0);
        EXPECT_EQ(0, std::memcmp(got.data(), want.data(), got.size() * sizeof(float)));
    }
}

// a -> b pass bfloat16 from one to the next; c reads b too but pads with a value of its own, so
// b writes float32; d's result goes to the add, which takes float32. In bfloat16 the result
// stays near the float32 one, and turning bfloat16 off again gives the float32 result exactly.
TEST(Bf16, ChainedConvolutionsAgreeWithFloat32)
{
    if (!Bf16Native())
        GTEST_SKIP() << "this processor does not multiply bfloat16 natively (AVX-512 BF16 or AMX)";
    const std::string param = "7767517\n7 9\nInput in 0 1 data 0=12 1=10 2=8\n"
                              "Convolution a 1 1 data a 0=16 1=3 4=1 5=1 6=1152 9=2 -23310=1,0.1\n"
                              "Convolution b 1 1 a b 0=16 1=3 4=1 5=1 6=2304 9=2 -23310=1,0.1\n"
                              "Split sp 1 2 b b1 b2\n"
                              "Convolution c 1 1 b1 c 0=16 1=3 4=1 5=1 6=2304 18=0.5\n"
                              "Convolution d 1 1 b2 d 0=16 1=1 5=1 6=256\n"
                              "Eltwise sum 2 1 c d out 0=1\n";
    Bin bin;
    bin.tagged(Random(1152, 1, 0.2f)).raw(Random(16, 2, 0.1f));
    bin.tagged(Random(2304, 3, 0.1f)).raw(Random(16, 4, 0.1f));
    bin.tagged(Random(2304, 5, 0.1f)).raw(Random(16, 6, 0.1f));
    bin.tagged(Random(256, 7, 0.3f)).raw(Random(16, 8, 0.1f));
    Runner r(param, bin);
    const auto in = Random(8 * 10 * 12, 9);
    const auto fp32 = Values(r.run(8, 10, 12, in));
    SetBf16(true);
    const auto bf16 = Values(r.run(8, 10, 12, in));
    SetBf16(false);
    const auto again = Values(r.run(8, 10, 12, in));
    ASSERT_EQ(bf16.size(), fp32.size());
    float largest = 0;
    for (float v : fp32)
        largest = std::max(largest, std::fabs(v));
    for (std::size_t i = 0; i < fp32.size(); ++i)
        ASSERT_NEAR(bf16[i], fp32[i], 0.02f * largest) << "at " << i;
    EXPECT_NE(bf16, fp32) << "bfloat16 was not used";
    EXPECT_EQ(again, fp32);
}

// The bfloat16 test's network at 32 channels (fewer, and the library has no int8 kernel for some
// layers), with int8 scales: a writes bytes for b; c pads with a value of its own, so it reads
// float32 and b writes float32 for it; d has no scales and stays in float32. In int8 the result stays near the float32 one; turning int8 off again, or a layer
// without scales, gives the float32 result exactly.
TEST(Int8, ChainedConvolutionsAgreeWithFloat32)
{
    if (!Int8Native())
        GTEST_SKIP() << "the convolution library has no int8 kernels for this processor (AVX2 or later)";
    const std::vector<float> wa = Random(9216, 1, 0.1f), wb = Random(9216, 3, 0.1f), wc = Random(9216, 5, 0.1f);
    auto scales = [](const std::vector<float>& w, float input) {
        const std::size_t per = w.size() / 32;
        std::string text = "30=" + std::to_string(input) + " -23331=32";
        for (std::size_t o = 0; o < 32; ++o) {
            float largest = 0;
            for (std::size_t i = 0; i < per; ++i)
                largest = std::max(largest, std::fabs(w[o * per + i]));
            text += "," + std::to_string(largest / 127);
        }
        return text;
    };
    const std::string param = "7767517\n7 9\nInput in 0 1 data 0=12 1=10 2=32\n"
                              "Convolution a 1 1 data a 0=32 1=3 4=1 5=1 6=9216 9=2 -23310=1,0.1 " + scales(wa, 1.f / 127)
        + "\nConvolution b 1 1 a b 0=32 1=3 4=1 5=1 6=9216 9=2 -23310=1,0.1 " + scales(wb, 2.f / 127)
        + "\nSplit sp 1 2 b b1 b2\n"
          "Convolution c 1 1 b1 c 0=32 1=3 4=1 5=1 6=9216 18=0.5 " + scales(wc, 2.f / 127)
        + "\nConvolution d 1 1 b2 d 0=32 1=1 5=1 6=1024\n"
          "Eltwise sum 2 1 c d out 0=1\n";
    Bin bin;
    bin.tagged(wa).raw(Random(32, 2, 0.1f));
    bin.tagged(wb).raw(Random(32, 4, 0.1f));
    bin.tagged(wc).raw(Random(32, 6, 0.1f));
    bin.tagged(Random(1024, 7, 0.2f)).raw(Random(32, 8, 0.1f));
    Runner r(param, bin);
    const auto in = Random(32 * 10 * 12, 9);
    const auto fp32 = Values(r.run(32, 10, 12, in));
    SetInt8(true);
    const auto int8 = Values(r.run(32, 10, 12, in));
    SetInt8(false);
    const auto again = Values(r.run(32, 10, 12, in));
    ASSERT_EQ(int8.size(), fp32.size());
    float largest = 0;
    for (float v : fp32)
        largest = std::max(largest, std::fabs(v));
    double error = 0;
    for (std::size_t i = 0; i < fp32.size(); ++i) {
        ASSERT_NEAR(int8[i], fp32[i], 0.04f * largest) << "at " << i;
        error += std::fabs(int8[i] - fp32[i]);
    }
    EXPECT_LT(error / double(fp32.size()), 0.005 * largest);
    EXPECT_NE(int8, fp32) << "int8 was not used";
    EXPECT_EQ(again, fp32);
}

// Bytes read by a layer that takes only float32 are widened by their scale; a layout change
// keeps the bytes and their scale.
TEST(Int8, TensorsWidenByTheirScaleAcrossLayouts)
{
    BufferPool pool;
    Tensor t = pool.makeS8(20, 3, 5, 16, 0.25f);
    auto* bytes = static_cast<std::int8_t*>(t.raw());
    for (int c = 0; c < t.c; ++c)
        for (int y = 0; y < t.h; ++y)
            for (int x = 0; x < t.w; ++x)
                bytes[t.index(c, y, x)] = std::int8_t(c * 6 - y * 20 - x);
    const Tensor last = ConvertLayout(t, 20, pool);
    EXPECT_TRUE(last.s8);
    EXPECT_EQ(last.scale, 0.25f);
    const Tensor wide = ToFloat(last, pool);
    EXPECT_FALSE(wide.s8);
    for (int c = 0; c < t.c; ++c)
        for (int y = 0; y < t.h; ++y)
            for (int x = 0; x < t.w; ++x)
                ASSERT_EQ(wide.at(c, y, x), float(c * 6 - y * 20 - x) * 0.25f) << c << ", " << y << ", " << x;
    EXPECT_EQ(bytes[t.index(19, 0, 0) + 1], 0); // the padding lanes of the last group
}

// A convolution's bfloat16 result read by a layer that takes only float32 is widened first,
// exactly; a plain layout change keeps the number format.
TEST(Bf16, TensorsWidenExactlyAndKeepTheirFormatAcrossLayouts)
{
    BufferPool pool;
    Tensor t = pool.make(20, 3, 5, 16, true);
    auto* bits = static_cast<std::uint16_t*>(t.raw());
    for (int c = 0; c < t.c; ++c)
        for (int y = 0; y < t.h; ++y)
            for (int x = 0; x < t.w; ++x)
                bits[t.index(c, y, x)] = std::uint16_t(0x3f80 + c * 16 + y * 5 + x); // 1.0 and a little more
    const Tensor plain = ConvertLayout(t, 1, pool);
    EXPECT_TRUE(plain.bf16);
    const Tensor wide = ToFloat(plain, pool);
    EXPECT_FALSE(wide.bf16);
    for (int c = 0; c < t.c; ++c)
        for (int y = 0; y < t.h; ++y)
            for (int x = 0; x < t.w; ++x) {
                const std::uint32_t want = std::uint32_t(0x3f80 + c * 16 + y * 5 + x) << 16;
                float f;
                std::memcpy(&f, &want, 4);
                ASSERT_EQ(wide.at(c, y, x), f) << c << ", " << y << ", " << x;
            }
    // The padding lanes of the last group of 16 (channels 20 to 31) are zero.
    const auto* lanes = static_cast<const std::uint16_t*>(t.raw());
    EXPECT_EQ(lanes[t.index(19, 0, 0) + 1], 0);
}
