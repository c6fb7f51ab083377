// Times the engine on one picture: the whole network at once, the application's default tile
// size, and the convolutions alone. Prints "key value" lines for run.py, which sets them against
// PyTorch measured in the same run.
//
//   engine_bench MODEL.param MODEL.bin PICTURE.rgb WIDTH HEIGHT THREADS [RUNS [net-only] [bf16|int8]]
//
// net-only leaves out the runs through the tiling; bf16 runs the convolutions in bfloat16, int8
// those with int8 scales in the model file in int8.

#include "qorx/Dnn.h"
#include "qorx/Net.h"
#include "qorx/Upscale.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <string>
#include <vector>

using namespace qorx;

namespace {

double Seconds(const std::chrono::steady_clock::time_point& t0)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

struct Timing {
    double wall; // median
    double cpu;  // processor time of all threads, median
};

// On a busy machine the wall time also counts the time other programs had the cores; the
// processor time does not.
template <typename F>
Timing Median(int runs, F f)
{
    std::vector<double> t, c;
    for (int i = 0; i < runs; ++i) {
        const auto t0 = std::chrono::steady_clock::now();
        const std::clock_t c0 = std::clock();
        f();
        t.push_back(Seconds(t0));
        c.push_back(double(std::clock() - c0) / CLOCKS_PER_SEC);
    }
    std::sort(t.begin(), t.end());
    std::sort(c.begin(), c.end());
    return {t[t.size() / 2], c[c.size() / 2]};
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 7) {
        std::fprintf(stderr, "usage: engine_bench MODEL.param MODEL.bin PICTURE.rgb WIDTH HEIGHT THREADS\n");
        return 2;
    }
    const int w = std::atoi(argv[4]), h = std::atoi(argv[5]), threads = std::atoi(argv[6]);
    const int runs = argc > 7 ? std::max(1, std::atoi(argv[7])) : 5;
    bool netOnly = false, bf16 = false, int8 = false;
    for (int i = 8; i < argc; ++i) {
        netOnly = netOnly || std::string(argv[i]) == "net-only";
        bf16 = bf16 || std::string(argv[i]) == "bf16";
        int8 = int8 || std::string(argv[i]) == "int8";
    }
    if (bf16 && !Bf16Native()) {
        std::fprintf(stderr, "engine_bench: this processor does not multiply bfloat16 natively\n");
        return 2;
    }
    if (int8 && !Int8Native()) {
        std::fprintf(stderr, "engine_bench: no int8 convolution kernels for this processor\n");
        return 2;
    }
    SetThreadCount(threads);
    SetBf16(bf16);
    SetInt8(int8);
    auto net = Net::Load(argv[1], argv[2]);
    if (int8 && !net->hasInt8Scales()) {
        std::fprintf(stderr, "engine_bench: %s has no int8 scales\n", argv[1]);
        return 2;
    }

    imaging::ImageBuffer picture(w, h);
    {
        std::vector<std::uint8_t> rgb(std::size_t(w) * h * 3);
        std::ifstream(argv[3], std::ios::binary).read(reinterpret_cast<char*>(rgb.data()), std::streamsize(rgb.size()));
        for (std::size_t i = 0; i < std::size_t(w) * h; ++i) {
            picture.pixels[i * 4 + 0] = rgb[i * 3 + 2];
            picture.pixels[i * 4 + 1] = rgb[i * 3 + 1];
            picture.pixels[i * 4 + 2] = rgb[i * 3 + 0];
        }
    }

    BufferPool pool;
    RunContext ctx;
    ctx.pool = &pool;

    // The network alone on the whole picture, as PyTorch will run it.
    Tensor input = pool.make(3, h, w, 1);
    for (int c = 0; c < 3; ++c)
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                input.at(c, y, x) = picture.row(y)[x * 4 + 2 - c] / 255.f;
    Tensor out = net->run(input, ctx); // warm-up: kernels generated, buffers allocated
    const Timing netTime = Median(runs, [&] { out = net->run(input, ctx); });

    ctx.profile = true;
    net->run(input, ctx);
    ctx.profile = false;
    double convSeconds = 0, convCpu = 0;
    for (const auto& [type, s] : ctx.secondsByType)
        if (type == "Convolution" || type == "Deconvolution") {
            convSeconds += s;
            convCpu += ctx.cpuSecondsByType[type];
        }

    auto upscale = [&](int tile) {
        UpscaleJob job;
        job.tile = tile;
        Upscale(*net, picture, job, ctx, [](const std::uint8_t*, int) {}, [](double) {});
    };
    Timing tile0{0, 0}, tile128{0, 0};
    if (!netOnly) {
        upscale(0);
        tile0 = Median(3, [&] { upscale(0); });
        upscale(128);
        tile128 = Median(3, [&] { upscale(128); });
    }

    // Save the output for run.py's check that both ran the same network.
    {
        std::ofstream f(std::string(argv[3]) + ".qorx.out", std::ios::binary);
        const int dims[3] = {out.c, out.h, out.w};
        f.write(reinterpret_cast<const char*>(dims), sizeof dims);
        f.write(reinterpret_cast<const char*>(out.data()), std::streamsize(std::size_t(out.c) * out.plane() * 4));
    }

    std::printf("scale %d\nmargin %d\nnet_seconds %.6f\nnet_cpu %.6f\nconv_seconds %.6f\nconv_cpu %.6f\n"
                "conv_macs %.0f\n",
                net->scale(), net->margin(), netTime.wall, netTime.cpu, convSeconds, convCpu, ctx.convMacs);
    std::printf("upscale_tile0_seconds %.6f\nupscale_tile0_cpu %.6f\nupscale_tile128_seconds %.6f\n"
                "upscale_tile128_cpu %.6f\n",
                tile0.wall, tile0.cpu, tile128.wall, tile128.cpu);
    for (const auto& [type, s] : ctx.secondsByType)
        std::printf("layer_seconds %s %.6f\n", type.c_str(), s);
    return 0;
}
