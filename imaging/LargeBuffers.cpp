/*
 * Reserves storage for large byte buffers and, on Linux, advises the kernel to back it with huge
 * pages before any byte is touched. A picture then either gets all its zeroed pixels at once or
 * gains them row by row inside the reservation.
 */
#include "LargeBuffers.h"

#include <algorithm>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace imaging {

void ReserveLarge(std::vector<std::uint8_t>& buffer, std::size_t size)
{
    buffer.reserve(size);
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    constexpr std::size_t hugePage = std::size_t(2) << 20;
    if (buffer.capacity() < 2 * hugePage)
        return;
    const auto begin = reinterpret_cast<std::uintptr_t>(buffer.data());
    // Rounds the start up and the end down so the advice stays inside the buffer: 5 MiB starting
    // at 1 MiB gives 2 to 6 MiB.
    const std::uintptr_t first = (begin + hugePage - 1) & ~std::uintptr_t(hugePage - 1);
    const std::uintptr_t last = (begin + buffer.capacity()) & ~std::uintptr_t(hugePage - 1);
    if (last > first)
        madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);     // advice only
#endif
}

void ReservePixels(ImageBuffer& image, int width, int height)
{
    image.width = width;
    image.height = height;
    image.pixels.clear();
    ReserveLarge(image.pixels, std::size_t(width) * std::size_t(height) * 4);
}

void GrowPixels(ImageBuffer& image, int rows)
{
    // Clamping to the height keeps growth within the reserved room.
    const std::size_t size = std::size_t(image.width) * std::size_t(std::min(rows, image.height)) * 4;
    if (size > image.pixels.size())
        image.pixels.resize(size);
}

void AllocatePixels(ImageBuffer& image, int width, int height)
{
    image.width = width;
    image.height = height;
    const std::size_t size = std::size_t(width) * std::size_t(height) * 4;
    image.pixels.clear();
    ReserveLarge(image.pixels, size);
    image.pixels.resize(size);
}

} // namespace imaging
