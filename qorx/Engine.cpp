#include "Engine.h"

#include "CommandLine.h"
#include "Devices.h"
#include "Net.h"
#include "PngStream.h"
#include "Upscale.h"

#include <ImageBuffer.h>
#include <Resample.h>

#include <algorithm>
#include <memory>
#include <vector>
#include <cstdio>
#include <new>
#include <thread>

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

// Rows of the enlarged picture in, rows of it shrunk by `factor` with the Mitchell filter out to
// the PNG: the application's shrink, done as the rows come.
RowSink ShrinkingSink(int width, int height, int factor, int channels, PngStream& png)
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
        [state = state.get(), outWidth, channels, &png](const std::uint8_t* rgba, int) {
            if (channels == 4) {
                png.write(rgba, 1);
                return;
            }
            for (int x = 0; x < outWidth; ++x)
                std::copy(rgba + x * 4, rgba + x * 4 + 3, state->packed.data() + x * 3);
            png.write(state->packed.data(), 1);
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

} // namespace

int EngineMain(const std::vector<std::string>& args)
{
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
    const auto devices = ListDevices(threads);
    for (const auto& d : devices)
        Say(DeviceLine(d));
    if (std::none_of(devices.begin(), devices.end(), [&](const Device& d) { return d.index == o.device; }))
        return Fail("select device " + std::to_string(o.device) + " failed: invalid gpu device", 3);

    if (!o.hasInput || !o.hasOutput) {
        Say(kUsage);
        return Fail(std::string("parse arguments failed: ") + (o.hasInput ? "-o" : "-i") + " is missing", 2);
    }

    try {
        std::unique_ptr<Net> net;
        try {
            net = Net::Load(o.modelDir / PathFromUtf8(o.model + ".param"), o.modelDir / PathFromUtf8(o.model + ".bin"));
        } catch (const std::bad_alloc&) {
            throw;
        } catch (const std::exception& e) {
            return Fail("load model " + o.model + " failed: " + e.what());
        }
        if (o.scale != 0 && o.scale != net->scale())
            return Fail("load model " + o.model + " failed: the model enlarges by " + std::to_string(net->scale())
                        + ", not by " + std::to_string(o.scale) + " as -s asks");

        imaging::ImageBuffer picture;
        try {
            picture = imaging::LoadImage(o.input);
        } catch (const std::bad_alloc&) {
            throw;
        } catch (const std::exception& e) {
            return Fail("decode image " + Text(o.input) + " failed: " + e.what());
        }
        if (picture.empty())
            return Fail("decode image " + Text(o.input) + " failed: the picture is empty");

        const long long outW = (long long)picture.width * net->scale();
        const long long outH = (long long)picture.height * net->scale();
        if (outW > 0x7fffffffLL / 4 || outH > 0x7fffffffLL / 4)
            return Fail("upscale failed: the result would be too large (" + std::to_string(outW) + " x "
                        + std::to_string(outH) + ")");

        // -r shrinks the enlarged picture as it comes, so that neither the engine nor the file
        // ever holds it at full size; sizes are truncated, as the application's shrink does
        const long long fileW = outW / o.reduce, fileH = outH / o.reduce;
        if (fileW < 1 || fileH < 1)
            return Fail("upscale failed: the picture is too small to be shrunk by " + std::to_string(o.reduce));

        BufferPool pool;
        RunContext ctx;
        ctx.pool = &pool;
        UpscaleJob job;
        job.tile = o.tile;
        job.pixels = PixelConventionFor(o.model);
        try {
            const int channels = OutputChannels(picture);
            PngStream png(o.output, int(fileW), int(fileH), channels);
            const RowSink write = o.reduce == 1 ? RowSink([&](const std::uint8_t* data, int rows) { png.write(data, rows); })
                                                : ShrinkingSink(int(outW), int(outH), o.reduce, channels, png);
            Upscale(
                *net, picture, job, ctx, write,
                [](double p) {
                    char line[32];
                    std::snprintf(line, sizeof line, "%.2f%%", p);
                    Say(line);
                });
            png.finish();
        } catch (const WriteError& e) {
            return Fail("write image " + Text(o.output) + " failed: " + e.what());
        }
    } catch (const std::bad_alloc&) {
        return Fail("upscale failed: not enough memory (try a smaller tile size)");
    } catch (const std::exception& e) {
        return Fail(std::string("upscale failed: ") + e.what());
    } catch (...) {
        return Fail("upscale failed: unexpected error");
    }
    return 0;
}

} // namespace qorx
