#pragma once
// The orientation tag (0x0112) in the first directory of a TIFF-structured EXIF block: read when a
// JPEG is decoded, and set to upright when the block is carried into an output whose pixels are.

#include <cstddef>
#include <cstdint>
#include <optional>

namespace imaging {

struct OrientationTag {
    std::size_t entry = 0; // offset of the 12-byte directory entry in the block
    unsigned type = 0;     // 3 SHORT, 4 LONG; others are not an orientation
    bool little = true;    // "II" byte order, else "MM"
};

// The tag's entry, or nothing when the block is not a TIFF structure ("II*\0" or "MM\0*"), its
// first directory lies outside it, or the directory has no such entry within the block.
std::optional<OrientationTag> FindOrientationTag(const std::uint8_t* tiff, std::size_t length);

// A 16- or 32-bit number of the block in its byte order.
unsigned TiffRead16(const std::uint8_t* tiff, std::size_t at, bool little);
std::uint32_t TiffRead32(const std::uint8_t* tiff, std::size_t at, bool little);

} // namespace imaging
