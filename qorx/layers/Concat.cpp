/*
 * Joins its inputs by copying them one after another into a single output, at an offset that grows
 * along the chosen axis. forward collects the input shapes and asks outputShapes for the result,
 * so the size and the compatibility check come from one place. The output takes the first input's
 * block size and the copies translate between layouts, so the inputs may differ in theirs.
 */
#include "qorx/layers/Concat.h"

#include "qorx/layers/Sizes.h"

namespace qorx {

void ConcatLayer::loadParams(const ParamDict& p)
{
    // Axis -1 becomes 2, the width, and -3 becomes 0; -4 only reaches -1 and is refused, with the
    // model's own number in the message.
    int code = p.getInt(0, 0);
    if (code < 0)
        code += 3;
    if (code < int(ConcatAxis::Channels) || code > int(ConcatAxis::Width))
        throw ModelError("axis " + std::to_string(p.getInt(0, 0)) + " is not supported");
    axis = ConcatAxis(code);
}

std::vector<Shape> ConcatLayer::outputShapes(const std::vector<Shape>& in) const
{
    if (in.empty())
        throw ShapeError(*this, "takes at least one input");
    // The running result is compared with each further input on the two axes that are not joined:
    // 64 and 32 channels of equal height and width give 96.
    Shape out = in[0];
    for (std::size_t i = 1; i < in.size(); ++i) {
        const Shape& s = in[i];
        const bool fits = (axis == ConcatAxis::Channels && s.h == out.h && s.w == out.w)
            || (axis == ConcatAxis::Height && s.c == out.c && s.w == out.w)
            || (axis == ConcatAxis::Width && s.c == out.c && s.h == out.h);
        if (!fits)
            throw ShapeError(*this, "cannot join " + ShapeText(out) + " with " + ShapeText(s));
        int& joined = axis == ConcatAxis::Channels ? out.c : axis == ConcatAxis::Height ? out.h : out.w;
        const int added = axis == ConcatAxis::Channels ? s.c : axis == ConcatAxis::Height ? s.h : s.w;
        // The sum is formed in long long so that it cannot overflow before ShapeSize sees it.
        joined = ShapeSize(*this, (long long)joined + added, "joined size");
    }
    return {out};
}

void ConcatLayer::forward(std::vector<Tensor>& in, std::vector<Tensor>& out, RunContext& ctx)
{
    std::vector<Shape> shapes;
    for (auto& t : in)
        shapes.push_back(t.shape());
    Tensor y = ctx.make(outputShapes(shapes)[0], in[0].block);
    int offset = 0;
    for (auto& t : in) {
        const std::size_t plane = t.plane();
        const int tb = t.block, yb = y.block;
        if (axis == ConcatAxis::Channels) {
#pragma omp parallel for schedule(static)
            for (int ch = 0; ch < t.c; ++ch) {
                // After 64 joined channels, channel 3 of the next input becomes 67: with yb 8 that
                // is lane 3 of group 8, while the source position follows tb.
                const int oc = ch + offset;
                const float* src = t.data() + std::size_t(ch / tb) * plane * tb + ch % tb;
                float* dst = y.data() + std::size_t(oc / yb) * plane * yb + oc % yb;
                for (std::size_t i = 0; i < plane; ++i)
                    dst[i * yb] = src[i * tb];
            }
            offset += t.c;
        } else {
            const bool rows = axis == ConcatAxis::Height;
            for (int ch = 0; ch < t.c; ++ch)
                for (int yy = 0; yy < t.h; ++yy)
                    for (int xx = 0; xx < t.w; ++xx)
                        y.at(ch, rows ? yy + offset : yy, rows ? xx : xx + offset) = t.at(ch, yy, xx);
            offset += rows ? t.h : t.w;
        }
    }
    out[0] = std::move(y);
}

} // namespace qorx
