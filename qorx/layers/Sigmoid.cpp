/*
 * Computes the sigmoid of one input's stored floats, padding lanes included, and then clears those
 * lanes again, because 0 does not map to 0 here.
 */
#include "qorx/layers/Sigmoid.h"

#include "qorx/layers/Loops.h"
#include "qorx/layers/Sizes.h"

#include <cmath>

namespace qorx {

std::vector<Shape> SigmoidLayer::outputShapes(const std::vector<Shape>& in) const
{
    if (in.size() != 1)
        throw ShapeError(*this, "takes one input");
    return in;
}

void SigmoidLayer::forward(std::vector<Tensor>& in, std::vector<Tensor>& out, RunContext& ctx)
{
    Tensor y = resultFor(in[0], ctx);
    MapFlat(in[0], y, [](float v) { return 1.f / (1.f + std::exp(-v)); });
    // The padding lanes held 0, which became 0.5.
    ZeroPadding(y);
    out[0] = std::move(y);
}

} // namespace qorx
