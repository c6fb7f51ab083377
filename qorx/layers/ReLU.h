#pragma once
// ReLU: max(v, 0), or with a slope (key 0) the leaky form v * slope below zero.

#include "qorx/Layer.h"

namespace qorx {

class ReLULayer : public Layer {
public:
    ReLULayer() { supportsInPlace = true; }

    float slope = 0;

    void loadParams(const ParamDict& p) override { slope = p.getFloat(0, 0.f); }
    std::vector<Shape> outputShapes(const std::vector<Shape>& in) const override;
    void forward(std::vector<Tensor>& in, std::vector<Tensor>& out, RunContext& ctx) override;
};

} // namespace qorx
