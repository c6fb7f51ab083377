#pragma once
// Running a network over a picture tile by tile, handing on finished rows as they come.

#include "qorx/Net.h"

#include "imaging/ImageBuffer.h"

#include <cstdint>
#include <functional>

namespace qorx {

// How a model wants its pixels; every model we know takes and gives RGB in 0..1.
struct PixelConvention {
    float inputScale = 1.f / 255.f;
    float outputScale = 255.f;
};
PixelConvention PixelConventionFor(const std::string& modelName);

// Receives the enlarged picture band by band, top-down: `rows` rows of width * channels bytes,
// channels 3 (R, G, B) or 4 (R, G, B, A).
using RowSink = std::function<void(const std::uint8_t* data, int rows)>;
using ProgressSink = std::function<void(double percent)>;

// Runs the network on one tile somewhere else than the processor (a graphics device).
using TileRunner = std::function<Tensor(const Tensor& input, RunContext& ctx)>;

struct UpscaleJob {
    int tile = 0;                 // input pixels per tile side; 0 runs the whole picture at once
    PixelConvention pixels;
    TileRunner runner;            // empty: the network runs on the processor
};

// The output's bytes: dst[x] = src[x] * k rounded to the nearest whole number (a half to the
// even one) and brought into 0..255, NaN giving 0.
void ToBytes(const float* src, float k, std::uint8_t* dst, int n);

// Channels of the output: 4 when the picture has transparency, else 3.
int OutputChannels(const imaging::ImageBuffer& picture);

// Enlarges `picture` by net.scale(). Progress is reported after every tile, ending at 100.
void Upscale(Net& net, const imaging::ImageBuffer& picture, const UpscaleJob& job, RunContext& ctx,
             const RowSink& rows, const ProgressSink& progress);

} // namespace qorx
