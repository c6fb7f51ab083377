/*
 * Declares a layer with one input, one output of the same shape, and no parameters or weights of
 * its own.
 */
#pragma once
// Sigmoid: 1 / (1 + e^-v).

#include "qorx/Layer.h"

namespace qorx {

class SigmoidLayer : public Layer {
public:
    SigmoidLayer() { supportsInPlace = true; }

    std::vector<Shape> outputShapes(const std::vector<Shape>& in) const override;
    void forward(std::vector<Tensor>& in, std::vector<Tensor>& out, RunContext& ctx) override;
};

} // namespace qorx
