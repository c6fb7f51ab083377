/*
 * Scatters the input through a primitive from ConvolutionBase, then cuts or extends the result.
 * cutFor works out the full size and the window to keep from the input size alone. outputShapes
 * turns its negative markers into errors, and forward calls it again to copy the same window.
 */
#include "qorx/layers/Deconvolution.h"

#include "qorx/layers/Sizes.h"

#include <algorithm>

namespace qorx {

void DeconvolutionLayer::loadParams(const ParamDict& p)
{
    loadCommon(p);
    outputPadRight = p.getInt(18, 0);
    outputPadBottom = p.getInt(19, outputPadRight);
    outputW = p.getInt(20, 0);
    outputH = p.getInt(21, outputW);
    if (outputPadRight < 0 || outputPadBottom < 0 || outputW < 0 || outputH < 0)
        throw ModelError("output padding and output size cannot be negative");
    // The scatter's input channels come from the weights: [out][in][kh][kw].
}

DeconvolutionLayer::Cut DeconvolutionLayer::cutFor(int inH, int inW) const
{
    Cut c{};
    // An input 4 wide with stride 2, extentW() of 4 and no output padding gives 3 * 2 + 4 = 10.
    // The 64-bit sum is compared with the limit before it is narrowed to int.
    const long long fullW = Product({inW - 1LL, sw}) + extentW() + outputPadRight;
    const long long fullH = Product({inH - 1LL, sh}) + extentH() + outputPadBottom;
    if (fullW > kLargestSize || fullH > kLargestSize) {
        c.w = c.h = -1;
        // A negative full size lets outputShapes tell "too large" from a crop that leaves nothing.
        c.fullW = c.fullH = -1;
        return c;
    }
    c.fullW = int(fullW);
    c.fullH = int(fullH);
    // One positive pad is enough to take this branch, and a given output size is then ignored.
    // Negative pads count as 0 here.
    const bool explicitPads = padLeft > 0 || padRight > 0 || padTop > 0 || padBottom > 0;
    if (explicitPads) {
        c.left = std::max(padLeft, 0);
        c.top = std::max(padTop, 0);
        c.w = int(std::max<long long>(-1, (long long)c.fullW - c.left - std::max(padRight, 0)));
        c.h = int(std::max<long long>(-1, (long long)c.fullH - c.top - std::max(padBottom, 0)));
    } else if (outputW > 0 && outputH > 0) {
        const int wcut = c.fullW - outputW, hcut = c.fullH - outputH;
        const bool before = padLeft == kSamePadBefore || padTop == kSamePadBefore;
        // An odd cut cannot be halved evenly: for wcut = 3 the left side loses 2 with the "before"
        // marker and 1 without it, and the right side loses the rest. The marker on either axis
        // switches both.
        c.left = before ? wcut - wcut / 2 : wcut / 2;
        c.top = before ? hcut - hcut / 2 : hcut / 2;
        c.w = outputW;
        c.h = outputH;
        if (wcut < 0 || hcut < 0)
            c.w = c.h = -1;
    } else {
        c.left = c.top = 0;
        c.w = c.fullW;
        c.h = c.fullH;
    }
    return c;
}

std::vector<Shape> DeconvolutionLayer::outputShapes(const std::vector<Shape>& in) const
{
    if (in.size() != 1)
        throw ShapeError(*this, "takes one input");
    checkInput(in[0]);
    const Cut c = cutFor(in[0].h, in[0].w);
    if (c.fullW < 0)
        throw ShapeError(*this, "the output for input " + ShapeText(in[0]) + " would be too large");
    if (c.w <= 0 || c.h <= 0)
        throw ShapeError(*this, "the cropping leaves no output for input " + ShapeText(in[0]));
    return {Shape{numOutput, c.h, c.w}};
}

FieldEffect DeconvolutionLayer::field() const
{
    // The widest extent over the narrowest stride, rounded up, plus one: extent 4 and stride 2
    // give (4 + 1) / 2 + 1 = 3.
    return {double((std::max(extentW(), extentH()) + std::min(sw, sh) - 1) / std::min(sw, sh) + 1)};
}

void DeconvolutionLayer::forward(std::vector<Tensor>& in, std::vector<Tensor>& out, RunContext& ctx)
{
    Tensor x = std::move(in[0]);
    ConvGeometry g{inChannels, numOutput, kh, kw, sh, sw, dh, dw, 0, 0, 0, 0};
    const auto shared = primitiveFor(g, x);
    ConvPrimitive& prim = *shared;
    if (x.block != prim.srcBlock())
        x = ConvertLayout(x, prim.srcBlock(), *ctx.pool);
    Tensor full = ctx.make(numOutput, prim.outH(), prim.outW(), prim.dstBlock());
    runTimed(prim, x, full, ctx);
    const Cut c = cutFor(x.h, x.w);
    // This compares with the primitive's own size, not with c.fullW and c.fullH, so output padding
    // that remains in the window still takes the copying path below.
    if (c.top == 0 && c.left == 0 && c.h == full.h && c.w == full.w) {
        out[0] = std::move(full);
        return;
    }
    // Output padding reaches past the scatter: there only the bias (and activation) lands.
    Tensor y = ctx.make(numOutput, c.h, c.w, full.block);
    for (int ch = 0; ch < numOutput; ++ch) {
        const float edge = Activate(act, biasTerm ? bias[ch] : 0.f);
        for (int yy = 0; yy < c.h; ++yy) {
            const int sy = yy + c.top;
            for (int xx = 0; xx < c.w; ++xx) {
                const int sx = xx + c.left;
                y.at(ch, yy, xx) = (sy < full.h && sx < full.w) ? full.at(ch, sy, sx) : edge;
            }
        }
    }
    out[0] = std::move(y);
}

} // namespace qorx
