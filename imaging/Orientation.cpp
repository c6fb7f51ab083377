#include "ImageCodecs.h"
#include "LargeBuffers.h"

#include <cstring>

namespace imaging {

int ExifOrientation(const std::uint8_t* app1, std::size_t size)
{
    // "Exif\0\0", then a TIFF header whose first directory may hold tag 0x0112.
    if (size < 6 + 8 || std::memcmp(app1, "Exif\0\0", 6) != 0)
        return 1;
    const std::uint8_t* tiff = app1 + 6;
    const std::size_t length = size - 6;
    bool little;
    if (tiff[0] == 'I' && tiff[1] == 'I')
        little = true;
    else if (tiff[0] == 'M' && tiff[1] == 'M')
        little = false;
    else
        return 1;
    const auto read16 = [&](std::size_t at) -> unsigned {
        return little ? unsigned(tiff[at]) | unsigned(tiff[at + 1]) << 8 : unsigned(tiff[at]) << 8 | unsigned(tiff[at + 1]);
    };
    const auto read32 = [&](std::size_t at) -> std::uint32_t {
        return little ? std::uint32_t(read16(at)) | std::uint32_t(read16(at + 2)) << 16
                      : std::uint32_t(read16(at)) << 16 | std::uint32_t(read16(at + 2));
    };
    if (read16(2) != 42)
        return 1;
    const std::uint32_t directory = read32(4);
    if (directory > length || length - directory < 2)
        return 1;
    const unsigned entries = read16(directory);
    for (unsigned i = 0; i < entries; ++i) {
        const std::size_t entry = std::size_t(directory) + 2 + std::size_t(i) * 12;
        if (entry + 12 > length)
            break;
        if (read16(entry) != 0x0112)
            continue;
        const unsigned type = read16(entry + 2);
        const unsigned value = type == 3 ? read16(entry + 8) : type == 4 ? unsigned(read32(entry + 8)) : 0;
        return value >= 1 && value <= 8 ? int(value) : 1;
    }
    return 1;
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
            std::memcpy(row + std::size_t(x) * 4, in + (std::size_t(sy) * w + sx) * 4, 4);
        }
    }
    return out;
}

} // namespace imaging
