#pragma once
// How far a region run looks around its region, apart so that the engine's tests can hold every
// shipped model to it without the rest of the processing layer.

namespace processing {

// Context on each side, in the pixels the engine is given: more than any shipped network looks
// around a pixel (its tiling margin) together with the Mitchell filter of the shrink after it.
inline constexpr int kRegionContext = 48;
// The grid, in the pixels the engine is given, that a region starts on: a multiple of every
// shipped network's alignment (where a network works at a fraction of the resolution, the tiles
// start on its grid).
inline constexpr int kRegionGrid = 8;

} // namespace processing
