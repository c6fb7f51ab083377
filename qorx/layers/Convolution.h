#pragma once
// Convolution: a 2-D convolution with bias and activation, run by the convolution library.

#include "qorx/layers/ConvolutionBase.h"

namespace qorx {

// Padding of the input on each side, resolved for one input size.
struct Pads {
    int left = 0, top = 0, right = 0, bottom = 0;
};

class ConvolutionLayer : public ConvolutionBase {
public:
    ConvolutionLayer() : ConvolutionBase(false) {}

    float padValue = 0;

    void loadParams(const ParamDict& p) override;
    std::vector<Shape> outputShapes(const std::vector<Shape>& in) const override;
    FieldEffect field() const override;
    void forward(std::vector<Tensor>& in, std::vector<Tensor>& out, RunContext& ctx) override;
    // Padding with a value of its own is done here, on float32.
    bool readsBf16() const override { return padValue == 0.f; }
    float readsS8Scale() const override { return padValue == 0.f ? int8.input : 0.f; }

private:
    // "Same" padding resolves against the input size: the total that keeps ceil(size / stride).
    Pads resolvePads(int h, int w) const;
    Tensor padWith(const Tensor& x, const Pads& p, RunContext& ctx) const;
};

} // namespace qorx
