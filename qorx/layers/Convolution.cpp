/*
 * Resolves the padding for the actual input size, gets a primitive for that geometry and input
 * layout, and runs it. outputShapes and forward both go through resolvePads, so the announced size
 * and the executed one rest on the same padding. Zero padding is left to the primitive, while
 * another value is first written into an enlarged copy of the input.
 */
#include "qorx/layers/Convolution.h"

#include "qorx/layers/Sizes.h"

#include <algorithm>

namespace qorx {

void ConvolutionLayer::loadParams(const ParamDict& p)
{
    loadCommon(p);
    padValue = p.getFloat(18, 0.f);
    loadInt8Scales(p);
}

Pads ConvolutionLayer::resolvePads(int h, int w) const
{
    Pads p{padLeft, padTop, padRight, padBottom};
    auto same = [](int size, int extent, int stride, int form, int& before, int& after) {
        // For size 6, extent 3 and stride 2 the total is 3 + 4 - 6 = 1, so the "after" form gives
        // 0 before and 1 after, and the output is 3. A kernel of 1 at that stride would give -1,
        // hence the floor of 0.
        const int total = int(std::max(0LL, extent + (long long)(size - 1) / stride * stride - size));
        if (form == kSamePadAfter) {
            before = total / 2;
            after = total - total / 2;
        } else {
            before = total - total / 2;
            after = total / 2;
        }
    };
    if (padLeft < 0)
        same(w, extentW(), sw, padLeft, p.left, p.right);
    if (padTop < 0)
        same(h, extentH(), sh, padTop, p.top, p.bottom);
    return p;
}

std::vector<Shape> ConvolutionLayer::outputShapes(const std::vector<Shape>& in) const
{
    if (in.size() != 1)
        throw ShapeError(*this, "takes one input");
    checkInput(in[0]);
    const Pads p = resolvePads(in[0].h, in[0].w);
    const long long ph = (long long)in[0].h + p.top + p.bottom, pw = (long long)in[0].w + p.left + p.right;
    ShapeSize(*this, ph, "padded input");
    ShapeSize(*this, pw, "padded input");
    // Also keeps the numerators below from going negative. Height 32 with one row of padding on
    // each side, extent 3 and stride 1 gives (34 - 3) / 1 + 1 = 32.
    if (ph < extentH() || pw < extentW())
        throw ShapeError(*this, "input " + ShapeText(in[0]) + " is smaller than the kernel");
    return {Shape{numOutput, int((ph - extentH()) / sh + 1), int((pw - extentW()) / sw + 1)}};
}

FieldEffect ConvolutionLayer::field() const
{
    // The farthest input pixel an output depends on, on either side: extent 3 reaches 1 with
    // padding 1, but 2 with padding 0. "Same" padding has no input size here, so half the extent
    // stands in.
    auto reach = [](int pad, int extent) {
        const int before = pad < 0 ? extent / 2 : pad;
        return std::max(before, extent - 1 - before);
    };
    return {double(std::max(reach(padLeft, extentW()), reach(padTop, extentH())))};
}

void ConvolutionLayer::forward(std::vector<Tensor>& in, std::vector<Tensor>& out, RunContext& ctx)
{
    Tensor x = std::move(in[0]);
    Pads p = resolvePads(x.h, x.w);
    if (padValue != 0.f && (p.left || p.top || p.right || p.bottom)) {
        x = padWith(x, p, ctx);
        // The border is now part of x; keeping the pads would add it twice.
        p = Pads{};
    }
    ConvGeometry g{inChannels, numOutput, kh, kw, sh, sw, dh, dw, p.top, p.left, p.bottom, p.right};
    const auto shared = primitiveFor(g, x);
    ConvPrimitive& prim = *shared;
    if (x.block != prim.srcBlock())
        x = ConvertLayout(x, prim.srcBlock(), *ctx.pool);
    // The primitive decides the output's format: a positive scale means int8, otherwise dstBf16()
    // chooses the float format.
    Tensor y = prim.dstS8Scale() > 0
        ? ctx.pool->makeS8(numOutput, prim.outH(), prim.outW(), prim.dstBlock(), prim.dstS8Scale())
        : ctx.pool->make(numOutput, prim.outH(), prim.outW(), prim.dstBlock(), prim.dstBf16());
    runTimed(prim, x, y, ctx);
    // The layers after an int8 one that writes float32 take channel blocks, not channels last.
    if (!y.s8 && y.block != 1 && y.block != 8 && y.block != 16)
        y = ConvertLayout(y, NativeBlock(), *ctx.pool);
    out[0] = std::move(y);
}

Tensor ConvolutionLayer::padWith(const Tensor& x, const Pads& p, RunContext& ctx) const
{
    Tensor t = ctx.make(x.c, x.h + p.top + p.bottom, x.w + p.left + p.right, x.block);
    const std::ptrdiff_t n = std::ptrdiff_t(t.size());
    float* d = t.data();
    for (std::ptrdiff_t i = 0; i < n; ++i)
        d[i] = padValue;
    for (int ch = 0; ch < x.c; ++ch)
        for (int y = 0; y < x.h; ++y)
            for (int xx = 0; xx < x.w; ++xx)
                t.at(ch, y + p.top, xx + p.left) = x.at(ch, y, xx);
    // The fill above also wrote padValue into the unused lanes of the last channel group.
    ZeroPadding(t);
    return t;
}

} // namespace qorx
