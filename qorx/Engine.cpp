#include "Engine.h"

#include "CommandLine.h"
#include "Devices.h"
#include "Net.h"
#include "PngStream.h"
#include "Upscale.h"

#include <ImageBuffer.h>

#include <algorithm>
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

        BufferPool pool;
        RunContext ctx;
        ctx.pool = &pool;
        UpscaleJob job;
        job.tile = o.tile;
        job.pixels = PixelConventionFor(o.model);
        try {
            PngStream png(o.output, int(outW), int(outH), OutputChannels(picture));
            Upscale(
                *net, picture, job, ctx, [&](const std::uint8_t* data, int rows) { png.write(data, rows); },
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
