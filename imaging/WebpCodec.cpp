#include "ImageCodecs.h"
#include "LargeBuffers.h"

#include <webp/decode.h>

namespace imaging {

namespace {
constexpr std::uint64_t kLossyMostPixelsPerByte = 1024;
}

ImageBuffer detail::DecodeWebP(const std::uint8_t* data, std::size_t size)
{
    WebPBitstreamFeatures features;
    const VP8StatusCode status = WebPGetFeatures(data, size, &features);
    if (status != VP8_STATUS_OK)
        throw CodecFailure(status == VP8_STATUS_NOT_ENOUGH_DATA ? "WebP: the file is truncated" : "WebP: invalid header");
    if (features.has_animation)
        throw CodecFailure("WebP: animated pictures are not supported");
    CheckDimensions(std::uint64_t(features.width), std::uint64_t(features.height));
    // A lossy picture codes every 16 x 16 macroblock's prediction modes with fixed odds that cost
    // at least three bits, so a byte holds at most about 600 pixels. Lossless pictures can spend
    // nothing on a pixel; their size is bounded by the format (16383 a side).
    if (features.format == 1)
        CheckDataCanHold(std::uint64_t(features.width) * std::uint64_t(features.height), size, kLossyMostPixelsPerByte,
                         std::uint64_t(features.width), std::uint64_t(features.height));
    CheckMemory(std::uint64_t(features.width) * std::uint64_t(features.height) * 4, std::uint64_t(features.width),
                std::uint64_t(features.height));

    ImageBuffer image;
    AllocatePixels(image, features.width, features.height);
    const int stride = image.width * 4;
    if (!WebPDecodeBGRAInto(data, size, image.pixels.data(), image.pixels.size(), stride))
        throw CodecFailure("WebP: damaged picture data");
    return image;
}

} // namespace imaging
