/*
 * Copies a box out of one tensor. region turns the offsets and wanted sizes into the output shape,
 * and both outputShapes and forward go through it, so the announced and the produced shape agree.
 * forward does not repeat the test for an empty region that outputShapes makes.
 */
#include "qorx/layers/Crop.h"

#include "qorx/layers/Loops.h"
#include "qorx/layers/Sizes.h"

#include <algorithm>

namespace qorx {

void CropLayer::loadParams(const ParamDict& p)
{
    woff = p.getInt(0, 0);
    hoff = p.getInt(1, 0);
    coff = p.getInt(2, 0);
    ow = p.getInt(3, 0);
    oh = p.getInt(4, 0);
    oc = p.getInt(5, 0);
    if (woff < 0 || hoff < 0 || coff < 0)
        throw ModelError("offsets cannot be negative");
}

Shape CropLayer::region(const Shape& s) const
{
    // A size of 0 (or the "to the end" marker -233) keeps everything after the offset.
    auto size = [](int want, int total, int off) { return want > 0 ? std::min(want, total - off) : total - off; };
    // With 100 columns and an offset of 10, a wanted width of 200 gives min(200, 90) = 90. An
    // offset past the end gives a negative size, which outputShapes rejects.
    return {size(oc, s.c, coff), size(oh, s.h, hoff), size(ow, s.w, woff)};
}

std::vector<Shape> CropLayer::outputShapes(const std::vector<Shape>& in) const
{
    if (in.size() != 1)
        throw ShapeError(*this, "takes one input");
    const Shape r = region(in[0]);
    if (r.c <= 0 || r.h <= 0 || r.w <= 0)
        throw ShapeError(*this, "crops " + ShapeText(in[0]) + " to nothing");
    return {r};
}

void CropLayer::forward(std::vector<Tensor>& in, std::vector<Tensor>& out, RunContext& ctx)
{
    const Tensor& x = in[0];
    const Shape r = region(x.shape());
    Tensor y = ctx.make(r, BlockForChannels(r.c, x.block));
#pragma omp parallel for schedule(static)
    for (int ch = 0; ch < r.c; ++ch)
        for (int yy = 0; yy < r.h; ++yy)
            for (int xx = 0; xx < r.w; ++xx)
                y.at(ch, yy, xx) = x.at(ch + coff, yy + hoff, xx + woff);
    out[0] = std::move(y);
}

} // namespace qorx
