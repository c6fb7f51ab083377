// Windows bitmaps: 24 bits per pixel, or 32 bits with a version-4 header whose bit masks name the
// alpha channel, so that readers keep the transparency.

#include "ImageCodecs.h"

namespace imaging {

namespace {

// Low byte first, as the format wants it on any machine; Put32 builds on this, low half first.
void Put16(std::vector<std::uint8_t>& out, unsigned value)
{
    out.push_back(std::uint8_t(value));
    out.push_back(std::uint8_t(value >> 8));
}

void Put32(std::vector<std::uint8_t>& out, std::uint32_t value)
{
    Put16(out, value & 0xFFFF);
    Put16(out, value >> 16);
}

} // namespace

std::vector<std::uint8_t> EncodeBmp(const ImageBuffer& image)
{
    if (image.empty())
        throw detail::CodecFailure("the picture is empty");
    const bool alpha = image.hasTransparency();
    const std::uint32_t headerSize = alpha ? 108 : 40;
    const std::uint32_t offset = 14 + headerSize;
    // 24-bit rows are padded to a multiple of 4 bytes: a width of 5 gives 15 bytes, stored as 16.
    // 32-bit rows are multiples of 4 already. The sums are 64-bit so that the size check below
    // sees the true value.
    const std::uint64_t stride = alpha ? std::uint64_t(image.width) * 4 : (std::uint64_t(image.width) * 3 + 3) / 4 * 4;
    const std::uint64_t dataSize = stride * std::uint64_t(image.height);
    // The header holds the file size in 32 bits, so a larger file could not state its own length.
    if (offset + dataSize > 0xFFFFFFFFull)
        throw detail::CodecFailure("the picture is too large for BMP");

    std::vector<std::uint8_t> out;
    out.reserve(std::size_t(offset + dataSize));
    out.push_back('B');
    out.push_back('M');
    Put32(out, std::uint32_t(offset + dataSize));
    Put32(out, 0);
    Put32(out, offset);

    Put32(out, headerSize);
    Put32(out, std::uint32_t(image.width));
    Put32(out, std::uint32_t(image.height));   // positive: rows bottom-up
    Put16(out, 1);
    Put16(out, alpha ? 32 : 24);
    Put32(out, alpha ? 3 : 0);                  // BI_BITFIELDS or BI_RGB
    Put32(out, std::uint32_t(dataSize));
    Put32(out, 2835);                           // 72 dpi
    Put32(out, 2835);
    Put32(out, 0);
    Put32(out, 0);
    if (alpha) {
        // Masks for red, green, blue and alpha. In a little-endian pixel they mean the byte order
        // blue, green, red, alpha, which is the buffer's own order, so the rows below are copied
        // unchanged.
        Put32(out, 0x00FF0000);
        Put32(out, 0x0000FF00);
        Put32(out, 0x000000FF);
        Put32(out, 0xFF000000);
        Put32(out, 0x73524742);                 // 'sRGB'
        // 48 bytes that bring the header to its declared 108: 40 + 16 for the masks + 4 for the
        // colour space + 48.
        for (int i = 0; i < 12; ++i)            // end points and gamma, unused for sRGB
            Put32(out, 0);
    }

    // The last row goes first, to match the positive height in the header.
    for (int y = image.height - 1; y >= 0; --y) {
        const std::uint8_t* in = image.row(y);
        if (alpha) {
            out.insert(out.end(), in, in + std::size_t(image.width) * 4);
            continue;
        }
        for (int x = 0; x < image.width; ++x, in += 4) {
            out.push_back(in[0]);
            out.push_back(in[1]);
            out.push_back(in[2]);
        }
        for (std::uint64_t pad = std::uint64_t(image.width) * 3; pad < stride; ++pad)
            out.push_back(0);
    }
    return out;
}

} // namespace imaging
