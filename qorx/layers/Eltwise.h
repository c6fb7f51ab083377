#pragma once
// Eltwise: the product, sum (optionally weighted by coefficients) or maximum of two or more
// blobs of one shape.

#include "qorx/Layer.h"

namespace qorx {

// op_type (key 0) in a model file.
enum class EltwiseOp : int { Prod = 0, Sum = 1, Max = 2 };

class EltwiseLayer : public Layer {
public:
    EltwiseLayer() { supportsInPlace = true; }

    EltwiseOp op = EltwiseOp::Sum;
    std::vector<float> coeffs;

    void loadParams(const ParamDict& p) override;
    std::vector<Shape> outputShapes(const std::vector<Shape>& in) const override;
    void forward(std::vector<Tensor>& in, std::vector<Tensor>& out, RunContext& ctx) override;
};

} // namespace qorx
