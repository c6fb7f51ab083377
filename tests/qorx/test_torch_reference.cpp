// Whole networks covering every layer form, against an independent PyTorch reading of the same
// files (torchnet.py), when Debian's PyTorch is installed. Channel counts of 8 and more put the
// layers on the convolution library's blocked layouts; 3 keeps them plain.

#include "TestUtil.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <unistd.h>

using namespace qorx;
using namespace qorx::test;
namespace fs = std::filesystem;

namespace {

// An absolute path, so another python3 that comes earlier in PATH is not picked up. Both the
// availability check and the reference run use it.
const char* kPython = "/usr/bin/python3";

// Tries the imports in a child shell and takes exit status 0 as yes. The static keeps the answer,
// so the interpreter starts for this check at most once per test process.
bool TorchAvailable()
{
    static const bool ok = std::system((std::string(kPython) + " -c 'import torch, numpy' >/dev/null 2>&1").c_str()) == 0;
    return ok;
}

// Writes random weights of the right length for every layer line, in file order.
Bin WeightsFor(const std::string& param, std::uint32_t seed, bool halfFloats)
{
    Bin bin;
    std::istringstream lines(param);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream ls(line);
        std::string type;
        ls >> type;
        std::smatch m;
        // The key must stand at the start of the line or after a space, so "6" finds 6=3456 but
        // not 16=3, and "0" does not match inside 20=40. Only the integer part is captured, which
        // is enough for the counts and flags read here.
        auto key = [&](const std::string& k, int fallback) {
            std::regex re("(^| )" + k + "=(-?[0-9]+)");
            return std::regex_search(line, m, re) ? std::stoi(m[2]) : fallback;
        };
        if (type == "Convolution" || type == "Deconvolution") {
            const int size = key("6", 0), out = key("0", 0);
            // Weights per output channel set the scale: 432 weights for 16 outputs give 27 each
            // and a factor of 1/sqrt(27), about 0.19, so values neither swell nor fade much from
            // layer to layer. The key 0 must be present and non-zero, as it is the divisor.
            const auto w = Random(std::size_t(size), seed++, 1.f / std::sqrt(float(size / out)));
            halfFloats ? bin.half(w) : bin.tagged(w);
            // The bias follows its layer's weights, one value per output channel, and stays raw
            // even when the weights are half floats. Without 5=1 nothing is written, and the next
            // layer's data comes straight after.
            if (key("5", 0))
                bin.raw(Random(std::size_t(out), seed++, 0.2f));
        } else if (type == "PReLU") {
            bin.raw(Random(std::size_t(key("0", 0)), seed++, 0.5f));
        }
    }
    return bin;
}

// The layout is three native ints, channels, height and width, then the values as 32-bit floats.
// ReadRaw expects the same layout in the reference's output.
void WriteRaw(const fs::path& p, const Tensor& t)
{
    std::ofstream f(p, std::ios::binary);
    const int dims[3] = {t.c, t.h, t.w};
    f.write(reinterpret_cast<const char*>(dims), sizeof dims);
    const auto v = Values(t);
    f.write(reinterpret_cast<const char*>(v.data()), std::streamsize(v.size() * 4));
}

std::vector<float> ReadRaw(const fs::path& p, int dims[3])
{
    std::ifstream f(p, std::ios::binary);
    f.read(reinterpret_cast<char*>(dims), 12);
    std::vector<float> v(std::size_t(dims[0]) * std::size_t(dims[1]) * std::size_t(dims[2]));
    f.read(reinterpret_cast<char*>(v.data()), std::streamsize(v.size() * 4));
    return v;
}

// One network to compare; halfFloats selects how WeightsFor stores the convolution and
// deconvolution weights.
struct NetCase {
    const char* name;
    std::string param;
    bool halfFloats;
};

// Key 6 must equal the kernel area times input and output channels, since WeightsFor writes
// exactly that many weights: 3 x 3 x 3 x 16 = 432, or 5 x 3 x 16 x 8 = 1920 for the oblong kernel.
// The Input line must keep the form "Input in 0 1 data 0=w 1=h 2=c", because the test reads the
// input size from it with a regular expression.
const std::vector<NetCase>& Cases()
{
    static const std::vector<NetCase> cases = {
        {"convolutions",
         "7767517\n6 6\n"
         "Input in 0 1 data 0=11 1=13 2=3\n"
         "Convolution a 1 1 data a 0=16 1=3 4=-233 5=1 6=432 9=2 -23310=1,0.1\n"
         "Convolution b 1 1 a b 0=24 1=3 3=2 4=-234 6=3456 9=1\n"
         "Convolution c 1 1 b c 0=16 1=3 2=2 4=2 14=1 15=0 16=3 5=1 6=3456 9=3 -23310=2,-0.5,0.5\n"
         "Convolution d 1 1 c d 0=8 1=5 11=3 4=-233 18=0.25 5=1 6=1920 9=4\n"
         "Convolution e 1 1 d output 0=5 1=1 5=1 6=40\n",
         false},
        {"deconvolutions",
         "7767517\n5 5\n"
         "Input in 0 1 data 0=6 1=7 2=16\n"
         "Deconvolution d1 1 1 data d1 0=16 1=4 3=2 4=1 5=1 6=4096 9=1\n"
         "Deconvolution d2 1 1 d1 d2 0=8 1=3 3=3 18=1 19=2 5=1 6=1152\n"
         "Deconvolution d3 1 1 d2 d3 0=4 1=3 2=2 4=-234 20=40 21=45 5=1 6=288 9=2 -23310=1,0.2\n"
         "Convolution tail 1 1 d3 output 0=3 1=1 6=12\n",
         true},
        {"shuffles and resizes",
         "7767517\n10 12\n"
         "Input in 0 1 data 0=10 1=9 2=3\n"
         "Convolution head 1 1 data h 0=32 1=3 4=-233 5=1 6=864\n"
         "Split sp 1 2 h h0 h1\n"
         "PixelShuffle ps0 1 1 h0 p0 0=2\n"
         "PixelShuffle ps1 1 1 h1 p1 0=2 1=1\n"
         "Concat cat 2 1 p0 p1 cat\n"
         "Interp cubic 1 1 cat big 0=3 1=2.0 2=2.0\n"
         "Interp near 1 1 big near 0=1 3=30 4=25\n"
         "Interp lin 1 1 near lin 0=2 1=0.5 2=0.5\n"
         "Convolution tail 1 1 lin output 0=3 1=3 4=-233 5=1 6=432\n",
         false},
        {"element-wise",
         "7767517\n17 21\n"
         "Input in 0 1 data 0=8 1=8 2=16\n"
         "Convolution mix 1 1 data m 0=16 1=1 5=1 6=256\n"
         "Split sp 1 5 m s1 s2 s3 s4 s5\n"
         "PReLU pr 1 1 s1 q1 0=16\n"
         "Clip cl 1 1 s2 q2 0=-0.3 1=0.4\n"
         "Sigmoid sg 1 1 s3 q3\n"
         "Eltwise prod 2 1 q1 q2 e1 0=0\n"
         "Eltwise sum 3 1 e1 q3 s4 e2 0=1 -23301=3,0.5,-1.0,2.0\n"
         "Eltwise max 2 1 e2 q1 e3 0=2\n"
         "BinaryOp sub 2 1 e3 q3 b1 0=1\n"
         "BinaryOp div 1 1 b1 b2 0=3 1=1 2=4.0\n"
         "Crop pick 1 1 s5 v 0=2 1=3 3=1 4=1\n"
         "BinaryOp bmax 2 1 b2 v b3 0=4\n"
         "ReLU leaky 1 1 b3 r 0=0.2\n"
         "Crop window 1 1 r w 0=1 1=2 2=1 3=5 4=4 5=12\n"
         "Concat rows 1 1 w c1 0=1\n"
         "Convolution tail 1 1 c1 output 0=3 1=3 4=-233 5=1 6=324\n",
         false},
        {"plain three-channel paths",
         "7767517\n9 11\n"
         "Input in 0 1 data 0=7 1=5 2=3\n"
         "Split sp 1 3 data a b c\n"
         "Interp up 1 1 a up 0=2 1=2.0 2=2.0\n"
         "Interp up2 1 1 b up2 0=1 1=2.0 2=2.0\n"
         "BinaryOp mn 2 1 up up2 m 0=5\n"
         "Convolution conv 1 1 c f 0=12 1=3 4=-233 5=1 6=324\n"
         "PixelShuffle ps 1 1 f s 0=2\n"
         "Eltwise add 2 1 m s e 0=1\n"
         "Concat wide 2 1 e e output 0=2\n",
         false},
    };
    return cases;
}

} // namespace

TEST(TorchReference, NetworksMatchPyTorch)
{
    if (!TorchAvailable())
        GTEST_SKIP() << "Debian's python3-torch is not installed";
    const fs::path dir = fs::temp_directory_path() / ("qorx-torch-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    // Results are copied out as plain values, because each case's Runner and its pool are gone
    // before the comparison starts.
    struct Ours {
        std::string name;
        std::vector<float> values;
        int c, h, w;
    };
    std::vector<Ours> ours;
    std::string cmd = std::string(kPython) + " '" + QORX_TORCHNET + "'";
    std::uint32_t seed = 100;
    for (const auto& c : Cases()) {
        // The number of results so far names the files, so file i belongs to ours[i] in the
        // comparison loop.
        const std::string base = (dir / std::to_string(ours.size())).string();
        const Bin bin = WeightsFor(c.param, seed, c.halfFloats);
        // WeightsFor takes the seed by value, so its steps are not seen here. The first case draws
        // weights from 100 up and its input from 200; the next case starts at 201.
        seed += 100;
        // Both streams are temporaries that close at the end of their statement, so the files are
        // complete before Python opens them.
        std::ofstream(base + ".param") << c.param;
        std::ofstream(base + ".bin", std::ios::binary)
            .write(reinterpret_cast<const char*>(bin.bytes.data()), std::streamsize(bin.bytes.size()));
        Runner r(c.param, bin);
        std::smatch m;
        std::regex_search(c.param, m, std::regex("Input in 0 1 data 0=(\\d+) 1=(\\d+) 2=(\\d+)"));
        // The model file gives width, height, channels, while Planar takes channels, height,
        // width.
        const int w = std::stoi(m[1]), h = std::stoi(m[2]), ch = std::stoi(m[3]);
        const Tensor input = Planar(r.pool, ch, h, w, Random(std::size_t(ch * h * w), seed++, 1.f));
        const Tensor out = r.net->run(input, r.ctx);
        ours.push_back({c.name, Values(out), out.c, out.h, out.w});
        WriteRaw(base + ".in", input);
        // Four paths per case, quoted for the shell; the last is the one Python writes. All cases
        // go into one command, so PyTorch is loaded only once for them.
        for (const char* ext : {".param", ".bin", ".in", ".out"})
            cmd += " '" + base + ext + "'";
    }
    // A failed assertion leaves the test before the folder is removed, so the printed command
    // still has its input files.
    ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
    for (std::size_t i = 0; i < ours.size(); ++i) {
        SCOPED_TRACE(ours[i].name);
        int dims[3];
        const auto ref = ReadRaw(dir / (std::to_string(i) + ".out"), dims);
        // Equal dimensions also keep the loop below in range, as it indexes our values by the
        // reference's length.
        ASSERT_EQ(ours[i].c, dims[0]);
        ASSERT_EQ(ours[i].h, dims[1]);
        ASSERT_EQ(ours[i].w, dims[2]);
        // Dividing by 1 + |reference| makes the limit absolute near zero and relative for large
        // values: 2e-5 is allowed at 0 and 2e-4 at 9.
        double worst = 0;
        for (std::size_t k = 0; k < ref.size(); ++k)
            worst = std::max(worst, std::fabs(double(ours[i].values[k]) - ref[k]) / (1.0 + std::fabs(ref[k])));
        EXPECT_LT(worst, 2e-5) << "largest relative difference";
    }
    fs::remove_all(dir);
}
