/*
 * Moves channels into space: each group of r * r input channels fills one output plane that is r
 * times as high and wide. loadParams bounds r and the mode, outputShapes relies on that bound when
 * it divides by r * r, and forward only copies values, without arithmetic on them.
 */
#include "qorx/layers/PixelShuffle.h"

#include "qorx/layers/Loops.h"
#include "qorx/layers/Sizes.h"

namespace qorx {

void PixelShuffleLayer::loadParams(const ParamDict& p)
{
    r = p.getInt(0, 1);
    const int mode = p.getInt(1, 0);
    if (r <= 0)
        throw ModelError("upscale_factor must be positive");
    // r x r channels make one: r x r must be a size, or the channel test below divides by 0.
    if (Product({r, r}) > kLargestSize)
        throw ModelError("upscale_factor " + std::to_string(r) + " is too large");
    if (mode != int(ShuffleOrder::ChannelMajor) && mode != int(ShuffleOrder::PositionMajor))
        throw ModelError("mode " + std::to_string(mode) + " is not supported");
    order = ShuffleOrder(mode);
}

std::vector<Shape> PixelShuffleLayer::outputShapes(const std::vector<Shape>& in) const
{
    if (in.size() != 1)
        throw ShapeError(*this, "takes one input");
    if (in[0].c % (r * r) != 0)
        throw ShapeError(*this, std::to_string(in[0].c) + " channels do not divide by " + std::to_string(r * r));
    return {Shape{in[0].c / (r * r), ShapeSize(*this, Product({in[0].h, r}), "height"),
                  ShapeSize(*this, Product({in[0].w, r}), "width")}};
}

void PixelShuffleLayer::forward(std::vector<Tensor>& in, std::vector<Tensor>& out, RunContext& ctx)
{
    const Tensor& x = in[0];
    const int oc = x.c / (r * r);
    // The output may get another block size than the input, so the copy below addresses each side
    // with its own block.
    Tensor y = ctx.make(oc, x.h * r, x.w * r, BlockForChannels(oc, x.block));
    const int xb = x.block, yb = y.block, rr = r;
    const bool channelMajor = order == ShuffleOrder::ChannelMajor;
    const int h = x.h, w = x.w;
    const std::size_t xplane = x.plane(), yplane = y.plane();
    const int yw = y.w;
#pragma omp parallel for collapse(2) schedule(static) if (y.size() > std::size_t(kParallelMin))
    for (int c = 0; c < oc; ++c) {
        for (int yy = 0; yy < h; ++yy) {
            // Channel c lies in block c / yb at lane c % yb: with yb = 4, channel 6 is lane 2 of
            // block 1.
            float* dstPlane = y.data() + std::size_t(c / yb) * yplane * yb + c % yb;
            for (int i = 0; i < rr; ++i) {
                float* dst = dstPlane + (std::size_t(yy * rr + i) * yw) * yb;
                for (int j = 0; j < rr; ++j) {
                    // With r = 2, oc = 3, c = 1, i = 1 and j = 0, ChannelMajor reads input channel
                    // 6 and PositionMajor reads channel 7.
                    const int ic = channelMajor ? c * rr * rr + i * rr + j : (i * rr + j) * oc + c;
                    const float* src = x.data() + std::size_t(ic / xb) * xplane * xb + ic % xb
                        + std::size_t(yy) * w * xb;
                    for (int xx = 0; xx < w; ++xx)
                        dst[std::size_t(xx * rr + j) * yb] = src[std::size_t(xx) * xb];
                }
            }
        }
    }
    out[0] = std::move(y);
}

} // namespace qorx
