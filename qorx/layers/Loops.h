#pragma once
// Loops and layout choices shared by the layers that do their own arithmetic.

#include "qorx/Tensor.h"

#include <array>
#include <cstddef>
#include <vector>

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

// The last few rows made, by key, for a resampling down the rows: consecutive output rows share
// most of their source rows, so each source row is resampled across once. One per thread.
class RowCache {
public:
    explicit RowCache(std::size_t rowLength) : rows_(kSlots * rowLength), length_(rowLength) { keys_.fill(-1); }

    // The row of this key, made by make(float* row) when it is not kept.
    template <typename Make>
    const float* row(long key, Make make)
    {
        for (int k = 0; k < kSlots; ++k)
            if (keys_[std::size_t(k)] == key)
                return rows_.data() + std::size_t(k) * length_;
        const int slot = next_;
        next_ = (next_ + 1) % kSlots;
        keys_[std::size_t(slot)] = key;
        float* made = rows_.data() + std::size_t(slot) * length_;
        make(made);
        return made;
    }

private:
    static constexpr int kSlots = 5; // bicubic reads four rows; one more for the next output row's
    std::vector<float> rows_;
    std::size_t length_;
    std::array<long, kSlots> keys_;
    int next_ = 0;
};

} // namespace qorx
