/*
 * Turns a layer's parameters and weights into kernels, from which primitives are then requested
 * for each input. The calls have an order: loadCommon sets the sizes that loadInt8Scales and
 * loadWeights rely on, the scales must be in place when loadWeights builds the kernels, and
 * primitiveFor needs those kernels. Bad values found on the way end in a ModelError before the
 * kernels are built.
 */
#include "qorx/layers/ConvolutionBase.h"

#include "qorx/layers/Sizes.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace qorx {

// ReLU turns NaN into 0 because the comparison fails, while LeakyReLU passes it on. For Clip, a is
// the lower limit and b the upper, and b wins if they cross.
float Activate(const Activation& act, float v)
{
    switch (act.kind) {
    case Activation::ReLU:
        return v > 0.f ? v : 0.f;
    case Activation::LeakyReLU:
        return v > 0.f ? v : v * act.a;
    case Activation::Clip:
        return std::min(std::max(v, act.a), act.b);
    case Activation::Sigmoid:
        return 1.f / (1.f + std::exp(-v));
    case Activation::None:
        break;
    }
    return v;
}

void ConvolutionBase::loadCommon(const ParamDict& p)
{
    numOutput = p.getInt(0, 0);
    kw = p.getInt(1, 0);
    // Vertical values default to the horizontal ones just read, so the order of these reads
    // matters: a model giving only kernel width 3 gets 3 x 3. Padding chains likewise, the bottom
    // falling back to the top and the top to the left.
    kh = p.getInt(11, kw);
    dw = p.getInt(2, 1);
    dh = p.getInt(12, dw);
    sw = p.getInt(3, 1);
    sh = p.getInt(13, sw);
    padLeft = p.getInt(4, 0);
    padTop = p.getInt(14, padLeft);
    padRight = p.getInt(15, padLeft);
    padBottom = p.getInt(16, padTop);
    biasTerm = p.getInt(5, 0) != 0;
    weightDataSize = p.getInt(6, 0);
    // Must precede the size arithmetic below, where a zero would end up as the divisor perInput.
    if (numOutput <= 0 || kw <= 0 || kh <= 0 || dw <= 0 || dh <= 0 || sw <= 0 || sh <= 0)
        throw ModelError("num_output, kernel, dilation and stride must be positive");
    for (int pad : {padLeft, padTop, padRight, padBottom})
        if (pad < 0 && pad != kSamePadAfter && pad != kSamePadBefore)
            throw ModelError("padding " + std::to_string(pad) + " is not a known form");
    // extentW and extentH later compute this in int, so it is checked here in wider arithmetic
    // first. Kernel 3 with dilation 2 spans 2 * 2 + 1 = 5 pixels.
    CheckedSize(Product({kw - 1LL, dw}) + 1, "the kernel width with its dilation");
    CheckedSize(Product({kh - 1LL, dh}) + 1, "the kernel height with its dilation");
    const long long perInput = Product({numOutput, kw, kh});
    if (perInput > kLargestSize)
        throw ModelError("num_output x kernel size (" + std::to_string(numOutput) + " x " + std::to_string(kw) +
                         " x " + std::to_string(kh) + ") is too large");
    if (weightDataSize <= 0 || weightDataSize % perInput != 0)
        throw ModelError("weight_data_size " + std::to_string(weightDataSize)
                         + " is not a multiple of num_output x kernel size");
    // The input channel count is derived, not read: 36864 weights for 64 outputs and a 3 x 3
    // kernel give 36864 / 576 = 64.
    inChannels = int(weightDataSize / perInput);

    const int actType = p.getInt(9, 0);
    const auto ap = p.getArray(10);
    switch (ActivationType(actType)) {
    case ActivationType::None:
        act.kind = Activation::None;
        break;
    case ActivationType::ReLU:
        act.kind = Activation::ReLU;
        break;
    case ActivationType::LeakyReLU:
        act.kind = Activation::LeakyReLU;
        // Without a parameter the slope is 0, which makes this act as a plain ReLU.
        act.a = ap.empty() ? 0.f : ap[0];
        break;
    case ActivationType::Clip:
        if (ap.size() < 2)
            throw ModelError("activation Clip needs two parameters, min and max");
        act.kind = Activation::Clip;
        act.a = ap[0];
        act.b = ap[1];
        break;
    case ActivationType::Sigmoid:
        act.kind = Activation::Sigmoid;
        break;
    default:
        throw ModelError("activation_type " + std::to_string(actType) + " is not supported");
    }
}

namespace {

// Bounds that no real scale comes near: a layer's values from a millionth to about 10^5.
constexpr float kSmallestScale = 1e-9f;
constexpr float kLargestScale = 1e3f;

bool ScaleInRange(float s) { return std::isfinite(s) && s >= kSmallestScale && s <= kLargestScale; }

std::string Number(float v)
{
    char text[32];
    std::snprintf(text, sizeof text, "%g", double(v));
    return text;
}

} // namespace

void ConvolutionBase::loadInt8Scales(const ParamDict& p)
{
    // Having neither key is normal and leaves int8 untouched; having just one is an error, since
    // each scale is of use only with the other.
    const bool hasInput = p.has(30), hasWeights = p.hasArray(31);
    if (!hasInput && !hasWeights)
        return;
    if (hasInput != hasWeights)
        throw ModelError("int8 scales need both the input's (30) and the weights' (-23331)");
    const float input = p.getFloat(30, 0.f);
    if (!ScaleInRange(input))
        throw ModelError("int8 input scale " + Number(input) + " is not a number from " + Number(kSmallestScale)
                         + " to " + Number(kLargestScale));
    std::vector<float> weights = p.getArray(31);
    // One scale per output channel; loadWeights divides the weights into groups by this count.
    if (weights.size() != std::size_t(numOutput))
        throw ModelError("int8 weight scales: " + std::to_string(weights.size()) + " for "
                         + std::to_string(numOutput) + " output channels");
    for (std::size_t o = 0; o < weights.size(); ++o)
        if (!ScaleInRange(weights[o]))
            throw ModelError("int8 weight scale " + Number(weights[o]) + " of output channel " + std::to_string(o)
                             + " is not a number from " + Number(kSmallestScale) + " to " + Number(kLargestScale));
    // Stored only after all checks have passed, so a refused layer keeps no partial scales.
    int8.input = input;
    int8.weights = std::move(weights);
}

void ConvolutionBase::loadWeights(WeightReader& r)
{
    // The reader is consumed in order, weights before bias. Without a bias term the vector stays
    // empty, which the finite check below accepts.
    std::vector<float> weights = r.tagged(std::size_t(weightDataSize), name);
    if (biasTerm)
        bias = r.raw(std::size_t(numOutput), name);
    // Caught here rather than as a picture full of noise.
    auto finite = [](const std::vector<float>& v) {
        return std::all_of(v.begin(), v.end(), [](float x) { return std::isfinite(x); });
    };
    if (!finite(weights) || !finite(bias))
        throw ModelError("layer \"" + name + "\" has weights that are not numbers");
    // A channel's scale puts its largest weight in the upper half of the byte's range: one that
    // clips the weights, or rounds most of them to nothing, is not of these weights.
    const std::size_t perOutput = int8.weights.empty() ? 0 : weights.size() / int8.weights.size();
    // Weights lie output channel by output channel, so channel o owns perOutput values from o *
    // perOutput on. Without int8 scales the loop does not run.
    for (std::size_t o = 0; o < int8.weights.size(); ++o) {
        float largest = 0;
        for (std::size_t i = 0; i < perOutput; ++i)
            largest = std::max(largest, std::fabs(weights[o * perOutput + i]));
        const float levels = largest / int8.weights[o];
        // A largest weight of 0.5 with scale 0.004 gives 125 levels and passes; with scale 0.01 it
        // gives 50 and is refused. A channel of zeros has no largest weight to judge by and is
        // accepted with its scale.
        if (largest > 0 && !(levels >= 63.f && levels <= 127.5f))
            throw ModelError("line " + std::to_string(line) + ": layer \"" + name + "\": int8 weight scale "
                             + Number(int8.weights[o]) + " of output channel " + std::to_string(o)
                             + " puts its largest weight at " + Number(levels) + " levels, not 63 to 127");
    }
    // The weights are moved into the kernels and must not be read afterwards; this comes last
    // because the checks above still need them.
    kernels_ = std::make_unique<ConvKernels>(std::move(weights), bias, act, transposed_, int8);
}

void ConvolutionBase::checkInput(const Shape& s) const
{
    // inChannels comes from the weight count, so this catches a layer wired to a blob its weights
    // do not fit.
    if (s.c != inChannels)
        throw ShapeError(*this, "expects " + std::to_string(inChannels) + " input channels, gets " + ShapeText(s));
}

std::shared_ptr<ConvPrimitive> ConvolutionBase::primitiveFor(const ConvGeometry& g, const Tensor& x)
{
    // The input's current format and block go along with the geometry, so the result belongs to
    // this input only. Bf16 output needs both the layer's flag and Bf16(); an int8 output scale of
    // 0 asks for no int8 output, which forward recognises by the primitive's scale not being
    // positive.
    return kernels_->forInput(g, x.h, x.w, x.block, SourceFormat{x.bf16, x.s8, x.scale}, writesBf16 && Bf16(),
                              Int8() ? writesS8Scale : 0.f);
}

void ConvolutionBase::runTimed(ConvPrimitive& prim, const Tensor& x, Tensor& y, RunContext& ctx)
{
    // No clock is read here: the primitive runs, and its macs() are added to the context only when
    // profiling is on.
    prim.run(x, y);
    if (ctx.profile)
        ctx.convMacs += prim.macs();
}

} // namespace qorx
