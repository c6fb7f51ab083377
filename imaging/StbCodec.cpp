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

#include <climits>
#include <memory>

namespace imaging {

namespace {

struct StbFree {
    void operator()(stbi_uc* pixels) const { stbi_image_free(pixels); }
};

} // namespace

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
    return image;
}

} // namespace imaging
