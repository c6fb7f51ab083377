// TIFF through libtiff's RGBA interface, which covers the common layouts: 1 to 16 bits per
// sample, RGB, RGBA, grey, palette, YCbCr, CMYK, strips and tiles, contiguous or planar.

#include "ImageCodecs.h"
#include "LargeBuffers.h"

#include <tiffio.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>

namespace imaging {

namespace {

struct TiffSource {
    const std::uint8_t* data = nullptr;
    toff_t size = 0;
    toff_t position = 0;
    std::string firstError;
};

tmsize_t ReadProc(thandle_t handle, void* buffer, tmsize_t count)
{
    auto* source = static_cast<TiffSource*>(handle);
    if (count <= 0 || source->position >= source->size)
        return 0;
    const toff_t available = source->size - source->position;
    const toff_t n = std::min<toff_t>(available, toff_t(count));
    std::memcpy(buffer, source->data + source->position, std::size_t(n));
    source->position += n;
    return tmsize_t(n);
}

tmsize_t WriteProc(thandle_t, void*, tmsize_t) { return -1; }

toff_t SeekProc(thandle_t handle, toff_t offset, int whence)
{
    auto* source = static_cast<TiffSource*>(handle);
    toff_t base = 0;
    if (whence == SEEK_CUR)
        base = source->position;
    else if (whence == SEEK_END)
        base = source->size;
    if (offset > ~toff_t(0) - base)
        return ~toff_t(0);
    source->position = base + offset;
    return source->position;
}

int CloseProc(thandle_t) { return 0; }

toff_t SizeProc(thandle_t handle) { return static_cast<TiffSource*>(handle)->size; }

int MapProc(thandle_t handle, void** base, toff_t* size)
{
    auto* source = static_cast<TiffSource*>(handle);
    *base = const_cast<std::uint8_t*>(source->data);
    *size = source->size;
    return 1;
}

void UnmapProc(thandle_t, void*, toff_t) {}

int OnTiffError(TIFF*, void* user, const char* module, const char* format, va_list arguments)
{
    auto* source = static_cast<TiffSource*>(user);
    if (source->firstError.empty()) {
        char text[512];
        std::vsnprintf(text, sizeof text, format, arguments);
        source->firstError = module && *module ? std::string(module) + ": " + text : std::string(text);
    }
    return 1;
}

int OnTiffWarning(TIFF*, void*, const char*, const char*, va_list) { return 1; }

struct OptionsDeleter {
    void operator()(TIFFOpenOptions* options) const { TIFFOpenOptionsFree(options); }
};
struct TiffCloser {
    void operator()(TIFF* tiff) const { TIFFClose(tiff); }
};

struct RgbaImage {
    TIFFRGBAImage image{};
    bool begun = false;
    ~RgbaImage()
    {
        if (begun)
            TIFFRGBAImageEnd(&image);
    }
};

} // namespace

ImageBuffer detail::DecodeTiff(const std::uint8_t* data, std::size_t size)
{
    TiffSource source;
    source.data = data;
    source.size = toff_t(size);
    const auto failure = [&](const char* fallback) {
        return CodecFailure("TIFF: " + (source.firstError.empty() ? std::string(fallback) : source.firstError));
    };

    std::unique_ptr<TIFFOpenOptions, OptionsDeleter> options(TIFFOpenOptionsAlloc());
    if (!options)
        throw CodecFailure("TIFF: not enough memory");
    TIFFOpenOptionsSetMaxSingleMemAlloc(options.get(), tmsize_t(256) << 20);
    TIFFOpenOptionsSetErrorHandlerExtR(options.get(), OnTiffError, &source);
    TIFFOpenOptionsSetWarningHandlerExtR(options.get(), OnTiffWarning, &source);
    std::unique_ptr<TIFF, TiffCloser> tiff(TIFFClientOpenExt("picture", "rm", &source, ReadProc, WriteProc, SeekProc,
                                                             CloseProc, SizeProc, MapProc, UnmapProc, options.get()));
    if (!tiff)
        throw failure("cannot read the header");

    char message[1024] = {};
    if (!TIFFRGBAImageOK(tiff.get(), message))
        throw CodecFailure(std::string("TIFF: ") + message);
    RgbaImage rgba;
    if (!TIFFRGBAImageBegin(&rgba.image, tiff.get(), 1, message))
        throw CodecFailure(std::string("TIFF: ") + message);
    rgba.begun = true;
    CheckDimensions(rgba.image.width, rgba.image.height);

    const std::uint32_t width = rgba.image.width, height = rgba.image.height;
    ImageBuffer image;
    AllocatePixels(image, int(width), int(height));
    // libtiff fills the buffer with native 32-bit ABGR words; converted in place afterwards.
    rgba.image.req_orientation = ORIENTATION_TOPLEFT;
    if (!TIFFRGBAImageGet(&rgba.image, reinterpret_cast<std::uint32_t*>(image.pixels.data()), width, height))
        throw failure("damaged picture data");

    // The RGBA interface hands out alpha premultiplied, whatever the file stored.
    const bool alpha = rgba.image.alpha != 0;
    std::uint8_t* out = image.pixels.data();
    for (std::size_t i = 0, n = std::size_t(width) * height; i < n; ++i, out += 4) {
        std::uint32_t value;
        std::memcpy(&value, out, 4);
        unsigned r = TIFFGetR(value), g = TIFFGetG(value), b = TIFFGetB(value);
        const unsigned a = TIFFGetA(value);
        if (alpha && a < 255) {
            if (a == 0) {
                r = g = b = 0;
            } else {
                r = std::min(255u, (r * 255 + a / 2) / a);
                g = std::min(255u, (g * 255 + a / 2) / a);
                b = std::min(255u, (b * 255 + a / 2) / a);
            }
        }
        out[0] = std::uint8_t(b);
        out[1] = std::uint8_t(g);
        out[2] = std::uint8_t(r);
        out[3] = std::uint8_t(alpha ? a : 255);
    }
    return image;
}

} // namespace imaging
