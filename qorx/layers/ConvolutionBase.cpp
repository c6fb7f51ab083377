#include "qorx/layers/ConvolutionBase.h"

#include "qorx/layers/Sizes.h"

#include <algorithm>
#include <cmath>

namespace qorx {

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
    if (numOutput <= 0 || kw <= 0 || kh <= 0 || dw <= 0 || dh <= 0 || sw <= 0 || sh <= 0)
        throw ModelError("num_output, kernel, dilation and stride must be positive");
    for (int pad : {padLeft, padTop, padRight, padBottom})
        if (pad < 0 && pad != kSamePadAfter && pad != kSamePadBefore)
            throw ModelError("padding " + std::to_string(pad) + " is not a known form");
    CheckedSize(Product({kw - 1LL, dw}) + 1, "the kernel width with its dilation");
    CheckedSize(Product({kh - 1LL, dh}) + 1, "the kernel height with its dilation");
    const long long perInput = Product({numOutput, kw, kh});
    if (perInput > kLargestSize)
        throw ModelError("num_output x kernel size (" + std::to_string(numOutput) + " x " + std::to_string(kw) +
                         " x " + std::to_string(kh) + ") is too large");
    if (weightDataSize <= 0 || weightDataSize % perInput != 0)
        throw ModelError("weight_data_size " + std::to_string(weightDataSize)
                         + " is not a multiple of num_output x kernel size");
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

void ConvolutionBase::loadWeights(WeightReader& r)
{
    std::vector<float> weights = r.tagged(std::size_t(weightDataSize), name);
    if (biasTerm)
        bias = r.raw(std::size_t(numOutput), name);
    // Caught here rather than as a picture full of noise.
    auto finite = [](const std::vector<float>& v) {
        return std::all_of(v.begin(), v.end(), [](float x) { return std::isfinite(x); });
    };
    if (!finite(weights) || !finite(bias))
        throw ModelError("layer \"" + name + "\" has weights that are not numbers");
    kernels_ = std::make_unique<ConvKernels>(std::move(weights), bias, act, transposed_);
}

void ConvolutionBase::checkInput(const Shape& s) const
{
    if (s.c != inChannels)
        throw ShapeError(*this, "expects " + std::to_string(inChannels) + " input channels, gets " + ShapeText(s));
}

std::shared_ptr<ConvPrimitive> ConvolutionBase::primitiveFor(const ConvGeometry& g, const Tensor& x)
{
    return kernels_->forInput(g, x.h, x.w, x.block, x.bf16, writesBf16 && Bf16());
}

void ConvolutionBase::runTimed(ConvPrimitive& prim, const Tensor& x, Tensor& y, RunContext& ctx)
{
    prim.run(x, y);
    if (ctx.profile)
        ctx.convMacs += prim.macs();
}

} // namespace qorx
