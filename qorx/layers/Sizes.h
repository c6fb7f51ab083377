#pragma once
// Checks of the sizes that a model's parameters make, and the messages about them.

#include "qorx/Layer.h"

#include <initializer_list>
#include <limits>
#include <stdexcept>
#include <string>

namespace qorx {

// Sizes are ints; anything a model's parameters can make of them is worked out in 64 bits and
// must come back into range, so that no product or sum wraps round (to 0, a divisor below).
constexpr long long kLargestSize = std::numeric_limits<int>::max();

// `value` as an int; throws ModelError naming `what` when it is out of range.
int CheckedSize(long long value, const char* what);

// The product of the factors, or the largest long long when it would overflow.
long long Product(std::initializer_list<long long> factors);

// A shape that does not fit the layer, with the layer's line, name and type.
std::runtime_error ShapeError(const Layer& l, const std::string& reason);

// A size of a shape the layer gives, checked like CheckedSize.
int ShapeSize(const Layer& l, long long value, const char* what);

std::string ShapeText(const Shape& s);

} // namespace qorx
