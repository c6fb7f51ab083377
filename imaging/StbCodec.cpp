// BMP, GIF (first frame) and TGA through stb_image. The decoder is compiled here, limited to these
// formats and with private symbols, so it carries our build's sanitizers and fuzzing
// instrumentation and never clashes with another copy of the library. PSD has a reader of its
// own (PsdCodec.cpp): stb_image's removal of the white matte overflows on inconsistent data.

#include "ImageCodecs.h"
#include "LargeBuffers.h"

#define STB_IMAGE_IMPLEMENTATION
#define STB_IMAGE_STATIC
#define STBI_NO_STDIO
#define STBI_NO_LINEAR
#define STBI_NO_HDR
#define STBI_ONLY_BMP
#define STBI_ONLY_GIF
#define STBI_ONLY_TGA
#include <stb_image.h>

#include <algorithm>
#include <climits>
#include <memory>

namespace imaging {

namespace {

struct StbFree {
    void operator()(stbi_uc* pixels) const { stbi_image_free(pixels); }
};

std::uint32_t Little16(const std::uint8_t* p)
{
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8;
}

std::uint32_t Little32(const std::uint8_t* p)
{
    return Little16(p) | Little16(p + 2) << 16;
}

// An LZW code of w bits stands for at most 2^w pixels, or 8192 (stb_image's table) once codes are
// 12 bits long: never more than 8192 pixels for 12 bits.
constexpr std::uint64_t kLzwMostPixelsPerByte = 8192 * 8 / 12 + 1;
// A run-length packet of TGA: a byte of count, one pixel's value, up to 128 pixels.
constexpr std::uint64_t kTgaMostPixelsPerPacket = 128;

} // namespace

// stb_image allocates the whole picture (a GIF three times over) before it reads a pixel, and
// reads past the end of the data as zeros: what the file holds is checked first.
void detail::CheckStbDataSize(const std::uint8_t* data, std::size_t size, int width, int height)
{
    const std::uint64_t w = std::uint64_t(width), h = std::uint64_t(height);
    switch (DetectFormat(data, size)) {
    case ImageFormat::Bmp: {
        // stb_image reads a header cut short as zeros: such a file holds no pixels at all.
        const bool core = size >= 18 && Little32(data + 14) == 12;
        if (size < (core ? 26u : 34u)) {
            CheckDataCanHold(w * h, 0, 1, w, h);
            return;
        }
        const std::uint32_t headerSize = Little32(data + 14);
        const std::uint64_t bits = core ? Little16(data + 24) : Little16(data + 28);
        // stb_image refuses run lengths (1, 2) and embedded JPEG or PNG (4 and up, read as a
        // signed number), and reads every other value, negative ones too, as plain rows: each
        // padded to four bytes, the last row's padding possibly missing.
        const auto compression = std::int32_t(core ? 0 : Little32(data + 30));
        if (compression == 1 || compression == 2 || compression >= 4)
            return;
        const std::uint64_t stride = (w * bits + 31) / 32 * 4;
        const std::uint64_t needed = stride * (h - 1) + (w * bits + 7) / 8;
        const std::uint64_t headers = 14 + std::uint64_t(headerSize);
        CheckDataCanHold(needed, size > headers ? size - headers : 0, 1, w, h);
        return;
    }
    case ImageFormat::Gif: {
        // Only the first frame's LZW data fills the picture; comments, other extensions and later
        // frames can be of any length.
        bool cut = false;
        CheckDataCanHold(w * h, GifFirstFrameData(data, size, &cut), kLzwMostPixelsPerByte, w, h);
        return;
    }
    case ImageFormat::Unknown: {
        // TGA, the only format without a signature that stb_image is built with here.
        if (size < 18) {
            CheckDataCanHold(w * h, 0, 1, w, h);
            return;
        }
        const unsigned type = data[2];
        std::uint64_t before = 18 + std::uint64_t(data[0]);
        if (data[1] == 1)
            before += std::uint64_t(Little16(data + 5)) * ((std::uint64_t(data[7]) + 7) / 8);
        const std::uint64_t available = size > before ? size - before : 0;
        const std::uint64_t pixelBytes = std::max<std::uint64_t>(1, (std::uint64_t(data[16]) + 7) / 8);
        if (type >= 1 && type <= 3)
            CheckDataCanHold(w * h * pixelBytes, available, 1, w, h);
        else if (type >= 9 && type <= 11)
            CheckDataCanHold((w * h + kTgaMostPixelsPerPacket - 1) / kTgaMostPixelsPerPacket * (1 + pixelBytes),
                             available, 1, w, h);
        return;
    }
    default:
        return;
    }
}

std::uint64_t detail::GifFirstFrameData(const std::uint8_t* data, std::size_t size, bool* cut)
{
    *cut = true;
    if (size < 13)
        return 0;
    // The sub-blocks from `at` on: a length byte, then that many bytes, up to a length of 0.
    std::uint64_t total = 0;
    const auto subBlocks = [&](std::size_t at, bool count) -> std::size_t {
        while (at < size) {
            const std::size_t length = data[at++];
            if (length == 0)
                return at;
            if (count)
                total += std::min<std::size_t>(length, size - at);
            at += std::min<std::size_t>(length, size - at);
        }
        return std::size_t(-1);  // the file ends inside them
    };
    std::size_t at = 13;
    if (data[10] & 0x80)
        at += std::size_t(3) << ((data[10] & 7) + 1);  // the global colour table
    while (at < size) {
        const std::uint8_t block = data[at++];
        if (block == 0x21) {  // an extension: its label, then its sub-blocks
            at = at < size ? subBlocks(at + 1, false) : std::size_t(-1);
            if (at == std::size_t(-1))
                return 0;
        } else if (block == 0x2C) {  // the first frame: its descriptor, colour table, code size, data
            if (size - at < 9)
                return 0;
            const std::uint8_t flags = data[at + 8];
            at += 9;
            if (flags & 0x80)
                at += std::size_t(3) << ((flags & 7) + 1);
            if (at >= size)
                return 0;
            *cut = subBlocks(at + 1, true) == std::size_t(-1);
            return total;
        } else {
            *cut = false;  // the end of the file's blocks, or a block the decoder refuses
            return 0;
        }
    }
    return 0;
}

ImageBuffer detail::DecodeWithStb(const std::uint8_t* data, std::size_t size)
{
    if (size > std::size_t(INT_MAX))
        throw CodecFailure("the file is too large");
    const auto* bytes = reinterpret_cast<const stbi_uc*>(data);
    const int length = int(size);
    int width = 0, height = 0, channels = 0;
    if (!stbi_info_from_memory(bytes, length, &width, &height, &channels))
        throw CodecFailure(DetectFormat(data, size) == ImageFormat::Unknown ? std::string("unknown format")
                                                                            : std::string(stbi_failure_reason()));
    CheckDimensions(std::uint64_t(width), std::uint64_t(height));
    CheckStbDataSize(data, size, width, height);
    // stb_image's picture and ours; a GIF's frame is composed on a canvas with a background and a
    // byte a pixel of history besides.
    const bool gif = DetectFormat(data, size) == ImageFormat::Gif;
    CheckMemory(std::uint64_t(width) * std::uint64_t(height) * (gif ? 13 : 8), std::uint64_t(width),
                std::uint64_t(height));

    ImageBuffer image;
    std::unique_ptr<stbi_uc, StbFree> rgba(stbi_load_from_memory(bytes, length, &width, &height, &channels, 4));
    if (!rgba)
        throw CodecFailure(stbi_failure_reason());
    AllocatePixels(image, width, height);
    const stbi_uc* in = rgba.get();
    for (std::size_t i = 0; i < image.pixels.size(); i += 4, in += 4) {
        image.pixels[i + 0] = in[2];
        image.pixels[i + 1] = in[1];
        image.pixels[i + 2] = in[0];
        image.pixels[i + 3] = in[3];
    }
    // stb_image reads what is missing as the end of the data: the rest of the frame stays blank.
    bool cut = false;
    if (gif) {
        GifFirstFrameData(data, size, &cut);
        if (cut)
            image.damage = "the file ends before the picture is complete";
    }
    return image;
}

} // namespace imaging
