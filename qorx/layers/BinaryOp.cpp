/*
 * Combines values pairwise through one switch, Apply, used either per value or fixed at compile
 * time inside a flat loop. Loading picks the operation and whether the second operand is a stored
 * scalar; outputShapes then admits one of three pairings, and forward picks its path by matching
 * tests. The result has the first input's shape and block layout, and its padding lanes are zeroed
 * last because the flat loops do not tell them from real values.
 */
#include "qorx/layers/BinaryOp.h"

#include "qorx/layers/Loops.h"
#include "qorx/layers/Sizes.h"

#include <algorithm>

namespace qorx {

// Min sits after the switch so that each path returns a value. If either operand is NaN, Max and
// Min return a, since the comparison inside std::max and std::min fails.
float Apply(BinaryOp op, float a, float b)
{
    switch (op) {
    case BinaryOp::Add:
        return a + b;
    case BinaryOp::Sub:
        return a - b;
    case BinaryOp::Mul:
        return a * b;
    case BinaryOp::Div:
        return a / b;
    case BinaryOp::Max:
        return std::max(a, b);
    case BinaryOp::Min:
        break;
    }
    return std::min(a, b);
}

namespace {

// One loop per operation, so that the operation is not chosen again for every value.
template <BinaryOp Op>
void ApplyFlatAs(const float* a, const float* b, float* d, std::ptrdiff_t n)
{
#pragma omp parallel for schedule(static) if (n > kParallelMin)
    for (std::ptrdiff_t i = 0; i < n; ++i)
        d[i] = Apply(Op, a[i], b[i]);
}

} // namespace

void ApplyFlat(BinaryOp op, const float* a, const float* b, float* d, std::ptrdiff_t n)
{
    switch (op) {
    case BinaryOp::Add:
        return ApplyFlatAs<BinaryOp::Add>(a, b, d, n);
    case BinaryOp::Sub:
        return ApplyFlatAs<BinaryOp::Sub>(a, b, d, n);
    case BinaryOp::Mul:
        return ApplyFlatAs<BinaryOp::Mul>(a, b, d, n);
    case BinaryOp::Div:
        return ApplyFlatAs<BinaryOp::Div>(a, b, d, n);
    case BinaryOp::Max:
        return ApplyFlatAs<BinaryOp::Max>(a, b, d, n);
    case BinaryOp::Min:
        break;
    }
    ApplyFlatAs<BinaryOp::Min>(a, b, d, n);
}

void BinaryOpLayer::loadParams(const ParamDict& p)
{
    const int code = p.getInt(0, 0);
    withScalar = p.getInt(1, 0) != 0;
    scalar = p.getFloat(2, 0.f);
    // Both switches above treat whatever they do not list as Min, so an unknown code such as 6
    // must be refused before the cast or it would quietly compute minima.
    if (code < int(BinaryOp::Add) || code > int(BinaryOp::Min))
        throw ModelError("op_type " + std::to_string(code) + " is not supported");
    op = BinaryOp(code);
}

std::vector<Shape> BinaryOpLayer::outputShapes(const std::vector<Shape>& in) const
{
    if (withScalar) {
        if (in.size() != 1)
            throw ShapeError(*this, "with a scalar takes one input");
        return in;
    }
    if (in.size() != 2)
        throw ShapeError(*this, "takes two inputs");
    const Shape& a = in[0];
    const Shape& b = in[1];
    // Only the second input may be the small one: 64 x 32 x 32 goes with 64 x 1 x 1 or 1 x 1 x 1,
    // but not the other way round.
    const bool perChannel = b.h == 1 && b.w == 1 && (b.c == a.c || b.c == 1);
    if (a != b && !perChannel)
        throw ShapeError(*this, "cannot combine " + ShapeText(a) + " with " + ShapeText(b));
    return {a};
}

void BinaryOpLayer::forward(std::vector<Tensor>& in, std::vector<Tensor>& out, RunContext& ctx)
{
    const Tensor& a = in[0];
    Tensor y = resultFor(a, ctx);
    const std::ptrdiff_t n = std::ptrdiff_t(a.size());
    if (withScalar) {
        const float s = scalar;
        const BinaryOp o = op;
        MapFlat(a, y, [o, s](float v) { return Apply(o, v, s); });
    } else if (in[1].shape() == a.shape()) {
        // The flat loop pairs values by memory position, so equal shapes are not enough: both
        // operands need the same block size.
        Tensor b = in[1].block == a.block ? in[1] : ConvertLayout(in[1], a.block, *ctx.pool);
        ApplyFlat(op, a.data(), b.data(), y.data(), n);
    } else {
        const Tensor& b = in[1];
        const std::size_t plane = a.plane();
        const int bl = a.block;
        for (int ch = 0; ch < a.c; ++ch) {
            const float s = b.at(b.c == 1 ? 0 : ch, 0, 0);
            // Channels are interleaved in groups of bl. With bl 8, channel 10 is lane 2 of group
            // 1: it starts at plane * 8 + 2 and continues at each eighth float.
            const float* src = a.data() + std::size_t(ch / bl) * plane * bl + ch % bl;
            float* dst = y.data() + std::size_t(ch / bl) * plane * bl + ch % bl;
            for (std::size_t i = 0; i < plane; ++i)
                dst[i * bl] = Apply(op, src[i * bl], s);
        }
    }
    ZeroPadding(y);
    out[0] = std::move(y);
}

} // namespace qorx
