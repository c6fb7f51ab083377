// PNG through libpng. libpng reports errors by longjmp, so the functions that hold a setjmp
// point keep only trivially destructible locals; C++ objects live in the callers.

#include "ImageCodecs.h"
#include "LargeBuffers.h"

#include <png.h>

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <new>

namespace imaging {

namespace {

struct PngState {
    const std::uint8_t* data = nullptr;
    std::size_t size = 0;
    std::size_t position = 0;
    std::vector<std::uint8_t>* output = nullptr;
    char message[200] = {};
};

void OnPngError(png_structp png, png_const_charp text)
{
    auto* state = static_cast<PngState*>(png_get_error_ptr(png));
    std::snprintf(state->message, sizeof state->message, "%s", text ? text : "PNG error");
    png_longjmp(png, 1);
}

void OnPngWarning(png_structp, png_const_charp) {}

void ReadFromMemory(png_structp png, png_bytep out, std::size_t count)
{
    auto* state = static_cast<PngState*>(png_get_io_ptr(png));
    if (state->size - state->position < count)
        png_error(png, "the file is truncated");
    std::memcpy(out, state->data + state->position, count);
    state->position += count;
}

void WriteToMemory(png_structp png, png_bytep in, std::size_t count)
{
    auto* state = static_cast<PngState*>(png_get_io_ptr(png));
    bool stored = true;
    try {
        state->output->insert(state->output->end(), in, in + count);
    } catch (const std::bad_alloc&) {
        stored = false;
    }
    if (!stored)
        png_error(png, "not enough memory");
}

void FlushNothing(png_structp) {}

struct ReadHandles {
    png_structp png = nullptr;
    png_infop info = nullptr;
    ~ReadHandles() { png_destroy_read_struct(&png, &info, nullptr); }
};

struct WriteHandles {
    png_structp png = nullptr;
    png_infop info = nullptr;
    ~WriteHandles() { png_destroy_write_struct(&png, &info); }
};

// Reads the header and sets up the transforms that turn every PNG layout into 8-bit BGRA.
bool ReadPngHeader(png_structp png, png_infop info, png_uint_32* width, png_uint_32* height)
{
    if (setjmp(png_jmpbuf(png)))
        return false;
    png_set_user_limits(png, 0x7FFFFFFF, 0x7FFFFFFF);
    png_read_info(png, info);
    int bitDepth = 0, colourType = 0;
    png_get_IHDR(png, info, width, height, &bitDepth, &colourType, nullptr, nullptr, nullptr);
    if (colourType == PNG_COLOR_TYPE_PALETTE)
        png_set_palette_to_rgb(png);
    if (colourType == PNG_COLOR_TYPE_GRAY && bitDepth < 8)
        png_set_expand_gray_1_2_4_to_8(png);
    if (png_get_valid(png, info, PNG_INFO_tRNS))
        png_set_tRNS_to_alpha(png);
    if (bitDepth == 16)
        png_set_scale_16(png);      // rounds, where stripping would truncate
    if (colourType == PNG_COLOR_TYPE_GRAY || colourType == PNG_COLOR_TYPE_GRAY_ALPHA)
        png_set_gray_to_rgb(png);
    png_set_bgr(png);
    png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
    png_set_interlace_handling(png);
    png_read_update_info(png, info);
    if (png_get_rowbytes(png, info) != std::size_t(*width) * 4)
        png_error(png, "unexpected row layout");
    return true;
}

bool ReadPngRows(png_structp png, png_bytepp rows)
{
    if (setjmp(png_jmpbuf(png)))
        return false;
    png_read_image(png, rows);
    return true;
}

bool WritePng(png_structp png, png_infop info, const PngOptions* options, int width, int height, png_bytepp rows)
{
    if (setjmp(png_jmpbuf(png)))
        return false;
    png_set_IHDR(png, info, png_uint_32(width), png_uint_32(height), 8,
                 options->alpha ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_set_compression_level(png, options->compressionLevel);
    png_write_info(png, info);
    png_write_image(png, rows);
    png_write_end(png, nullptr);
    return true;
}

} // namespace

ImageBuffer detail::DecodePng(const std::uint8_t* data, std::size_t size)
{
    PngState state;
    state.data = data;
    state.size = size;
    ReadHandles handles;
    handles.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &state, OnPngError, OnPngWarning);
    if (!handles.png)
        throw CodecFailure("cannot start the PNG decoder");
    handles.info = png_create_info_struct(handles.png);
    if (!handles.info)
        throw CodecFailure("cannot start the PNG decoder");
    png_set_read_fn(handles.png, &state, ReadFromMemory);

    png_uint_32 width = 0, height = 0;
    if (!ReadPngHeader(handles.png, handles.info, &width, &height))
        throw CodecFailure(std::string("PNG: ") + state.message);
    CheckDimensions(width, height);

    ImageBuffer image;
    AllocatePixels(image, int(width), int(height));
    std::vector<png_bytep> rows(height);
    for (png_uint_32 y = 0; y < height; ++y)
        rows[y] = image.row(int(y));
    if (!ReadPngRows(handles.png, rows.data()))
        throw CodecFailure(std::string("PNG: ") + state.message);
    return image;
}

std::vector<std::uint8_t> EncodePng(const ImageBuffer& image, const PngOptions& options)
{
    if (image.empty())
        throw detail::CodecFailure("the picture is empty");
    const int channels = options.alpha ? 4 : 3;
    std::vector<std::uint8_t> converted(std::size_t(image.width) * image.height * channels);
    std::vector<png_bytep> rows(image.height);
    for (int y = 0; y < image.height; ++y) {
        const std::uint8_t* in = image.row(y);
        std::uint8_t* out = converted.data() + std::size_t(y) * image.width * channels;
        rows[y] = out;
        for (int x = 0; x < image.width; ++x, in += 4, out += channels) {
            out[0] = in[2];
            out[1] = in[1];
            out[2] = in[0];
            if (channels == 4)
                out[3] = in[3];
        }
    }

    std::vector<std::uint8_t> bytes;
    PngState state;
    state.output = &bytes;
    WriteHandles handles;
    handles.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &state, OnPngError, OnPngWarning);
    if (!handles.png)
        throw detail::CodecFailure("cannot start the PNG encoder");
    handles.info = png_create_info_struct(handles.png);
    if (!handles.info)
        throw detail::CodecFailure("cannot start the PNG encoder");
    png_set_write_fn(handles.png, &state, WriteToMemory, FlushNothing);
    if (!WritePng(handles.png, handles.info, &options, image.width, image.height, rows.data()))
        throw detail::CodecFailure(std::string("PNG: ") + state.message);
    return bytes;
}

} // namespace imaging
