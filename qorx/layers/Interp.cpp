/*
 * Resizes in two passes, first across the rows and then down them. ResizeTaps lists, for an output
 * coordinate, the source positions and weights to blend, and forward builds one such table per
 * axis. Source rows resampled across are held in a per-thread RowCache, so neighbouring output
 * rows can share them. target picks the output size for both outputShapes and forward, while the
 * check for an empty result is in outputShapes alone.
 */
#include "qorx/layers/Interp.h"

#include "qorx/layers/Loops.h"
#include "qorx/layers/Sizes.h"

#include <algorithm>
#include <cmath>

namespace qorx {

// inSize must be at least 1, because positions are limited to the range 0 to inSize - 1. An
// outSize of 0 gives an empty table.
std::vector<Taps> ResizeTaps(ResizeType type, int inSize, int outSize)
{
    auto taps = std::vector<Taps>(std::size_t(outSize));
    const double scale = double(inSize) / double(outSize);
    for (int o = 0; o < outSize; ++o) {
        Taps& t = taps[std::size_t(o)];
        for (int k = 0; k < 4; ++k) {
            t.index[k] = 0;
            t.weight[k] = 0.f;
        }
        if (type == ResizeType::Nearest) {
            // Nearest scales the coordinate itself, without the half-pixel shift: from 4 to 8
            // pixels, output 5 reads floor(2.5) = 2.
            t.index[0] = std::min(int(std::floor(o * scale)), inSize - 1);
            t.weight[0] = 1.f;
        } else if (type == ResizeType::Bilinear) {
            // From 4 to 8 pixels, output 3 gives f = 3.5 * 0.5 - 0.5 = 1.25, so pixels 1 and 2 get
            // weights 0.75 and 0.25. Output 0 gives -0.25, which is raised to 0 so that the first
            // pixel is taken whole.
            double f = (o + 0.5) * scale - 0.5;
            if (f < 0)
                f = 0;
            const int s = std::min(int(std::floor(f)), inSize - 1);
            const float l = float(f - s);
            t.index[0] = s;
            // On the last source pixel both taps read that same pixel, and their weights still add
            // up to 1.
            t.index[1] = std::min(s + 1, inSize - 1);
            t.weight[0] = 1.f - l;
            t.weight[1] = l;
        } else {
            const double f = (o + 0.5) * scale - 0.5;
            // f is not limited here, so s can be -1. From 4 to 8 pixels, output 0 has f = -0.25
            // and x = 0.75, and its positions -2, -1, 0, 1 are clamped to 0, 0, 0, 1.
            const int s = int(std::floor(f));
            const double x = f - s;
            const double A = -0.75;
            // near weighs pixels up to distance 1 and far those from 1 to 2. Halfway, at x = 0.5,
            // the four weights are -0.09375, 0.59375, 0.59375 and -0.09375, which add up to 1. At
            // x = 0 the pixel at s gets weight 1 and the others 0.
            auto near = [A](double d) { return ((A + 2) * d - (A + 3)) * d * d + 1; };
            auto far = [A](double d) { return ((A * d - 5 * A) * d + 8 * A) * d - 4 * A; };
            const double w[4] = {far(x + 1), near(x), near(1 - x), far(2 - x)};
            for (int k = 0; k < 4; ++k) {
                t.index[k] = std::clamp(s - 1 + k, 0, inSize - 1);
                t.weight[k] = float(w[k]);
            }
        }
    }
    return taps;
}

void InterpLayer::loadParams(const ParamDict& p)
{
    const int code = p.getInt(0, 0);
    scaleH = p.getFloat(1, 1.f);
    scaleW = p.getFloat(2, 1.f);
    outH = p.getInt(3, 0);
    outW = p.getInt(4, 0);
    if (code < int(ResizeType::Nearest) || code > int(ResizeType::Bicubic))
        throw ModelError("resize_type " + std::to_string(code) + " is not supported");
    type = ResizeType(code);
    // Written as a negation so that a NaN scale is refused too. A size of 0 is allowed and means
    // that it is not set.
    if (!(scaleH > 0) || !(scaleW > 0) || outH < 0 || outW < 0)
        throw ModelError("scales and sizes must be positive");
}

Shape InterpLayer::target(const std::vector<Shape>& in) const
{
    if (in.size() == 2)
        return {in[0].c, in[1].h, in[1].w};
    // Both sizes must be set. With just one of them the scale factors decide.
    if (outH > 0 && outW > 0)
        return {in[0].c, outH, outW};
    const double h = double(in[0].h) * scaleH, w = double(in[0].w) * scaleW;
    // The limit is tested before the conversion to int, which is undefined for values out of
    // range. The conversion drops the fraction, so 5 rows at scale 1.5 become 7.
    if (!(h < double(kLargestSize)) || !(w < double(kLargestSize)))
        throw ShapeError(*this, "resizes " + ShapeText(in[0]) + " to a size that is too large");
    return {in[0].c, int(h), int(w)};
}

std::vector<Shape> InterpLayer::outputShapes(const std::vector<Shape>& in) const
{
    if (in.empty() || in.size() > 2)
        throw ShapeError(*this, "takes one input, or two where the second gives the size");
    const Shape s = target(in);
    if (s.h <= 0 || s.w <= 0)
        throw ShapeError(*this, "resizes " + ShapeText(in[0]) + " to nothing");
    return {s};
}

void InterpLayer::forward(std::vector<Tensor>& in, std::vector<Tensor>& out, RunContext& ctx)
{
    std::vector<Shape> shapes;
    for (auto& t : in)
        shapes.push_back(t.shape());
    const Shape s = target(shapes);
    const Tensor& x = in[0];
    Tensor y = ctx.make(s, x.block);
    const auto ty = ResizeTaps(type, x.h, s.h);
    const auto tx = ResizeTaps(type, x.w, s.w);
    const int n = type == ResizeType::Nearest ? 1 : type == ResizeType::Bilinear ? 2 : 4;
    const int b = x.block, groups = x.groups();
    const int inW = x.w, outH = s.h, outW = s.w;
    // A row holds all the lanes of its block, so the pass down the rows can treat it as one flat
    // run of floats, whatever the block.
    const std::size_t len = std::size_t(outW) * std::size_t(b);
    const std::size_t xplane = x.plane(), yplane = y.plane();
    const float* src = x.data();
    float* dstBase = y.data();
#pragma omp parallel if (y.size() > std::size_t(kParallelMin))
    {
        // Source rows resized across, kept per thread.
        RowCache cache(len);
        // The key numbers source rows across channel groups, since one cached row carries a whole
        // group. When doubling with bilinear weights, output rows 3 and 4 both blend source rows 1
        // and 2, so the second finds both already made if the same thread handles them.
        auto resized = [&](int g, int sy) -> const float* {
            return cache.row(long(g) * x.h + sy, [&](float* row) {
                const float* in = src + std::size_t(g) * xplane * b + std::size_t(sy) * inW * b;
                if (b == 1) {
                    for (int ox = 0; ox < outW; ++ox) {
                        const Taps& t = tx[std::size_t(ox)];
                        float v = t.weight[0] * in[t.index[0]];
                        for (int j = 1; j < n; ++j)
                            v += t.weight[j] * in[t.index[j]];
                        row[ox] = v;
                    }
                } else {
                    for (int ox = 0; ox < outW; ++ox) {
                        const Taps& t = tx[std::size_t(ox)];
                        float* o = row + std::size_t(ox) * b;
                        const float* p0 = in + std::size_t(t.index[0]) * b;
                        for (int l = 0; l < b; ++l)
                            o[l] = t.weight[0] * p0[l];
                        for (int j = 1; j < n; ++j) {
                            const float* p = in + std::size_t(t.index[j]) * b;
                            const float wj = t.weight[j];
                            for (int l = 0; l < b; ++l)
                                o[l] += wj * p[l];
                        }
                    }
                }
            });
        };
#pragma omp for collapse(2) schedule(static)
        for (int g = 0; g < groups; ++g) {
            for (int oy = 0; oy < outH; ++oy) {
                const Taps& t = ty[std::size_t(oy)];
                float* dst = dstBase + std::size_t(g) * yplane * b + std::size_t(oy) * len;
                const float* r0 = resized(g, t.index[0]);
                const float w0 = t.weight[0];
                for (std::size_t i = 0; i < len; ++i)
                    dst[i] = w0 * r0[i];
                // The first tap has assigned dst, so the remaining taps can add to it without
                // clearing it first.
                for (int k = 1; k < n; ++k) {
                    const float* rk = resized(g, t.index[k]);
                    const float wk = t.weight[k];
                    for (std::size_t i = 0; i < len; ++i)
                        dst[i] += wk * rk[i];
                }
            }
        }
    }
    out[0] = std::move(y);
}

} // namespace qorx
