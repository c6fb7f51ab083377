/*
 * Reads the orientation from a JPEG's EXIF segment and turns decoded pixels upright to match.
 * ExifOrientation strips the six-byte prefix and has FindOrientationTag walk the first directory;
 * the byte order and type found there decide how the value is read. Whatever cannot be used
 * becomes 1, which ApplyOrientation passes through unchanged. The TiffRead functions check no
 * bounds, so their callers must do so first.
 */
#include "ImageCodecs.h"
#include "LargeBuffers.h"
#include "OrientationTag.h"

#include <cstring>

namespace imaging {

unsigned TiffRead16(const std::uint8_t* tiff, std::size_t at, bool little)
{
    return little ? unsigned(tiff[at]) | unsigned(tiff[at + 1]) << 8 : unsigned(tiff[at]) << 8 | unsigned(tiff[at + 1]);
}

std::uint32_t TiffRead32(const std::uint8_t* tiff, std::size_t at, bool little)
{
    const std::uint32_t first = TiffRead16(tiff, at, little), second = TiffRead16(tiff, at + 2, little);
    return little ? first | second << 16 : first << 16 | second;
}

std::optional<OrientationTag> FindOrientationTag(const std::uint8_t* tiff, std::size_t length)
{
    if (length < 8)
        return std::nullopt;
    OrientationTag tag;
    if (tiff[0] == 'I' && tiff[1] == 'I')
        tag.little = true;
    else if (tiff[0] == 'M' && tiff[1] == 'M')
        tag.little = false;
    else
        return std::nullopt;
    if (TiffRead16(tiff, 2, tag.little) != 42)
        return std::nullopt;
    const std::uint32_t directory = TiffRead32(tiff, 4, tag.little);
    // Testing directory > length first keeps the unsigned subtraction from wrapping around.
    if (directory > length || length - directory < 2)
        return std::nullopt;
    const unsigned entries = TiffRead16(tiff, directory, tag.little);
    for (unsigned i = 0; i < entries; ++i) {
        const std::size_t entry = std::size_t(directory) + 2 + std::size_t(i) * 12;
        // The whole entry must fit, since callers go on to read its value field, up to four bytes
        // at entry + 8.
        if (entry + 12 > length)
            return std::nullopt;
        if (TiffRead16(tiff, entry, tag.little) != 0x0112)
            continue;
        tag.entry = entry;
        tag.type = TiffRead16(tiff, entry + 2, tag.little);
        return tag;
    }
    return std::nullopt;
}

int ExifOrientation(const std::uint8_t* app1, std::size_t size)
{
    // "Exif\0\0", then a TIFF header whose first directory may hold tag 0x0112.
    if (size < 6 + 8 || std::memcmp(app1, "Exif\0\0", 6) != 0)
        return 1;
    const std::uint8_t* tiff = app1 + 6;
    const std::optional<OrientationTag> tag = FindOrientationTag(tiff, size - 6);
    if (!tag)
        return 1;
    const std::size_t at = tag->entry + 8;
    // A SHORT fills only the first two bytes of the four-byte field. In "MM" order 00 06 00 00 is
    // 6 read as 16 bits, but 393216 read as 32.
    const unsigned value = tag->type == 3 ? TiffRead16(tiff, at, tag->little)
        : tag->type == 4                  ? unsigned(TiffRead32(tiff, at, tag->little))
                                          : 0;
    return value >= 1 && value <= 8 ? int(value) : 1;
}

ImageBuffer ApplyOrientation(ImageBuffer image, int orientation)
{
    if (orientation < 2 || orientation > 8 || image.empty())
        return image;
    const int w = image.width, h = image.height;
    const bool swaps = orientation >= 5;
    ImageBuffer out;
    out.width = swaps ? h : w;
    out.height = swaps ? w : h;
    out.filter = image.filter;
    ReserveLarge(out.pixels, image.pixels.size());
    out.pixels.resize(image.pixels.size());
    const std::uint8_t* in = image.pixels.data();
    for (int y = 0; y < out.height; ++y) {
        std::uint8_t* row = out.row(y);
        for (int x = 0; x < out.width; ++x) {
            // (sx, sy) is the source pixel for output (x, y), so each output pixel is written
            // once. For orientation 6 with w = 4, h = 2 the output is 2 x 4, and its top right
            // pixel (1, 0) comes from source (0, 0).
            int sx = x, sy = y;
            switch (orientation) {
            case 2: sx = w - 1 - x; break;
            case 3: sx = w - 1 - x; sy = h - 1 - y; break;
            case 4: sy = h - 1 - y; break;
            case 5: sx = y; sy = x; break;
            case 6: sx = y; sy = h - 1 - x; break;
            case 7: sx = w - 1 - y; sy = h - 1 - x; break;
            case 8: sx = w - 1 - y; sy = x; break;
            }
            // Widening sy before multiplying keeps the offset from overflowing int on large
            // pictures.
            std::memcpy(row + std::size_t(x) * 4, in + (std::size_t(sy) * w + sx) * 4, 4);
        }
    }
    return out;
}

} // namespace imaging
