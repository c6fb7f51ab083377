// The Vulkan path on Mesa's software driver, with the validation layers on (see CMakeLists.txt):
// the device list, every shipped model against the processor, the layers the models do not use
// yet, and the engine program without a loader and out of device memory.

#include "qorx/Devices.h"
#include "qorx/Net.h"
#include "qorx/Upscale.h"
#include "qorx/vulkan/VulkanNet.h"

#include "TestUtil.h"

#include "imaging/ImageBuffer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;
using qorx::vk::VulkanNet;

namespace {

// Sets an environment variable for one scope.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value) : name_(name)
    {
        if (const char* old = std::getenv(name))
            old_ = old;
        setenv(name, value, 1);
    }
    ~ScopedEnv()
    {
        if (old_)
            setenv(name_, old_->c_str(), 1);
        else
            unsetenv(name_);
    }

private:
    const char* name_;
    std::optional<std::string> old_;
};

// The loader's index of the first software device; fails the test when there is none.
int SoftwareDevice()
{
    const auto list = qorx::vk::ListPhysicalDevices();
    for (std::size_t i = 0; i < list.size(); ++i)
        if (list[i].kind == "software" && list[i].compute)
            return int(i);
    ADD_FAILURE() << "no software Vulkan device: install the project's packages (Mesa's Vulkan drivers)";
    return -1;
}

imaging::ImageBuffer Picture(int w, int h)
{
    imaging::ImageBuffer img(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            std::uint8_t* p = img.row(y) + x * 4;
            // Smooth ramps with edges and a little texture, as photographs and drawings have.
            p[0] = std::uint8_t(x * 255 / w);
            p[1] = std::uint8_t((x / 7 + y / 5) % 2 ? 200 : 40);
            p[2] = std::uint8_t((x * 37 + y * 91) % 251);
            p[3] = 255;
        }
    return img;
}

std::vector<std::uint8_t> Enlarge(qorx::Net& net, VulkanNet* device, const imaging::ImageBuffer& picture, int tile)
{
    qorx::BufferPool pool;
    qorx::RunContext ctx;
    ctx.pool = &pool;
    qorx::UpscaleJob job;
    job.tile = tile;
    if (device)
        job.runner = [device](const qorx::Tensor& in, qorx::RunContext& c) { return device->run(in, c); };
    std::vector<std::uint8_t> bytes;
    qorx::Upscale(net, picture, job, ctx,
                  [&](const std::uint8_t* data, int rows) {
                      bytes.insert(bytes.end(), data, data + std::size_t(rows) * picture.width * net.scale() * 3);
                  },
                  [](double) {});
    return bytes;
}

struct Difference {
    double psnr = 0;
    int most = 0;
};

Difference Compare(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b)
{
    Difference d;
    double sum = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const int e = int(a[i]) - int(b[i]);
        sum += double(e) * e;
        d.most = std::max(d.most, std::abs(e));
    }
    const double mse = sum / double(std::max<std::size_t>(a.size(), 1));
    d.psnr = mse == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 / mse);
    return d;
}

using qorx::test::Outcome;
using qorx::test::Shell;

} // namespace

TEST(VulkanDevices, TheSoftwareDriverFollowsTheProcessor)
{
    const auto devices = qorx::ListDevices(2);
    ASSERT_GE(devices.size(), 2u);
    EXPECT_EQ(devices[0].name, qorx::CpuName());
    EXPECT_EQ(devices[0].details, "kind=processor threads=2");
    const int software = SoftwareDevice();
    ASSERT_GE(software, 0);
    const auto& d = devices[std::size_t(software) + 1];
    EXPECT_EQ(d.index, software + 1);
    EXPECT_NE(d.name.find("llvmpipe"), std::string::npos) << d.name;
    EXPECT_EQ(d.details.rfind("kind=software memory=", 0), 0u) << d.details;
    EXPECT_EQ(qorx::DeviceLine(d).rfind("[" + std::to_string(software + 1) + " llvmpipe", 0), 0u);
}

TEST(VulkanDevices, WithoutALoaderOnlyTheProcessorIsListed)
{
    ScopedEnv missing("QORX_VULKAN_LOADER", "libvulkan-not-installed.so.1");
    const auto devices = qorx::ListDevices(1);
    ASSERT_EQ(devices.size(), 1u);
    EXPECT_EQ(devices[0].name, qorx::CpuName());
    try {
        qorx::vk::Context c(0);
        FAIL() << "a device without a loader";
    } catch (const qorx::vk::VulkanError& e) {
        EXPECT_NE(std::string(e.what()).find("no Vulkan driver"), std::string::npos) << e.what();
    }
}

TEST(VulkanDevices, ValidationReportsReachTheEngine)
{
    // The tests run with the validation layers named in the environment; the engine must have
    // hooked their reports, or a clean run would prove nothing.
    ASSERT_NE(std::getenv("VK_INSTANCE_LAYERS"), nullptr);
    const int software = SoftwareDevice();
    ASSERT_GE(software, 0);
    qorx::vk::Context c(software);
    EXPECT_TRUE(c.reporting());
}

// Every shipped model on the software device against the processor, whole and in tiles, with
// the activations stored as the device allows (fp16 on Mesa's software driver) and in fp32.
class VulkanModels : public ::testing::TestWithParam<std::tuple<std::string, qorx::vk::Storage>> {};

TEST_P(VulkanModels, MatchTheProcessor)
{
    const int software = SoftwareDevice();
    ASSERT_GE(software, 0);
    const fs::path dir = QORX_MODELS;
    const auto [name, storage] = GetParam();
    auto net = qorx::Net::Load(dir / (name + ".param"), dir / (name + ".bin"));
    auto device = VulkanNet::Load(software, dir / (name + ".param"), dir / (name + ".bin"), storage);
    if (storage == qorx::vk::Storage::Fp32)
        EXPECT_FALSE(device->fp16());
    else
        EXPECT_EQ(device->fp16(), device->device().fp16Storage);
    // A picture larger than the application's default tile of 128, so that it is cut.
    const auto picture = Picture(150, 36);
    for (int tile : {0, 128}) {
        SCOPED_TRACE("tile " + std::to_string(tile) + (device->fp16() ? ", fp16" : ", fp32"));
        const auto cpu = Enlarge(*net, nullptr, picture, tile);
        const auto gpu = Enlarge(*net, device.get(), picture, tile);
        ASSERT_EQ(cpu.size(), gpu.size());
        const Difference d = Compare(cpu, gpu);
        EXPECT_GE(d.psnr, 50.0);
        EXPECT_LE(d.most, 2);
        std::printf("%s, tile %d, %s: %.1f dB, at most %d levels apart\n", name.c_str(), tile,
                    device->fp16() ? "fp16" : "fp32", d.psnr, d.most);
    }
}

INSTANTIATE_TEST_SUITE_P(Shipped, VulkanModels,
                         ::testing::Combine(::testing::Values("gen", "cartoon", "type", "jpg1", "gif4"),
                                            ::testing::Values(qorx::vk::Storage::Best, qorx::vk::Storage::Fp32)),
                         [](const auto& info) {
                             return std::get<0>(info.param)
                                 + (std::get<1>(info.param) == qorx::vk::Storage::Fp32 ? "_fp32" : "_best");
                         });

// Layers and forms no shipped model uses yet, each against the processor's layer, exactly
// enough for float sums taken in another order.
TEST(VulkanLayers, AgreeWithTheProcessor)
{
    const int software = SoftwareDevice();
    ASSERT_GE(software, 0);
    using qorx::test::Bin;
    using qorx::test::Random;
    struct Case {
        const char* name;
        std::string param;
        Bin bin;
        qorx::Shape input;
    };
    std::vector<Case> cases;
    cases.push_back({"1x1, strided 3x3 with same padding, dilated, ReLU, sigmoid, clip",
                     "7767517\n6 6\nInput in 0 1 data 0=11 1=13 2=4\n"
                     "Convolution a 1 1 data a 0=5 1=1 5=1 6=20 9=1\n"
                     "Convolution b 1 1 a b 0=9 1=3 3=2 4=-233 5=1 6=405 9=4\n"
                     "Convolution c 1 1 b c 0=4 1=3 2=2 4=2 18=0.25 6=324 9=3 -23310=2,-0.5,0.5\n"
                     "ReLU r 1 1 c r 0=0.2\n"
                     "Sigmoid output 1 1 r output\n",
                     Bin{}, {4, 13, 11}});
    cases.back().bin.tagged(Random(20, 1)).raw(Random(5, 2)).tagged(Random(405, 3)).raw(Random(9, 4)).tagged(
        Random(324, 5));
    cases.push_back({"bilinear and nearest resizing, crop, concatenation, products, sums with coefficients",
                     "7767517\n9 12\nInput in 0 1 data 0=10 1=8 2=3\n"
                     "Split s 1 4 data d0 d1 d2 d3\n"
                     "Interp bl 1 1 d0 bl 0=2 1=2.0 2=2.0\n"
                     "Interp nn 1 1 d1 nn 0=1 1=2.0 2=2.0\n"
                     "Eltwise sum 2 1 bl nn sum 0=1 -23301=2,0.5,-2.0\n"
                     "Crop crop 1 1 sum crop 0=1 1=2 2=1 3=9 4=7 5=2\n"
                     "Concat cat 2 1 d2 d3 cat 0=0\n"
                     "Crop crop2 1 1 cat crop2 0=0 1=0 2=0 3=9 4=7 5=2\n"
                     "Eltwise output 2 1 crop crop2 output 0=0\n",
                     Bin{}, {3, 8, 10}});
    cases.push_back({"per-channel and scalar binary operations, leaky ReLU, pixel shuffle by position",
                     "7767517\n6 7\nInput in 0 1 data 0=6 1=5 2=8\n"
                     "Split s 1 2 data d0 d1\n"
                     "Crop px 1 1 d1 px 0=3 1=2 3=1 4=1\n"
                     "BinaryOp div 2 1 d0 px div 0=2\n"
                     "BinaryOp mx 1 1 div mx 0=4 1=1 2=-0.3\n"
                     "PixelShuffle output 1 1 mx output 0=2 1=1\n",
                     Bin{}, {8, 5, 6}});

    for (auto& c : cases)
        for (auto storage : {qorx::vk::Storage::Fp32, qorx::vk::Storage::Best}) {
            auto net = qorx::Net::FromText(c.param, c.bin.bytes, "case", false);
            auto device = VulkanNet::FromText(software, c.param, c.bin.bytes, "case", storage);
            SCOPED_TRACE(std::string(c.name) + (device->fp16() ? ", fp16" : ", fp32"));
            qorx::BufferPool pool;
            qorx::RunContext ctx;
            ctx.pool = &pool;
            const auto values = Random(std::size_t(c.input.c) * c.input.h * c.input.w, 7);
            qorx::Tensor in = qorx::test::Planar(pool, c.input.c, c.input.h, c.input.w, values);
            const qorx::Tensor want = net->run(in, ctx);
            const qorx::Tensor got = device->run(in, ctx);
            ASSERT_EQ(got.shape(), want.shape());
            const auto a = qorx::test::Values(want), b = qorx::test::Values(got);
            // fp32 storage: as exact as sums taken in another order. fp16 storage: each value stored
            // keeps 11 significant bits, a relative step of 1/2048, rounded a few times through the layers.
            float worst = 0; // the largest difference as a share of what is allowed
            for (std::size_t i = 0; i < a.size(); ++i) {
                const float allowed = device->fp16() ? 4e-3f * (1.f + std::abs(a[i])) : 1e-4f;
                worst = std::max(worst, std::abs(a[i] - b[i]) / allowed);
            }
            EXPECT_LE(worst, 1.f);
        }
}

// Stored in fp16, a run's activations take half the device memory, and the tiles chosen from that
// memory grow to match.
TEST(VulkanLayers, Fp16StorageHalvesTheMemoryARunTakes)
{
    const int software = SoftwareDevice();
    ASSERT_GE(software, 0);
    if (!qorx::vk::ListPhysicalDevices()[std::size_t(software)].fp16Storage)
        GTEST_SKIP() << "this driver does not store 16-bit values";
    qorx::test::Bin bin;
    bin.tagged(qorx::test::Random(16 * 3 * 9, 1)).raw(qorx::test::Random(16, 2));
    const std::string param = "7767517\n2 2\nInput in 0 1 data\nConvolution output 1 1 data output 0=16 1=3 4=1 5=1 6=432\n";
    auto half = VulkanNet::FromText(software, param, bin.bytes, "case", qorx::vk::Storage::Best);
    auto full = VulkanNet::FromText(software, param, bin.bytes, "case", qorx::vk::Storage::Fp32);
    ASSERT_TRUE(half->fp16());
    ASSERT_FALSE(full->fp16());
    const qorx::Shape tile{3, 96, 80};
    EXPECT_EQ(half->bytesFor(tile) * 2, full->bytesFor(tile));
    ScopedEnv limit("QORX_VULKAN_MEMORY_LIMIT", "2000000");
    auto halfLimited = VulkanNet::FromText(software, param, bin.bytes, "case", qorx::vk::Storage::Best);
    auto fullLimited = VulkanNet::FromText(software, param, bin.bytes, "case", qorx::vk::Storage::Fp32);
    EXPECT_GT(halfLimited->tileFor(4000, 3000, 1, 1), fullLimited->tileFor(4000, 3000, 1, 1));
}

TEST(VulkanLayers, ALayerTypeWithoutAShaderIsRefusedByName)
{
    const int software = SoftwareDevice();
    ASSERT_GE(software, 0);
    qorx::test::Bin bin;
    bin.raw({0.25f, 0.5f});
    try {
        VulkanNet::FromText(software, "7767517\n2 2\nInput in 0 1 data\nPReLU p 1 1 data output 0=2\n", bin.bytes);
        FAIL() << "a layer without a shader was taken";
    } catch (const qorx::ModelError& e) {
        EXPECT_NE(std::string(e.what()).find("\"PReLU\" does not run on graphics devices"), std::string::npos)
            << e.what();
    }
}

// The engine program: -g picks the device, a missing loader leaves the processor, and running out
// of device memory is named and leaves the processor to finish the job.
TEST(VulkanEngine, DevicesMissingLoaderAndDeviceMemory)
{
    const int software = SoftwareDevice();
    ASSERT_GE(software, 0);
    const fs::path work = fs::temp_directory_path() / ("qorx vulkan " + std::to_string(getpid()));
    fs::create_directories(work);
    imaging::SaveImage(Picture(24, 20), work / "in.png");
    const std::string g = std::to_string(software + 1);
    auto line = [&](const std::string& device, const std::string& out) {
        return std::string("\"") + QORX_BINARY + "\" -i \"" + (work / "in.png").string() + "\"  -t 16 -o \""
            + (work / out).string() + "\" -g " + device + " -m \"" + QORX_MODELS + "\" -n gen -s 4";
    };

    const Outcome list = Shell(line("999", "none.png"));
    EXPECT_NE(list.output.find("\n[" + g + " llvmpipe"), std::string::npos) << list.output;

    const Outcome onDevice = Shell(line(g, "device.png"));
    ASSERT_EQ(onDevice.code, 0) << onDevice.output;
    const Outcome onProcessor = Shell(line("0", "cpu.png"));
    ASSERT_EQ(onProcessor.code, 0) << onProcessor.output;
    const auto a = imaging::LoadImage(work / "device.png"), b = imaging::LoadImage(work / "cpu.png");
    ASSERT_EQ(a.width, 96);
    ASSERT_EQ(b.width, 96);
    std::vector<std::uint8_t> pa(a.row(0), a.row(0) + std::size_t(a.width) * a.height * 4);
    std::vector<std::uint8_t> pb(b.row(0), b.row(0) + std::size_t(b.width) * b.height * 4);
    EXPECT_GE(Compare(pa, pb).psnr, 50.0);

    {
        ScopedEnv missing("QORX_VULKAN_LOADER", "libvulkan-not-installed.so.1");
        const Outcome alone = Shell(line("999", "none.png"));
        EXPECT_NE(alone.output.find("[0 "), std::string::npos) << alone.output;
        EXPECT_EQ(alone.output.find("[1 "), std::string::npos) << alone.output;
        const Outcome refused = Shell(line(g, "none.png"));
        EXPECT_NE(refused.output.find("select device " + g + " failed: invalid gpu device"), std::string::npos)
            << refused.output;
        const Outcome processor = Shell(line("0", "cpu2.png"));
        EXPECT_EQ(processor.code, 0) << processor.output;
        EXPECT_TRUE(fs::exists(work / "cpu2.png"));
    }
    {
        // Left to the engine (-t 0), the tiles shrink to what the device's memory holds; the whole
        // picture at once does not fit. A small x4 network keeps this quick.
        const fs::path small = work / "small";
        fs::create_directories(small);
        fs::copy_file(fs::path(QORX_TEST_DATA) / "standin-x4.param", small / "gen.param");
        fs::copy_file(fs::path(QORX_TEST_DATA) / "standin-x4.bin", small / "gen.bin");
        imaging::SaveImage(Picture(64, 64), work / "large.png");
        // Half as much where the activations are stored in fp16, which halves what a tile takes.
        const bool fp16 = qorx::vk::ListPhysicalDevices()[std::size_t(software)].fp16Storage;
        ScopedEnv limit("QORX_VULKAN_MEMORY_LIMIT", fp16 ? "1250000" : "2500000");
        auto large = [&](const std::string& tile, const std::string& device, const std::string& out) {
            return std::string("\"") + QORX_BINARY + "\" -i \"" + (work / "large.png").string() + "\"  -t " + tile
                + " -o \"" + (work / out).string() + "\" -g " + device + " -m \"" + small.string() + "\" -n gen -s 4";
        };
        const Outcome whole = Shell(large("64", g, "whole.png"));
        EXPECT_NE(whole.output.find("out of graphics memory"), std::string::npos) << whole.output;
        // Said as the device's failure, which the window offers to run again on the processor.
        EXPECT_NE(whole.output.find("\nupscale on device " + g + " failed: "), std::string::npos) << whole.output;
        EXPECT_FALSE(fs::exists(work / "whole.png"));
        const Outcome automatic = Shell(large("0", g, "auto.png"));
        ASSERT_EQ(automatic.code, 0) << automatic.output;
        ASSERT_EQ(Shell(large("0", "0", "auto-cpu.png")).code, 0);
        const auto x = imaging::LoadImage(work / "auto.png"), y = imaging::LoadImage(work / "auto-cpu.png");
        ASSERT_EQ(x.width, 256);
        std::vector<std::uint8_t> px(x.row(0), x.row(0) + std::size_t(x.width) * x.height * 4);
        std::vector<std::uint8_t> py(y.row(0), y.row(0) + std::size_t(y.width) * y.height * 4);
        EXPECT_GE(Compare(px, py).psnr, 50.0);
    }
    {
        ScopedEnv tiny("QORX_VULKAN_MEMORY_LIMIT", "300000");
        const Outcome full = Shell(line(g, "full.png"));
        EXPECT_NE(full.code, 0);
        EXPECT_NE(full.output.find("failed"), std::string::npos) << full.output;
        EXPECT_NE(full.output.find("out of graphics memory"), std::string::npos) << full.output;
        EXPECT_NE(full.output.find(" device " + g + " failed: "), std::string::npos) << full.output;
        EXPECT_FALSE(fs::exists(work / "full.png"));
        const Outcome processor = Shell(line("0", "full.png"));
        EXPECT_EQ(processor.code, 0) << processor.output;
    }
    fs::remove_all(work);
}
