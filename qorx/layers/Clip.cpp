/*
 * Passes the one input through a maximum and then a minimum in a single flat loop.
 */
#include "qorx/layers/Clip.h"

#include "qorx/layers/Loops.h"
#include "qorx/layers/Sizes.h"

#include <algorithm>
#include <cmath>

namespace qorx {

void ClipLayer::loadParams(const ParamDict& p)
{
    lo = p.getFloat(0, -INFINITY);
    hi = p.getFloat(1, INFINITY);
}

std::vector<Shape> ClipLayer::outputShapes(const std::vector<Shape>& in) const
{
    if (in.size() != 1)
        throw ShapeError(*this, "takes one input");
    return in;
}

void ClipLayer::forward(std::vector<Tensor>& in, std::vector<Tensor>& out, RunContext& ctx)
{
    Tensor y = resultFor(in[0], ctx);
    const float a = lo, b = hi;
    // The upper limit is applied last and wins if the two cross; NaN fails both comparisons and
    // stays NaN.
    MapFlat(in[0], y, [a, b](float v) { return std::min(std::max(v, a), b); });
    // A lower limit above 0 would have lifted the padding lanes too.
    ZeroPadding(y);
    out[0] = std::move(y);
}

} // namespace qorx
