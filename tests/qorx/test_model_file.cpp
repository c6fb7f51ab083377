// Reading .param/.bin pairs, and refusing broken ones with a reason that names the file.

#include "TestUtil.h"
#include "engine/Models.h"
#include "processing/RegionContext.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

using namespace qorx;
using namespace qorx::test;

TEST(ParamDict, IntsFloatsAndArrays)
{
    ParamDict p;
    for (const char* t : {"0=32", "1=0.5", "2=6", "3=1e-2", "-23310=3,1,0.25,-2E1", "4=-233"})
        p.parse(t);
    EXPECT_EQ(p.getInt(0, 0), 32);
    EXPECT_FLOAT_EQ(p.getFloat(1, 0), 0.5f);
    EXPECT_FLOAT_EQ(p.getFloat(2, 0), 6.f); // a whole number where a float is wanted
    EXPECT_FLOAT_EQ(p.getFloat(3, 0), 0.01f);
    EXPECT_EQ(p.getArray(10), (std::vector<float>{1.f, 0.25f, -20.f}));
    EXPECT_EQ(p.getInt(4, 0), -233);
    EXPECT_EQ(p.getInt(7, 42), 42);
    EXPECT_THROW(p.getInt(1, 0), ModelError); // 0.5 where a count is wanted

    for (const char* bad : {"x=1", "0=", "0=abc", "32=1", "-23310=2,1", "-23310=1,1,2", "=3", "5"}) {
        ParamDict q;
        EXPECT_THROW(q.parse(bad), ModelError) << bad;
    }
}

namespace {

const char* kGood = "7767517\n2 2\nInput in 0 1 data\nConvolution conv 1 1 data output 0=3 1=3 4=-233 5=1 6=81\n";

std::string ErrorOf(const std::string& param, const Bin& bin)
{
    try {
        Net::FromText(param, bin.bytes, "models/broken");
    } catch (const ModelError& e) {
        return e.what();
    }
    return "(accepted)";
}

Bin GoodWeights()
{
    Bin b;
    b.tagged(std::vector<float>(81, 0.01f)).raw({0, 0, 0});
    return b;
}

} // namespace

TEST(ModelLoading, AcceptsAWellFormedModel)
{
    EXPECT_EQ(ErrorOf(kGood, GoodWeights()), "(accepted)");
    // A UTF-8 byte order mark and blank lines do not matter.
    EXPECT_EQ(ErrorOf(std::string("\xEF\xBB\xBF") + "7767517\n\n2 2\nInput in 0 1 data\n\n"
                          "Convolution conv 1 1 data output 0=3 1=3 4=-233 5=1 6=81\n",
                      GoodWeights()),
              "(accepted)");
}

TEST(ModelLoading, RefusesBrokenModelsNamingFileAndReason)
{
    Bin shortBin;
    shortBin.tagged(std::vector<float>(81, 0.f)).raw({0, 0});
    Bin longBin = GoodWeights();
    longBin.raw({1});
    Bin int8Bin;
    int8Bin.word(0x000D4B38);
    int8Bin.raw(std::vector<float>(84, 0.f));

    struct Case {
        const char* what;
        std::string param;
        Bin bin;
        std::vector<std::string> mentions;
    };
    const std::vector<Case> cases = {
        {"not a network", "hello\n", GoodWeights(), {"models/broken.param", "7767517"}},
        {"empty", "", GoodWeights(), {"models/broken.param", "empty"}},
        {"layer count", "7767517\n3 2\nInput in 0 1 data\nConvolution conv 1 1 data output 0=3 1=3 4=-233 5=1 6=81\n",
         GoodWeights(), {"models/broken.param", "3 layers"}},
        {"unknown type", "7767517\n2 2\nInput in 0 1 data\nSwish act 1 1 data output\n", {}, {"line 4", "\"Swish\""}},
        {"blob from nowhere", "7767517\n2 2\nInput in 0 1 data\nReLU r 1 1 nothing output\n", {}, {"\"nothing\""}},
        {"short weights", kGood, shortBin, {"models/broken.bin", "shorter", "\"conv\""}},
        {"long weights", kGood, longBin, {"models/broken.bin", "longer"}},
        {"quantised weights", kGood, int8Bin, {"models/broken.bin", "\"conv\"", "0x000D4B38"}},
        {"weight size", "7767517\n2 2\nInput in 0 1 data\nConvolution conv 1 1 data output 0=3 1=3 6=80\n", {},
         {"line 4", "weight_data_size"}},
        {"four channels out", "7767517\n2 2\nInput in 0 1 data\nConvolution conv 1 1 data output 0=4 1=1 6=12\n",
         [] {
             Bin b;
             b.tagged(std::vector<float>(12, 0.f));
             return b;
         }(),
         {"models/broken.param", "4 channels"}},
        {"not a whole factor", "7767517\n2 2\nInput in 0 1 data\nInterp up 1 1 data output 0=2 1=1.5 2=1.5\n", {},
         {"whole factor"}},
        {"bad token", "7767517\n2 2\nInput in 0 1 data\nReLU r 1 1 data output 0=fast\n", {}, {"line 4", "fast"}},
        {"unsupported op", "7767517\n2 2\nInput in 0 1 data\nBinaryOp b 1 1 data output 0=9 1=1\n", {}, {"op_type 9"}},
        {"wrong input channels", "7767517\n2 2\nInput in 0 1 data\nConvolution conv 1 1 data output 0=3 1=1 6=12\n",
         [] {
             Bin b;
             b.tagged(std::vector<float>(12, 0.f));
             return b;
         }(),
         {"\"conv\"", "4 input channels"}},
    };
    for (const auto& c : cases) {
        const std::string err = ErrorOf(c.param, c.bin);
        for (const auto& m : c.mentions)
            EXPECT_NE(err.find(m), std::string::npos) << c.what << ": \"" << err << "\" lacks " << m;
    }
}

// The int8 path's scales sit on a convolution's line, where the float paths do not read them: a
// model with sound ones loads as before, and one that is zero, not a number, out of all reason,
// or not of the layer's weights is refused, naming its line.
TEST(ModelLoading, Int8ScalesAreCheckedAndRefusedWithTheirLine)
{
    auto model = [](const std::string& scales) {
        return "7767517\n2 2\nInput in 0 1 data\nConvolution conv 1 1 data output 0=3 1=3 4=-233 5=1 6=81 " + scales
            + "\n";
    };
    // The weights are all 0.01: a channel's scale of 0.01 / 127 puts them at 127.
    const std::string fits = "-23331=3,7.874e-05,7.874e-05,7.874e-05";
    EXPECT_EQ(ErrorOf(model("30=0.008 " + fits), GoodWeights()), "(accepted)");
    struct Case {
        const char* what;
        std::string scales;
        const char* mentions;
    };
    const std::vector<Case> cases = {
        {"zero input scale", "30=0.0 " + fits, "input scale 0"},
        {"input scale not a number", "30=nan " + fits, "nan"},
        {"huge input scale", "30=1e30 " + fits, "input scale 1e+30"},
        {"negative input scale", "30=-0.5 " + fits, "input scale -0.5"},
        {"zero weight scale", "30=0.008 -23331=3,7.874e-05,0.0,7.874e-05", "weight scale 0 of output channel 1"},
        {"weight scale not a number", "30=0.008 -23331=3,7.874e-05,7.874e-05,NaN", "NaN"},
        {"huge weight scale", "30=0.008 -23331=3,1e38,7.874e-05,7.874e-05", "weight scale 1e+38"},
        {"scale that clips the weights", "30=0.008 -23331=3,7.874e-05,1e-6,7.874e-05", "output channel 1"},
        {"scale that rounds them away", "30=0.008 -23331=3,7.874e-05,7.874e-05,0.004", "output channel 2"},
        {"a scale short", "30=0.008 -23331=2,7.874e-05,7.874e-05", "2 for 3 output channels"},
        {"input scale alone", "30=0.008", "both"},
    };
    for (const auto& c : cases) {
        const std::string err = ErrorOf(model(c.scales), GoodWeights());
        EXPECT_NE(err.find("line 4"), std::string::npos) << c.what << ": " << err;
        EXPECT_NE(err.find(c.mentions), std::string::npos) << c.what << ": \"" << err << "\" lacks " << c.mentions;
    }
}

TEST(ModelLoading, MeasuresTheScaleAndFieldOfTheStandIns)
{
    for (const auto& [name, scale] : {std::pair{"standin-x1", 1}, {"standin-x4", 4}, {"standin-x8", 8}}) {
        const std::filesystem::path dir = QORX_TEST_DATA;
        const auto net = Net::Load(dir / (std::string(name) + ".param"), dir / (std::string(name) + ".bin"));
        EXPECT_EQ(net->scale(), scale) << name;
        // Two 3x3 convolutions at the input's resolution, and a bilinear skip.
        EXPECT_EQ(net->margin(), 2) << name;
    }
    EXPECT_THROW(Net::Load("no/such/dir/gen.param", "no/such/dir/gen.bin"), ModelError);
}

// The application previews a region by running it with a fixed context around it and from a fixed
// grid: every shipped model must look no further (the Mitchell filter of the shrink after the
// network adds up to two pixels) and keep to that grid.
TEST(ModelLoading, ShippedModelsFitTheRegionRunsContext)
{
    for (const engine::Model& model : engine::Models) {
        const std::filesystem::path dir = QORX_MODELS;
        const std::string name(model.name);
        const auto net = Net::Load(dir / (name + ".param"), dir / (name + ".bin"));
        EXPECT_LE(net->margin() + 2, processing::kRegionContext) << name;
        EXPECT_EQ(processing::kRegionGrid % net->alignment(), 0) << name;
    }
}

// Sizes whose products leave the range of int once wrapped round to 0, and the
// engine divided by them (SIGFPE). Such a file is refused with its line.
TEST(ModelLoading, SizesThatOverflowAreRefusedWithTheirLine)
{
    Bin shuffleWeights;
    shuffleWeights.tagged(std::vector<float>(324, 0.01f)).raw(std::vector<float>(12, 0.f));
    const std::string shuffle = "7767517\n3 3\nInput in 0 1 data\n"
                                "Convolution conv 1 1 data c 0=12 1=3 4=-233 5=1 6=324\n"
                                "PixelShuffle ps 1 1 c output 0=65536\n";
    const std::string shuffleError = ErrorOf(shuffle, shuffleWeights);
    EXPECT_NE(shuffleError.find("models/broken.param: line 5"), std::string::npos) << shuffleError;
    EXPECT_NE(shuffleError.find("upscale_factor"), std::string::npos) << shuffleError;

    // 2^22 x 2^21 x 2^21 is 2^64: 0 in 64 bits.
    Bin one;
    one.tagged({0.5f});
    const std::string conv = "7767517\n2 2\nInput in 0 1 data\n"
                             "Convolution conv 1 1 data output 0=4194304 1=2097152 11=2097152 6=1\n";
    const std::string convError = ErrorOf(conv, one);
    EXPECT_NE(convError.find("models/broken.param: line 4"), std::string::npos) << convError;
    EXPECT_NE(convError.find("too large"), std::string::npos) << convError;

    // The kernel's reach with its dilation, which the layer divides by its stride.
    const std::string dilated = "7767517\n2 2\nInput in 0 1 data\n"
                                "Convolution conv 1 1 data output 0=3 1=3 2=1073741824 4=-233 6=81\n";
    const std::string dilatedError = ErrorOf(dilated, GoodWeights());
    EXPECT_NE(dilatedError.find("line 4"), std::string::npos) << dilatedError;

    // Shapes that grow past the range as the picture goes through: refused, with the line.
    for (const std::string& layer : {std::string("Interp up 1 1 c output 0=1 1=1e9 2=1e9"),
                                     std::string("PixelShuffle up 1 1 c output 0=46340")}) {
        const std::string param = "7767517\n3 3\nInput in 0 1 data\n"
                                  "Convolution conv 1 1 data c 0=3 1=3 4=-233 5=1 6=81\n" + layer + "\n";
        Bin weights = GoodWeights();
        const std::string error = ErrorOf(param, weights);
        EXPECT_NE(error.find("line 5"), std::string::npos) << layer << ": " << error;
    }
}
