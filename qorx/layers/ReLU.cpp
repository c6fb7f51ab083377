/*
 * Applies ReLU, plain or leaky, to the stored floats of one input and passes its shape on
 * unchanged.
 */
#include "qorx/layers/ReLU.h"

#include "qorx/layers/Loops.h"
#include "qorx/layers/Sizes.h"

namespace qorx {

std::vector<Shape> ReLULayer::outputShapes(const std::vector<Shape>& in) const
{
    if (in.size() != 1)
        throw ShapeError(*this, "takes one input");
    return in;
}

void ReLULayer::forward(std::vector<Tensor>& in, std::vector<Tensor>& out, RunContext& ctx)
{
    Tensor y = resultFor(in[0], ctx);
    const float s = slope;
    // Both forms turn 0 into 0, so padding lanes need no clearing afterwards, unlike in Sigmoid.
    if (s == 0.f)
        MapFlat(in[0], y, [](float v) { return v > 0.f ? v : 0.f; });
    else
        MapFlat(in[0], y, [s](float v) { return v > 0.f ? v : v * s; });
    out[0] = std::move(y);
}

} // namespace qorx
