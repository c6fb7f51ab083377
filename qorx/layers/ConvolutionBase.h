#pragma once
// What Convolution and Deconvolution share: kernel, dilation, stride and padding parameters, the
// activation applied to the result, and the weights with their kernels (qorx/Dnn.h).

#include "qorx/Layer.h"

#include <memory>
#include <vector>

namespace qorx {

// Padding parameters below zero: "same" padding, resolved against the input size, with the odd
// pixel after (at the right and bottom) or before.
constexpr int kSamePadAfter = -233;
constexpr int kSamePadBefore = -234;

// activation_type (key 9) in a model file.
enum class ActivationType : int { None = 0, ReLU = 1, LeakyReLU = 2, Clip = 3, Sigmoid = 4 };

// The activation applied to one value.
float Activate(const Activation& act, float v);

class ConvolutionBase : public Layer {
public:
    explicit ConvolutionBase(bool transposed) : transposed_(transposed) {}

    int numOutput = 0, kw = 1, kh = 1, dw = 1, dh = 1, sw = 1, sh = 1;
    int padLeft = 0, padTop = 0, padRight = 0, padBottom = 0;
    bool biasTerm = false;
    int weightDataSize = 0;
    int inChannels = 0;
    Activation act;
    std::vector<float> bias;
    Int8Scales int8; // from the model file, where it has them

    void loadWeights(WeightReader& r) override;

protected:
    // Reads the keys both layers share and checks them; throws ModelError.
    void loadCommon(const ParamDict& p);
    // Reads the int8 scales (keys 30 and 31) where the model file has them; throws ModelError.
    void loadInt8Scales(const ParamDict& p);

    int extentW() const { return (kw - 1) * dw + 1; }
    int extentH() const { return (kh - 1) * dh + 1; }
    void checkInput(const Shape& s) const;

    // The primitive for an input of this size and layout, `g` being the geometry for it.
    std::shared_ptr<ConvPrimitive> primitiveFor(const ConvGeometry& g, const Tensor& x);
    void runTimed(ConvPrimitive& prim, const Tensor& x, Tensor& y, RunContext& ctx);

private:
    bool transposed_;
    std::unique_ptr<ConvKernels> kernels_;
};

} // namespace qorx
