#pragma once
// PReLU: v * slope below zero, with one slope for all channels or one per channel (weights).

#include "qorx/Layer.h"

namespace qorx {

class PReLULayer : public Layer {
public:
    PReLULayer() { supportsInPlace = true; }

    int numSlope = 0;
    std::vector<float> slopes;

    void loadParams(const ParamDict& p) override;
    void loadWeights(WeightReader& r) override { slopes = r.raw(std::size_t(numSlope), name); }
    std::vector<Shape> outputShapes(const std::vector<Shape>& in) const override;
    void forward(std::vector<Tensor>& in, std::vector<Tensor>& out, RunContext& ctx) override;
};

} // namespace qorx
