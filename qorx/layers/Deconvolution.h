#pragma once
// Deconvolution: each input pixel scattered through the kernel (no flip), then cropped by the
// pads or to a given output size; output padding past the scatter holds the bias alone.

#include "qorx/layers/ConvolutionBase.h"

namespace qorx {

class DeconvolutionLayer : public ConvolutionBase {
public:
    DeconvolutionLayer() : ConvolutionBase(true) {}

    int outputPadRight = 0, outputPadBottom = 0, outputW = 0, outputH = 0;

    void loadParams(const ParamDict& p) override;
    std::vector<Shape> outputShapes(const std::vector<Shape>& in) const override;
    FieldEffect field() const override;
    void forward(std::vector<Tensor>& in, std::vector<Tensor>& out, RunContext& ctx) override;

private:
    struct Cut {
        int fullH, fullW; // scattered size plus output padding
        int top, left, h, w;
    };
    Cut cutFor(int inH, int inW) const;
};

} // namespace qorx
