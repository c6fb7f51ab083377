#pragma once
// Allocation of large pixel and file buffers. On systems where the first touch of every 4 KiB page
// is expensive (virtual machines especially), asking for transparent huge pages makes filling a
// 100 MB picture several times faster.

#include "ImageBuffer.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace imaging {

// Reserves room for `size` bytes, with huge pages where the system offers them.
void ReserveLarge(std::vector<std::uint8_t>& buffer, std::size_t size);

// Sets the size of `image` and gives it zeroed pixels, allocated as by ReserveLarge.
void AllocatePixels(ImageBuffer& image, int width, int height);

// For decoders that take memory as the picture's rows arrive: ReservePixels sets the size and
// reserves room for every pixel without touching it (no page of it is in use yet) and leaves no
// pixels; GrowPixels then gives zeroed pixels to the first `rows` rows. A decoder that fails
// part way has used the memory of the rows it reached only. The picture is whole once
// GrowPixels(image, image.height) has been called.
void ReservePixels(ImageBuffer& image, int width, int height);
void GrowPixels(ImageBuffer& image, int rows);

} // namespace imaging
