/*
 * Passes positive values and multiplies the rest by a slope, either one slope for all channels or
 * one per channel. loadParams sets just the number of slopes, so slopes must be filled before
 * forward runs.
 */
#include "qorx/layers/PReLU.h"

#include "qorx/layers/Sizes.h"

namespace qorx {

void PReLULayer::loadParams(const ParamDict& p)
{
    numSlope = p.getInt(0, 0);
    if (numSlope <= 0)
        throw ModelError("num_slope must be positive");
}

std::vector<Shape> PReLULayer::outputShapes(const std::vector<Shape>& in) const
{
    if (in.size() != 1)
        throw ShapeError(*this, "takes one input");
    if (numSlope != 1 && numSlope != in[0].c)
        throw ShapeError(*this, std::to_string(numSlope) + " slopes for " + std::to_string(in[0].c) + " channels");
    return in;
}

void PReLULayer::forward(std::vector<Tensor>& in, std::vector<Tensor>& out, RunContext& ctx)
{
    const Tensor& x = in[0];
    Tensor y = resultFor(x, ctx);
    const std::size_t plane = x.plane();
    const int b = x.block;
#pragma omp parallel for schedule(static)
    for (int ch = 0; ch < x.c; ++ch) {
        const float s = slopes[numSlope == 1 ? 0 : ch];
        // Starts at the channel's lane within its block; the loop then steps b floats from pixel
        // to pixel.
        const float* src = x.data() + std::size_t(ch / b) * plane * b + ch % b;
        float* dst = y.data() + std::size_t(ch / b) * plane * b + ch % b;
        for (std::size_t i = 0; i < plane; ++i) {
            const float v = src[i * b];
            // With a slope of 0.25, -2 becomes -0.5 and 3 stays 3.
            dst[i * b] = v > 0.f ? v : v * s;
        }
    }
    out[0] = std::move(y);
}

} // namespace qorx
