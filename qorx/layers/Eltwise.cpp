/*
 * Combines inputs of one shape value by value over their flat storage. outputShapes checks the
 * number of inputs, their shapes and the number of coefficients, and forward depends on those
 * checks when it indexes in[1] and coeffs[k]. Coefficients take effect for sums alone, though
 * their count is checked for the other operations too.
 */
#include "qorx/layers/Eltwise.h"

#include "qorx/layers/BinaryOp.h"
#include "qorx/layers/Loops.h"
#include "qorx/layers/Sizes.h"

namespace qorx {

void EltwiseLayer::loadParams(const ParamDict& p)
{
    const int code = p.getInt(0, 0);
    coeffs = p.getArray(1);
    if (code < int(EltwiseOp::Prod) || code > int(EltwiseOp::Max))
        throw ModelError("op_type " + std::to_string(code) + " is not supported");
    op = EltwiseOp(code);
}

std::vector<Shape> EltwiseLayer::outputShapes(const std::vector<Shape>& in) const
{
    if (in.size() < 2)
        throw ShapeError(*this, "takes at least two inputs");
    for (const auto& s : in)
        if (s != in[0])
            throw ShapeError(*this, "cannot combine " + ShapeText(in[0]) + " with " + ShapeText(s));
    if (!coeffs.empty() && coeffs.size() != in.size())
        throw ShapeError(*this, std::to_string(coeffs.size()) + " coefficients for " + std::to_string(in.size())
                                    + " inputs");
    return {in[0]};
}

void EltwiseLayer::forward(std::vector<Tensor>& in, std::vector<Tensor>& out, RunContext& ctx)
{
    const int block = in[0].block;
    // The loops below pair floats by their position in memory, so the inputs must share the first
    // one's block before their data pointers are taken.
    for (auto& t : in)
        if (t.block != block)
            t = ConvertLayout(t, block, *ctx.pool);
    Tensor y = resultFor(in[0], ctx);
    const std::ptrdiff_t n = std::ptrdiff_t(y.size());
    float* d = y.data();
    const float* a = in[0].data();
    if (op == EltwiseOp::Sum && !coeffs.empty()) {
        const float c0 = coeffs[0];
#pragma omp parallel for schedule(static) if (n > kParallelMin)
        // The first input assigns and the later ones add, so y needs no clearing beforehand. With
        // coefficients 0.5 and 2, values 4 and 3 give 2 + 6 = 8.
        for (std::ptrdiff_t i = 0; i < n; ++i)
            d[i] = a[i] * c0;
        for (std::size_t k = 1; k < in.size(); ++k) {
            const float ck = coeffs[k];
            const float* b = in[k].data();
#pragma omp parallel for schedule(static) if (n > kParallelMin)
            for (std::ptrdiff_t i = 0; i < n; ++i)
                d[i] += b[i] * ck;
        }
    } else {
        const BinaryOp binary = op == EltwiseOp::Prod ? BinaryOp::Mul : op == EltwiseOp::Sum ? BinaryOp::Add
                                                                                             : BinaryOp::Max;
        // The first two inputs start the result in d, and further inputs are folded into it one at
        // a time.
        ApplyFlat(binary, a, in[1].data(), d, n);
        for (std::size_t k = 2; k < in.size(); ++k)
            ApplyFlat(binary, d, in[k].data(), d, n);
    }
    out[0] = std::move(y);
}

} // namespace qorx
