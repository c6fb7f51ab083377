/*
 * Repeats the input's shape and hands the input tensor on once for each output blob that the model
 * file names.
 */
#include "qorx/layers/Split.h"

#include "qorx/layers/Sizes.h"

namespace qorx {

std::vector<Shape> SplitLayer::outputShapes(const std::vector<Shape>& in) const
{
    if (in.size() != 1)
        throw ShapeError(*this, "takes one input");
    return std::vector<Shape>(outputs.size(), in[0]);
}

void SplitLayer::forward(std::vector<Tensor>& in, std::vector<Tensor>& out, RunContext&)
{
    for (auto& o : out)
        o = in[0];
}

} // namespace qorx
