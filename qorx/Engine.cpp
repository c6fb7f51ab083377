#include "qorx/Engine.h"

#include "qorx/CommandLine.h"
#include "qorx/CpuFeatures.h"
#include "qorx/Devices.h"
#include "qorx/Dnn.h"
#include "qorx/Net.h"
#include "qorx/PngStream.h"
#include "qorx/Upscale.h"
#include "qorx/vulkan/VulkanNet.h"

#include "imaging/ImageBuffer.h"
#include "imaging/Resample.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <new>
#include <sstream>
#include <thread>
#include <vector>

#ifdef __linux__
#include <time.h>
#include <unistd.h>
#endif

namespace qorx {

namespace {

void Say(const std::string& line)
{
    std::fputs(line.c_str(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

// Every failure ends in exactly one such line: the application stops at the word "failed".
int Fail(const std::string& line, int code = 1)
{
    std::fflush(stdout);
    std::fputs(line.c_str(), stderr);
    std::fputc('\n', stderr);
    std::fflush(stderr);
    return code;
}

std::string Text(const std::filesystem::path& p)
{
    const auto u8 = p.u8string();
    return std::string(u8.begin(), u8.end());
}

using Clock = std::chrono::steady_clock;

double Since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

// Seconds from the process's creation to now, to the system's clock tick (10 ms on most), or -1
// where that cannot be known.
double ProcessAge()
{
#ifdef __linux__
    std::ifstream f("/proc/self/stat");
    std::string stat((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    const auto close = stat.rfind(')');
    if (close == std::string::npos)
        return -1;
    std::istringstream fields(stat.substr(close + 1));
    std::string field;
    // Field 22, the start time in clock ticks after boot; field 3 comes first after the name.
    for (int i = 3; i <= 22 && fields >> field; ++i) {
    }
    timespec now{};
    if (!fields || clock_gettime(CLOCK_BOOTTIME, &now) != 0)
        return -1;
    const double started = std::strtod(field.c_str(), nullptr) / double(sysconf(_SC_CLK_TCK));
    return std::max(0.0, double(now.tv_sec) + double(now.tv_nsec) * 1e-9 - started);
#else
    return -1;
#endif
}

// Where one run's time went, for -v.
struct Phases {
    double start = -1, load = 0, primitives = 0, decode = 0, network = 0, encode = 0, write = 0;

    std::string line(double total) const
    {
        char text[320];
        const double rest = total - load - primitives - decode - network - encode - write;
        std::snprintf(text, sizeof text,
                      "time (ms): start %s, load %.1f, primitives %.1f, decode %.1f, network %.1f, encode %.1f, "
                      "write %.1f, other %.1f, total %.1f%s",
                      start < 0 ? "-" : std::to_string(int(std::lround(start * 1000))).c_str(), load * 1000,
                      primitives * 1000, decode * 1000, network * 1000, encode * 1000, write * 1000, rest * 1000,
                      (total + std::max(0.0, start)) * 1000, start < 0 ? "" : " (start to the clock tick)");
        return text;
    }
};

void SayTime(const Options& o, const Phases& p, double total)
{
    if (!o.verbose)
        return;
    std::fflush(stdout);
    std::fputs(p.line(total).c_str(), stderr);
    std::fputc('\n', stderr);
    std::fflush(stderr);
}

// Rows of the enlarged picture in, rows of it shrunk by `factor` with the Mitchell filter out to
// `write`: the application's shrink, done as the rows come.
RowSink ShrinkingSink(int width, int height, int factor, int channels, RowSink write)
{
    struct State {
        std::unique_ptr<imaging::RowResampler> resampler;
        std::vector<std::uint8_t> rgba, packed;
    };
    auto state = std::make_shared<State>();
    const int outWidth = width / factor;
    state->rgba.resize(std::size_t(width) * 4);
    state->packed.resize(std::size_t(outWidth) * channels);
    state->resampler = std::make_unique<imaging::RowResampler>(
        width, height, outWidth, height / factor, imaging::ResampleFilter::Mitchell, channels == 4,
        [state = state.get(), outWidth, channels, write](const std::uint8_t* rgba, int) {
            if (channels == 4) {
                write(rgba, 1);
                return;
            }
            for (int x = 0; x < outWidth; ++x)
                std::copy(rgba + x * 4, rgba + x * 4 + 3, state->packed.data() + x * 3);
            write(state->packed.data(), 1);
        });
    return [state, width, channels](const std::uint8_t* data, int rows) {
        for (int r = 0; r < rows; ++r) {
            const std::uint8_t* row = data + std::size_t(r) * width * channels;
            if (channels == 4) {
                state->resampler->push(row);
                continue;
            }
            for (int x = 0; x < width; ++x) {
                std::copy(row + x * 3, row + x * 3 + 3, state->rgba.data() + x * 4);
                state->rgba[std::size_t(x) * 4 + 3] = 255;
            }
            state->resampler->push(state->rgba.data());
        }
    };
}

// A failure of the graphics device during a run.
class DeviceFailure : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Enlarges one picture with a loaded network. Returns the failure line, or an empty text when
// the output file is complete.
std::string RunPicture(Net& net, vk::VulkanNet* device, const Options& o, const std::filesystem::path& input,
                       const std::filesystem::path& output, Phases& t)
{
    try {
        imaging::ImageBuffer picture;
        auto t0 = Clock::now();
        try {
            picture = imaging::LoadImage(input);
        } catch (const std::bad_alloc&) {
            throw;
        } catch (const std::exception& e) {
            return "decode image " + Text(input) + " failed: " + e.what();
        }
        t.decode = Since(t0);
        // A damaged picture is not enlarged as if it were whole, grey where its data is missing.
        if (!picture.damage.empty())
            return "decode image " + Text(input) + " failed: the picture is damaged: " + picture.damage;
        if (picture.empty())
            return "decode image " + Text(input) + " failed: the picture is empty";

        const long long outW = (long long)picture.width * net.scale();
        const long long outH = (long long)picture.height * net.scale();
        if (outW > 0x7fffffffLL / 4 || outH > 0x7fffffffLL / 4)
            return "upscale failed: the result would be too large (" + std::to_string(outW) + " x "
                + std::to_string(outH) + ")";
        // -r shrinks the enlarged picture as it comes, so that neither the engine nor the file
        // ever holds it at full size; sizes are truncated, as the application's shrink does
        const long long fileW = outW / o.reduce, fileH = outH / o.reduce;
        if (fileW < 1 || fileH < 1)
            return "upscale failed: the picture is too small to be shrunk by " + std::to_string(o.reduce);

        BufferPool pool;
        RunContext ctx;
        ctx.pool = &pool;
        UpscaleJob job;
        job.tile = o.tile;
        job.pixels = PixelConventionFor(o.model);
        if (device) {
            // What fails on the device is told apart from the picture's own failures: the
            // processor may still run it.
            job.runner = [device](const Tensor& in, RunContext& c) {
                try {
                    return device->run(in, c);
                } catch (const std::bad_alloc&) {
                    throw;
                } catch (const std::exception& e) {
                    throw DeviceFailure(e.what());
                }
            };
            // Left to the engine, the tiles are as large as the device's memory allows.
            if (o.tile == 0)
                job.tile = device->tileFor(picture.width, picture.height, net.margin(), net.alignment());
        }
        try {
            t0 = Clock::now();
            const double primitives0 = PrimitiveSeconds();
            double sink = 0;
            const int channels = OutputChannels(picture);
            PngStream png(output, int(fileW), int(fileH), channels);
            RowSink write = [&png](const std::uint8_t* data, int rows) { png.write(data, rows); };
            if (o.reduce > 1)
                write = ShrinkingSink(int(outW), int(outH), o.reduce, channels, write);
            Upscale(
                net, picture, job, ctx,
                [&](const std::uint8_t* data, int rows) {
                    const auto s0 = Clock::now();
                    write(data, rows);
                    sink += Since(s0);
                },
                [](double p) {
                    char line[32];
                    std::snprintf(line, sizeof line, "%.2f%%", p);
                    Say(line);
                });
            const auto f0 = Clock::now();
            png.finish();
            sink += Since(f0);
            t.primitives = PrimitiveSeconds() - primitives0;
            t.network = Since(t0) - sink - t.primitives;
            t.write = png.writeSeconds();
            t.encode = sink - t.write;
        } catch (const WriteError& e) {
            return "write image " + Text(output) + " failed: " + e.what();
        }
    } catch (const DeviceFailure& e) {
        return "upscale on device " + std::to_string(o.device) + " failed: " + e.what();
    } catch (const std::bad_alloc&) {
        return "upscale failed: not enough memory (try a smaller tile size)";
    } catch (const std::exception& e) {
        return std::string("upscale failed: ") + e.what();
    } catch (...) {
        return "upscale failed: unexpected error";
    }
    return {};
}

// A model runs in int8 by default where that has been measured to pay: at least 1.8 times as fast
// as FP32 and within 0.1 dB of it on each of the model's held-out sets; else in bfloat16 where
// that pays (1.5 times, within 0.05 dB) on a processor that multiplies bfloat16; else in FP32.
// Measured with bench/quality --precisions and bench/engine --table on an AMD EPYC with AVX-512
// VNNI and BF16: bfloat16 keeps every model within 0.03 dB and runs gen's network 1.8 times as
// fast at the application's tile of 128 and about 3 times on a whole megapixel. int8 (VNNI) is
// within 0.05 dB for gen, type and jpg1 but not for cartoon and gif4 (0.16 dB), and on small
// pictures and tiles it is not yet faster than bfloat16, so it is asked for with -p int8; with
// AVX2's byte multiply-adds alone it measured about 1.3 times FP32 on a whole megapixel.
const std::vector<std::string> kInt8ByDefault{};
const std::vector<std::string> kBf16ByDefault{"gen", "cartoon", "type", "jpg1", "gif4"};

struct PathChoice {
    bool bf16 = false;
    bool int8 = false;
    std::string why; // for -v
};

bool Listed(const std::vector<std::string>& list, const std::string& model)
{
    return std::find(list.begin(), list.end(), model) != list.end();
}

PathChoice ChoosePath(Precision asked, const std::string& model, bool bf16Native, bool int8Vnni, bool hasInt8)
{
    if (asked == Precision::Fp32)
        return {false, false, "fp32 (-p fp32)"};
    if (asked == Precision::Bf16)
        return {true, false, "bf16 (-p bf16)"};
    if (asked == Precision::Int8)
        return {false, true, "int8 (-p int8)"};
    if (Listed(kInt8ByDefault, model) && int8Vnni && hasInt8)
        return {false, true, "int8 (measured to pay for " + model + " with VNNI)"};
    if (!bf16Native)
        return {false, false, "fp32 (no bfloat16 kernels for this processor)"};
    if (Listed(kBf16ByDefault, model))
        return {true, false, "bf16 (measured to pay for " + model + ")"};
    return {false, false, "fp32 (bf16 with -p bf16: not measured to pay for " + model + ")"};
}

void SayPath(const Options& o, const PathChoice& path)
{
    if (!o.verbose)
        return;
    std::fflush(stdout);
    std::fputs(("processor: " + FeatureText(ProcessorFeatures()) + "; path: " + path.why + "\n").c_str(), stderr);
    std::fflush(stderr);
}

struct ListEntry {
    std::filesystem::path input, output;
};

// One line of a list: its input name, a tab and its output name, in UTF-8; a "\r" before the line
// feed is left out. Throws UsageError naming the line that does not fit.
ListEntry ParseListLine(const std::string& line, int number, const std::string& source)
{
    const auto tab = line.find('\t');
    if (tab == std::string::npos || tab == 0 || tab + 1 == line.size() || line.find('\t', tab + 1) != std::string::npos)
        throw UsageError("line " + std::to_string(number) + " of " + source
                         + " is not an input name, a tab and an output name");
    return {PathFromUtf8(line.substr(0, tab)), PathFromUtf8(line.substr(tab + 1))};
}

// A list of pictures: a line per picture. Empty lines are left out.
std::vector<ListEntry> ReadList(const std::filesystem::path& file)
{
    std::ifstream f(file, std::ios::binary);
    if (!f)
        throw UsageError("cannot open the list " + Text(file));
    std::vector<ListEntry> entries;
    std::string line;
    for (int number = 1; std::getline(f, line); ++number) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (!line.empty())
            entries.push_back(ParseListLine(line, number, "the list " + Text(file)));
    }
    if (f.bad())
        throw UsageError("cannot read the list " + Text(file));
    return entries;
}

} // namespace

int EngineMain(const std::vector<std::string>& args)
{
    const auto begun = Clock::now();
    Phases phases;
    phases.start = ProcessAge();
    RemoveTemporaryOnSignal();
    Options o;
    try {
        o = ParseCommandLine(args);
    } catch (const UsageError& e) {
        Say(kUsage);
        return Fail(std::string("parse arguments failed: ") + e.what(), 2);
    }
    if (o.help) {
        Say(kUsage);
        return 0;
    }

    const int threads = o.threads > 0 ? o.threads : int(std::max(1u, std::thread::hardware_concurrency()));
    SetThreadCount(threads);
    // A run on the processor lists the processor alone; any other choice (999 asks for the list)
    // needs the graphics devices too.
    const auto devices = ListDevices(threads, o.device != 0);
    for (const auto& d : devices)
        Say(DeviceLine(d));
    if (std::none_of(devices.begin(), devices.end(), [&](const Device& d) { return d.index == o.device; }))
        return Fail("select device " + std::to_string(o.device) + " failed: invalid gpu device", 3);

    if (o.precision == Precision::Bf16 && !Bf16Native())
        return Fail("select precision bf16 failed: this processor does not multiply bfloat16 natively", 2);
    if (o.precision == Precision::Int8 && !Int8Native())
        return Fail("select precision int8 failed: no int8 convolution kernels for this processor (AVX2 or later)", 2);

    std::vector<ListEntry> list;
    if (o.hasList) {
        if (o.hasInput || o.hasOutput) {
            Say(kUsage);
            return Fail("parse arguments failed: -l takes the place of -i and -o", 2);
        }
        // "-l -" reads the list from the standard input as it comes (below).
        if (o.list != "-") {
            try {
                list = ReadList(o.list);
            } catch (const UsageError& e) {
                return Fail(std::string("read list failed: ") + e.what(), 2);
            }
        }
    } else if (!o.hasInput || !o.hasOutput) {
        Say(kUsage);
        return Fail(std::string("parse arguments failed: ") + (o.hasInput ? "-o" : "-i") + " is missing", 2);
    }

    // The convolution library readies itself on another core while the model loads; the first
    // pass then starts from a library that has run its code once.
    std::jthread warmUp;
    if (o.device == 0 && threads > 1)
        warmUp = std::jthread(WarmUp, Bf16Native() && (o.precision == Precision::Auto || o.precision == Precision::Bf16));
    std::unique_ptr<Net> net;
    try {
        const auto t0 = Clock::now();
        const double primitives0 = PrimitiveSeconds();
        net = Net::Load(o.modelDir / PathFromUtf8(o.model + ".param"), o.modelDir / PathFromUtf8(o.model + ".bin"));
        phases.load = Since(t0) - (PrimitiveSeconds() - primitives0);
        phases.primitives = PrimitiveSeconds() - primitives0;
    } catch (const std::bad_alloc&) {
        return Fail("load model " + o.model + " failed: not enough memory");
    } catch (const std::exception& e) {
        return Fail("load model " + o.model + " failed: " + e.what());
    }
    // Devices after the processor are Vulkan's; the network's tiling stays the processor's.
    std::unique_ptr<vk::VulkanNet> device;
    if (o.device > 0) {
        try {
            const auto t0 = Clock::now();
            device = vk::VulkanNet::Load(o.device - 1, o.modelDir / PathFromUtf8(o.model + ".param"),
                                         o.modelDir / PathFromUtf8(o.model + ".bin"));
            phases.load += Since(t0);
        } catch (const std::bad_alloc&) {
            return Fail("select device " + std::to_string(o.device) + " failed: not enough memory");
        } catch (const std::exception& e) {
            // The processor's network loaded: a layer the device cannot run is the device's failure.
            return Fail("select device " + std::to_string(o.device) + " failed: " + e.what());
        }
    }
    if (o.scale != 0 && o.scale != net->scale())
        return Fail("load model " + o.model + " failed: the model enlarges by " + std::to_string(net->scale())
                    + ", not by " + std::to_string(o.scale) + " as -s asks");
    if (o.precision == Precision::Int8 && !net->hasInt8Scales())
        return Fail("select precision int8 failed: model " + o.model + " has no int8 scales", 2);
    // The path is decided once the model is known: int8 needs its scales.
    if (warmUp.joinable())
        warmUp.join();
    const PathChoice path = ChoosePath(o.precision, o.model, Bf16Native(), Int8Vnni(), net->hasInt8Scales());
    SetBf16(path.bf16);
    SetInt8(path.int8);
    SayPath(o, path);

    if (!o.hasList) {
        Phases picture;
        const std::string failure = RunPicture(*net, device.get(), o, o.input, o.output, picture);
        if (!failure.empty())
            return Fail(failure);
        picture.start = phases.start;
        picture.load = phases.load;
        picture.primitives += phases.primitives;
        SayTime(o, picture, Since(begun));
        return 0;
    }

    // One load for every picture of the list; a picture that fails is reported and the rest go on.
    // A list on the standard input is taken a line at a time and each picture run as its line
    // comes, so that whoever writes it can choose the next picture once the last one has ended;
    // the list ends with the input.
    const bool streamed = o.list == "-";
    int failures = 0;
    int refusedLines = 0;
    std::size_t count = 0;
    int lineNumber = 0;
    Phases sum = phases;
    for (std::size_t i = 0;; ++i) {
        ListEntry entry;
        if (streamed) {
            std::string line;
            bool taken = false;
            while (!taken && std::getline(std::cin, line)) {
                ++lineNumber;
                if (!line.empty() && line.back() == '\r')
                    line.pop_back();
                if (line.empty())
                    continue;
                try {
                    entry = ParseListLine(line, lineNumber, "the standard input");
                    taken = true;
                } catch (const UsageError& e) {
                    ++refusedLines;
                    Fail(std::string("read list failed: ") + e.what());
                }
            }
            if (!taken)
                break;
        } else {
            if (i >= list.size())
                break;
            entry = list[i];
        }
        ++count;
        const auto t0 = Clock::now();
        Say("picture " + std::to_string(i + 1) + (streamed ? std::string() : " of " + std::to_string(list.size()))
            + ": " + Text(entry.input));
        Phases picture;
        const std::string failure = RunPicture(*net, device.get(), o, entry.input, entry.output, picture);
        sum.primitives += picture.primitives;
        sum.decode += picture.decode;
        sum.network += picture.network;
        sum.encode += picture.encode;
        sum.write += picture.write;
        if (!failure.empty()) {
            ++failures;
            Fail(failure);
            continue;
        }
        Say("done: " + Text(entry.output));
        SayTime(o, picture, Since(t0));
    }
    if (o.verbose) {
        std::fflush(stdout);
        std::fputs(("all pictures: " + sum.line(Since(begun))).c_str(), stderr);
        std::fputc('\n', stderr);
    }
    const std::size_t done = count - std::size_t(failures);
    failures += refusedLines;
    if (failures == 0) {
        Say(std::to_string(done) + " pictures done");
        return 0;
    }
    return Fail(std::to_string(done) + " pictures done, " + std::to_string(failures) + " failed");
}

} // namespace qorx
