#pragma once
// Clip: each value limited to min (key 0) .. max (key 1); a missing limit does not limit.

#include "qorx/Layer.h"

namespace qorx {

class ClipLayer : public Layer {
public:
    ClipLayer() { supportsInPlace = true; }

    float lo = 0, hi = 0;

    void loadParams(const ParamDict& p) override;
    std::vector<Shape> outputShapes(const std::vector<Shape>& in) const override;
    void forward(std::vector<Tensor>& in, std::vector<Tensor>& out, RunContext& ctx) override;
};

} // namespace qorx
