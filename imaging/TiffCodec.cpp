// TIFF through libtiff. Grey and RGB pictures of 8 or 16 bits per sample (with or without alpha,
// strips or tiles, contiguous or planar) are read sample by sample here, so that 16-bit values are
// rounded to 8 bits and unassociated alpha is kept exactly; every other layout (palette, bilevel,
// YCbCr, CMYK, ...) goes through libtiff's RGBA interface.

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


// The layout of a picture that DecodeDirect reads.
struct DirectLayout {
    std::uint32_t width = 0, height = 0;
    int bits = 0;               // 8 or 16
    int samples = 0;            // samples per pixel
    int colours = 0;            // 1 (grey) or 3 (RGB)
    bool minIsWhite = false;
    bool alpha = false;         // the first extra sample is alpha
    bool associated = false;    // ... and the colours are premultiplied by it
    bool planar = false;
    bool tiled = false;
    int orientation = 1;
};

bool DirectLayoutOf(TIFF* tiff, DirectLayout* layout)
{
    std::uint16_t bits = 0, samples = 0, photometric = 0, format = SAMPLEFORMAT_UINT, planar = PLANARCONFIG_CONTIG;
    std::uint16_t orientation = ORIENTATION_TOPLEFT, extraCount = 0;
    std::uint16_t* extras = nullptr;
    if (!TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &layout->width) || !TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &layout->height) ||
        !TIFFGetFieldDefaulted(tiff, TIFFTAG_BITSPERSAMPLE, &bits) ||
        !TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLESPERPIXEL, &samples) || !TIFFGetField(tiff, TIFFTAG_PHOTOMETRIC, &photometric))
        return false;
    TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLEFORMAT, &format);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_PLANARCONFIG, &planar);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_ORIENTATION, &orientation);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_EXTRASAMPLES, &extraCount, &extras);
    if ((bits != 8 && bits != 16) || format != SAMPLEFORMAT_UINT)
        return false;
    if (photometric == PHOTOMETRIC_MINISBLACK || photometric == PHOTOMETRIC_MINISWHITE)
        layout->colours = 1;
    else if (photometric == PHOTOMETRIC_RGB)
        layout->colours = 3;
    else
        return false;
    if (samples < layout->colours || samples > layout->colours + 4)
        return false;
    layout->bits = bits;
    layout->samples = samples;
    layout->minIsWhite = photometric == PHOTOMETRIC_MINISWHITE;
    if (samples > layout->colours) {
        const std::uint16_t kind = extraCount > 0 && extras ? extras[0] : EXTRASAMPLE_UNSPECIFIED;
        layout->alpha = kind == EXTRASAMPLE_ASSOCALPHA || kind == EXTRASAMPLE_UNASSALPHA ||
                        (kind == EXTRASAMPLE_UNSPECIFIED && samples == layout->colours + 1);
        layout->associated = kind == EXTRASAMPLE_ASSOCALPHA;
    }
    layout->planar = planar == PLANARCONFIG_SEPARATE;
    layout->tiled = TIFFIsTiled(tiff) != 0;
    layout->orientation = orientation >= 1 && orientation <= 8 ? orientation : 1;
    return true;
}

inline std::uint8_t To8(std::uint32_t v)
{
    return std::uint8_t((v * 255 + 32767) / 65535);
}

// One band of 16-bit samples (R or grey, G, B, alpha per pixel) to BGRA rows.
void ConvertBand(const DirectLayout& layout, const std::uint16_t* samples, std::size_t pixels, std::uint8_t* out)
{
    for (std::size_t i = 0; i < pixels; ++i, samples += 4, out += 4) {
        std::uint32_t r = samples[0], g = r, b = r;
        if (layout.colours == 3) {
            g = samples[1];
            b = samples[2];
        } else if (layout.minIsWhite) {
            r = g = b = 65535 - r;
        }
        const std::uint32_t a = layout.alpha ? samples[layout.colours] : 65535;
        if (layout.associated && a < 65535) {
            if (a == 0) {
                r = g = b = 0;
            } else {
                r = std::min<std::uint32_t>(65535, (r * 65535 + a / 2) / a);
                g = std::min<std::uint32_t>(65535, (g * 65535 + a / 2) / a);
                b = std::min<std::uint32_t>(65535, (b * 65535 + a / 2) / a);
            }
        }
        out[0] = To8(b);
        out[1] = To8(g);
        out[2] = To8(r);
        out[3] = To8(a);
    }
}

// Reads the picture one band of strips or tiles at a time (every plane of it), widening the
// samples to 16 bits, and converts each band to BGRA. Returns false on damaged data.
bool ReadDirect(TIFF* tiff, const DirectLayout& layout, ImageBuffer& image)
{
    std::uint32_t blockWidth = layout.width, blockHeight = 0;
    if (layout.tiled) {
        if (!TIFFGetField(tiff, TIFFTAG_TILEWIDTH, &blockWidth) || !TIFFGetField(tiff, TIFFTAG_TILELENGTH, &blockHeight))
            return false;
    } else {
        TIFFGetFieldDefaulted(tiff, TIFFTAG_ROWSPERSTRIP, &blockHeight);
        blockHeight = std::min(std::max<std::uint32_t>(blockHeight, 1), layout.height);
    }
    if (blockWidth == 0 || blockHeight == 0)
        return false;
    const int perPixel = layout.planar ? 1 : layout.samples;
    const std::size_t bytesPerSample = std::size_t(layout.bits / 8);
    const std::size_t blockRowBytes = std::size_t(blockWidth) * perPixel * bytesPerSample;
    const tmsize_t blockSize = layout.tiled ? TIFFTileSize(tiff) : TIFFStripSize(tiff);
    if (blockSize <= 0 || std::uint64_t(blockSize) < std::uint64_t(blockRowBytes) * blockHeight)
        return false;
    std::vector<std::uint8_t> block(static_cast<std::size_t>(blockSize));
    const int wanted = std::min(layout.samples, layout.colours + (layout.alpha ? 1 : 0));
    const int planeCount = layout.planar ? wanted : 1;
    std::vector<std::uint16_t> band(std::size_t(layout.width) * blockHeight * 4, 0);

    for (std::uint32_t y0 = 0; y0 < layout.height; y0 += blockHeight) {
        const std::uint32_t rows = std::min(blockHeight, layout.height - y0);
        for (int plane = 0; plane < planeCount; ++plane)
            for (std::uint32_t x0 = 0; x0 < layout.width; x0 += blockWidth) {
                tmsize_t got;
                if (layout.tiled)
                    got = TIFFReadEncodedTile(tiff, TIFFComputeTile(tiff, x0, y0, 0, std::uint16_t(plane)), block.data(), blockSize);
                else
                    got = TIFFReadEncodedStrip(tiff, TIFFComputeStrip(tiff, y0, std::uint16_t(plane)), block.data(), blockSize);
                if (got < 0)
                    return false;
                const std::uint32_t columns = std::min(blockWidth, layout.width - x0);
                for (std::uint32_t r = 0; r < rows; ++r) {
                    const std::uint8_t* in = block.data() + r * blockRowBytes;
                    std::uint16_t* out = band.data() + (std::size_t(r) * layout.width + x0) * 4;
                    for (std::uint32_t c = 0; c < columns; ++c, in += perPixel * bytesPerSample, out += 4)
                        for (int s = 0; s < (layout.planar ? 1 : wanted); ++s) {
                            std::uint16_t v;
                            if (bytesPerSample == 2)
                                std::memcpy(&v, in + s * 2, 2);
                            else
                                v = std::uint16_t(in[s] * 257);
                            out[layout.planar ? plane : s] = v;
                        }
                }
            }
        GrowPixels(image, int(y0 + rows));
        ConvertBand(layout, band.data(), std::size_t(rows) * layout.width, image.row(int(y0)));
    }
    return true;
}

ImageBuffer DecodeDirect(TIFF* tiff, const DirectLayout& layout)
{
    // Memory is taken band by band, as the data arrives.
    ImageBuffer image;
    ReservePixels(image, int(layout.width), int(layout.height));
    if (!ReadDirect(tiff, layout, image))
        return ImageBuffer();
    return ApplyOrientation(std::move(image), layout.orientation);
}

// How many decoded bytes one stored byte of the compression can give at most.
std::uint64_t MostPerStoredByte(std::uint16_t compression)
{
    switch (compression) {
    case COMPRESSION_NONE: return 1;
    case COMPRESSION_PACKBITS: return 64;                                  // 128 bytes for two
    case COMPRESSION_LZW: return 4096;                                     // 4096 bytes for 9 bits or more
    case COMPRESSION_ADOBE_DEFLATE: case COMPRESSION_DEFLATE: return 1032; // 258 bytes for two bits
    case COMPRESSION_JPEG: case COMPRESSION_OJPEG: return 1024;            // 64 samples for two bits
    default: return std::uint64_t(1) << 16;                                // fax and the rarer codings
    }
}

// The stored strips or tiles, as far as the file holds them, must be able to give the picture.
void CheckStoredData(TIFF* tiff, std::uint64_t fileSize, std::uint32_t width, std::uint32_t height)
{
    std::uint16_t compression = COMPRESSION_NONE, bits = 1, samples = 1;
    TIFFGetFieldDefaulted(tiff, TIFFTAG_COMPRESSION, &compression);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLESPERPIXEL, &samples);
    const bool tiled = TIFFIsTiled(tiff) != 0;
    std::uint64_t* counts = nullptr;
    if (!TIFFGetField(tiff, tiled ? TIFFTAG_TILEBYTECOUNTS : TIFFTAG_STRIPBYTECOUNTS, &counts) || !counts)
        return;  // libtiff refuses such a file when it reads the data
    const std::uint32_t blocks = tiled ? TIFFNumberOfTiles(tiff) : TIFFNumberOfStrips(tiff);
    std::uint64_t stored = 0;
    for (std::uint32_t i = 0; i < blocks && stored < fileSize; ++i)
        stored += std::min(counts[i], fileSize);
    stored = std::min(stored, fileSize);
    const std::uint64_t needed = (std::uint64_t(width) * height * bits * samples + 7) / 8;
    detail::CheckDataCanHold(needed, stored, MostPerStoredByte(compression), width, height);
    detail::CheckMemory(std::uint64_t(width) * height * 4, width, height);
}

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

    DirectLayout layout;
    if (DirectLayoutOf(tiff.get(), &layout)) {
        CheckDimensions(layout.width, layout.height);
        CheckStoredData(tiff.get(), size, layout.width, layout.height);
        ImageBuffer image = DecodeDirect(tiff.get(), layout);
        if (image.empty())
            throw failure("damaged picture data");
        return image;
    }

    char message[1024] = {};
    if (!TIFFRGBAImageOK(tiff.get(), message))
        throw CodecFailure(std::string("TIFF: ") + message);
    RgbaImage rgba;
    if (!TIFFRGBAImageBegin(&rgba.image, tiff.get(), 1, message))
        throw CodecFailure(std::string("TIFF: ") + message);
    rgba.begun = true;
    CheckDimensions(rgba.image.width, rgba.image.height);
    CheckStoredData(tiff.get(), size, rgba.image.width, rgba.image.height);

    const std::uint32_t width = rgba.image.width, height = rgba.image.height;
    ImageBuffer image;
    ReservePixels(image, int(width), int(height));
    // libtiff fills the buffer with native 32-bit ABGR words; converted in place afterwards. A
    // picture stored top row first is read a band of strips or tiles at a time, so that memory
    // is taken as the data arrives; any other order is turned over by libtiff and read whole.
    rgba.image.req_orientation = ORIENTATION_TOPLEFT;
    std::uint16_t orientation = ORIENTATION_TOPLEFT;
    TIFFGetFieldDefaulted(tiff.get(), TIFFTAG_ORIENTATION, &orientation);
    std::uint32_t band = height;
    if (orientation == ORIENTATION_TOPLEFT) {
        std::uint32_t blockRows = 0;
        if (TIFFIsTiled(tiff.get()))
            TIFFGetField(tiff.get(), TIFFTAG_TILELENGTH, &blockRows);
        else
            TIFFGetFieldDefaulted(tiff.get(), TIFFTAG_ROWSPERSTRIP, &blockRows);
        // Whole strips or tiles, at least 64 rows; a file without the tag has one strip of
        // 2^32 - 1 rows, which the sum below must not wrap.
        const std::uint64_t block = blockRows == 0 ? height : std::min<std::uint64_t>(blockRows, height);
        band = std::uint32_t(std::min<std::uint64_t>(height, (std::max<std::uint64_t>(64, block) + block - 1) / block * block));
    }
    for (std::uint32_t y0 = 0; y0 < height; y0 += band) {
        const std::uint32_t rows = std::min(band, height - y0);
        GrowPixels(image, int(y0 + rows));
        rgba.image.row_offset = int(y0);
        if (!TIFFRGBAImageGet(&rgba.image, reinterpret_cast<std::uint32_t*>(image.row(int(y0))), width, rows))
            throw failure("damaged picture data");
    }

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
