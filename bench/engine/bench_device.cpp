// Each shipped model's network on one device of the engine's list beside the processor, on
// pictures of a few sizes: seconds, GFLOP/s (two per multiply-add of the convolutions) and the
// device's time as a ratio of the processor's, both measured in this run. Run through
// `run.py BUILD --device N`, or by itself:
//
//   engine_device_bench --device N [--sizes 64,128,256] [--threads T] [--models DIR] [--storage fp32]
//
// N is the engine's device number (-g): 1 is Vulkan's first device. The devices are listed when
// N is missing or does not exist. The activations are stored in fp16 where the device can,
// unless --storage fp32 asks for fp32.

#include "qorx/Devices.h"
#include "qorx/Dnn.h"
#include "qorx/Net.h"
#include "qorx/vulkan/VulkanNet.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using namespace qorx;

namespace {

template <typename F>
double MedianSeconds(int runs, F f)
{
    std::vector<double> t;
    for (int i = 0; i < runs; ++i) {
        const auto t0 = std::chrono::steady_clock::now();
        f();
        t.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
    std::sort(t.begin(), t.end());
    return t[t.size() / 2];
}

} // namespace

int main(int argc, char** argv)
{
    std::setvbuf(stdout, nullptr, _IOLBF, 0); // each figure as it comes: the device runs take long
    int device = -1;
    int threads = int(std::max(1u, std::thread::hardware_concurrency()));
    std::vector<int> sizes = {64, 128, 256};
    vk::Storage storage = vk::Storage::Best;
    std::string models = QORX_MODELS;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string a = argv[i], v = argv[i + 1];
        if (a == "--device")
            device = std::atoi(v.c_str());
        else if (a == "--threads")
            threads = std::max(1, std::atoi(v.c_str()));
        else if (a == "--models")
            models = v;
        else if (a == "--storage")
            storage = v == "fp32" ? vk::Storage::Fp32 : vk::Storage::Best;
        else if (a == "--sizes") {
            sizes.clear();
            std::stringstream s(v);
            std::string part;
            while (std::getline(s, part, ','))
                sizes.push_back(std::max(8, std::atoi(part.c_str())));
        }
    }
    SetThreadCount(threads);
    const auto devices = ListDevices(threads);
    if (device < 1 || device >= int(devices.size())) {
        for (const auto& d : devices)
            std::printf("%s\n", DeviceLine(d).c_str());
        std::fprintf(stderr, "usage: engine_device_bench --device N (a graphics device of the list above)\n");
        return 2;
    }
    std::printf("device %s (%s)\nprocessor %s, %d threads\n", devices[std::size_t(device)].name.c_str(),
                devices[std::size_t(device)].details.c_str(), devices[0].name.c_str(), threads);
    bool heading = false;
    for (const char* name : {"gen", "cartoon", "type", "jpg1", "gif4"}) {
        const std::string param = models + "/" + name + ".param", bin = models + "/" + name + ".bin";
        auto net = Net::Load(param, bin);
        auto gpu = vk::VulkanNet::Load(device - 1, param, bin, storage);
        if (!heading) {
            std::printf("activations on the device stored in %s\n", gpu->fp16() ? "fp16" : "fp32");
            std::printf("%-8s %6s %12s %10s %12s %10s %8s\n", "model", "size", "cpu_seconds", "cpu_GFLOPs",
                        "dev_seconds", "dev_GFLOPs", "dev/cpu");
            heading = true;
        }
        for (int size : sizes) {
            BufferPool pool;
            RunContext ctx;
            ctx.pool = &pool;
            Tensor input = pool.make(3, size, size, 1);
            for (std::size_t i = 0; i < input.size(); ++i)
                input.data()[i] = float((i * 2654435761u) % 1000) / 1000.f;
            ctx.profile = true;
            net->run(input, ctx); // warm-up, and the multiply-adds
            ctx.profile = false;
            const double flops = 2 * ctx.convMacs;
            gpu->run(input, ctx); // warm-up: pipelines and buffers
            const double cpu = MedianSeconds(3, [&] { net->run(input, ctx); });
            const double dev = MedianSeconds(3, [&] { gpu->run(input, ctx); });
            std::printf("%-8s %6d %12.4f %10.2f %12.4f %10.2f %8.2f\n", name, size, cpu, flops / cpu * 1e-9, dev,
                        flops / dev * 1e-9, dev / cpu);
        }
    }
    return 0;
}
