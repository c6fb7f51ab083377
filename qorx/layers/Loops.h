#pragma once
// Loops and layout choices shared by the layers that do their own arithmetic.

#include "qorx/Tensor.h"

#include <cstddef>

namespace qorx {

// Below this many values a loop runs on one thread: waking the others costs more than it saves.
constexpr std::ptrdiff_t kParallelMin = 1 << 16;

// dst[i] = f(src[i]) over every float held, padding lanes included; src and dst may be one tensor.
template <typename F>
void MapFlat(const Tensor& src, Tensor& dst, F f)
{
    const float* s = src.data();
    float* d = dst.data();
    const std::ptrdiff_t n = std::ptrdiff_t(src.size());
#pragma omp parallel for schedule(static) if (n > kParallelMin)
    for (std::ptrdiff_t i = 0; i < n; ++i)
        d[i] = f(s[i]);
}

// Blobs with few channels stay plain: a block of 16 lanes for 3 channels would mostly carry zeros.
inline int BlockForChannels(int channels, int inputBlock) { return channels >= 8 ? inputBlock : 1; }

} // namespace qorx
