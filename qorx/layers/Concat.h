#pragma once
// Concat: blobs joined along channels, rows or columns.

#include "qorx/Layer.h"

namespace qorx {

// axis (key 0) in a model file; -3 .. -1 count from the end.
enum class ConcatAxis : int { Channels = 0, Height = 1, Width = 2 };

class ConcatLayer : public Layer {
public:
    ConcatAxis axis = ConcatAxis::Channels;

    void loadParams(const ParamDict& p) override;
    std::vector<Shape> outputShapes(const std::vector<Shape>& in) const override;
    void forward(std::vector<Tensor>& in, std::vector<Tensor>& out, RunContext& ctx) override;
};

} // namespace qorx
