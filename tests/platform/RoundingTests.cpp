/*
 * Pins RoundHalfEven to sending ties to the even integer, whatever floating-point rounding mode is
 * set.
 */
#include "platform/Rounding.h"

#include <gtest/gtest.h>

#include <cfenv>
#include <cmath>

TEST(RoundHalfEven, HalvesGoToTheEvenNeighbour)
{
    // Values beyond the range of int clamp to its limits, and NaN gives 0.
    const struct {
        double value;
        int expected;
    } cases[] = {{12.5, 12},   {13.5, 14},       {99.5, 100},         {0.5, 0},          {1.5, 2},
                 {2.5, 2},     {12.4999, 12},    {12.5001, 13},       {-0.5, 0},         {-1.5, -2},
                 {-2.5, -2},   {-3.5, -4},       {-0.4, 0},           {1e300, 2147483647},
                 {-1e300, -2147483647 - 1},      {NAN, 0}};
    for (const auto& c : cases)
        EXPECT_EQ(platform::RoundHalfEven(c.value), c.expected) << c.value;
}

TEST(RoundHalfEven, DoesNotFollowTheFloatingPointRoundingMode)
{
    const int saved = std::fegetround();
    std::fesetround(FE_UPWARD);
    // Rounding that followed FE_UPWARD would give 3 for both. Keeping the results lets the mode be
    // restored before the checks.
    const int half = platform::RoundHalfEven(2.5), below = platform::RoundHalfEven(2.4);
    std::fesetround(saved);
    EXPECT_EQ(half, 2);
    EXPECT_EQ(below, 2);
}
