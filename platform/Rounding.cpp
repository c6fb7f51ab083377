/*
 * Rounds by comparing the distance from the floor with one half, once NaN and out-of-range values
 * have been answered.
 */
#include "Rounding.h"

#include <cmath>
#include <limits>

namespace platform {

int RoundHalfEven(double value)
{
    if (std::isnan(value))
        return 0;
    constexpr double low = std::numeric_limits<int>::min();
    constexpr double high = std::numeric_limits<int>::max();
    if (value <= low)
        return std::numeric_limits<int>::min();
    if (value >= high)
        return std::numeric_limits<int>::max();
    const double below = std::floor(value);
    const double fraction = value - below;
    if (fraction < 0.5)
        return int(below);
    if (fraction > 0.5)
        return int(below) + 1;
    // For -2.5, below is -3 and fmod gives -1, not 0, so the result is -2.
    return std::fmod(below, 2.0) == 0.0 ? int(below) : int(below) + 1;
}

} // namespace platform
