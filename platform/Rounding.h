#pragma once
// Rounding a measured value to a whole number, for what the program shows and lays out.

namespace platform {

// Rounds to the nearest whole number, halves to the even neighbour (12.5 -> 12, 13.5 -> 14).
// NaN gives 0; values beyond the int range give its ends. Worked out by hand rather than with
// nearbyint: that follows the floating-point rounding mode, which is to nearest-even only as long
// as no library has changed it, and turning a value beyond the int range into an int is undefined.
int RoundHalfEven(double value);

} // namespace platform
