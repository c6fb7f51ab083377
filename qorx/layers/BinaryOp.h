#pragma once
// BinaryOp: one operation on two blobs of one shape, on a blob and a per-channel value (a
// 1 x 1 blob), or on a blob and a scalar parameter.

#include "qorx/Layer.h"

#include <cstddef>

namespace qorx {

// op_type (key 0) in a model file.
enum class BinaryOp : int { Add = 0, Sub = 1, Mul = 2, Div = 3, Max = 4, Min = 5 };

float Apply(BinaryOp op, float a, float b);
// d[i] = a[i] op b[i] for n values; d may be a or b.
void ApplyFlat(BinaryOp op, const float* a, const float* b, float* d, std::ptrdiff_t n);

class BinaryOpLayer : public Layer {
public:
    BinaryOpLayer() { supportsInPlace = true; }

    BinaryOp op = BinaryOp::Add;
    bool withScalar = false;
    float scalar = 0;

    void loadParams(const ParamDict& p) override;
    std::vector<Shape> outputShapes(const std::vector<Shape>& in) const override;
    void forward(std::vector<Tensor>& in, std::vector<Tensor>& out, RunContext& ctx) override;
};

} // namespace qorx
