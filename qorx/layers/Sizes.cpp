/*
 * Brings 64-bit size calculations back into int range and words the errors for sizes and shapes
 * that do not fit.
 */
#include "qorx/layers/Sizes.h"

namespace qorx {

int CheckedSize(long long value, const char* what)
{
    // The range is symmetric: -2147483647 passes and -2147483648 does not.
    if (value > kLargestSize || value < -kLargestSize)
        throw ModelError(std::string(what) + " is too large");
    return int(value);
}

long long Product(std::initializer_list<long long> factors)
{
    long long product = 1;
    for (long long f : factors)
        if (__builtin_mul_overflow(product, f, &product))
            return std::numeric_limits<long long>::max();
    return product;
}

std::runtime_error ShapeError(const Layer& l, const std::string& reason)
{
    return std::runtime_error("line " + std::to_string(l.line) + ": layer \"" + l.name + "\" (" + l.type + "): " + reason);
}

int ShapeSize(const Layer& l, long long value, const char* what)
{
    if (value > kLargestSize)
        throw ShapeError(l, std::string("the ") + what + " would be too large");
    return int(value);
}

std::string ShapeText(const Shape& s)
{
    return std::to_string(s.c) + " x " + std::to_string(s.h) + " x " + std::to_string(s.w);
}

} // namespace qorx
