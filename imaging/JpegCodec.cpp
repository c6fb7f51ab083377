// JPEG through libjpeg-turbo. Its errors leave by longjmp, so the functions holding a setjmp point
// keep only trivially destructible locals.

#include "ImageCodecs.h"
#include "LargeBuffers.h"

#include <cstdio>
#include <jpeglib.h>

#include <algorithm>
#include <climits>
#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <new>

namespace imaging {

namespace {

struct JpegErrors {
    jpeg_error_mgr manager;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

void OnJpegError(j_common_ptr info)
{
    auto* errors = reinterpret_cast<JpegErrors*>(info->err);
    (*info->err->format_message)(info, errors->message);
    std::longjmp(errors->jump, 1);
}

constexpr std::uint64_t kHuffmanMostPerByte = 512;
constexpr std::uint64_t kArithmeticMostPerByte = 4096;

// Warnings (a missing end marker, corrupt entropy data) still give a picture, as in every viewer.
void OnJpegMessage(j_common_ptr, int) {}

struct Decompressor {
    jpeg_decompress_struct info{};
    JpegErrors errors{};
    bool created = false;
    ~Decompressor()
    {
        if (created)
            jpeg_destroy_decompress(&info);
    }
};

struct Compressor {
    jpeg_compress_struct info{};
    JpegErrors errors{};
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    bool created = false;
    ~Compressor()
    {
        if (created)
            jpeg_destroy_compress(&info);
        std::free(buffer);
    }
};

bool ReadJpegHeader(Decompressor* d, const std::uint8_t* data, std::size_t size)
{
    if (setjmp(d->errors.jump))
        return false;
    jpeg_create_decompress(&d->info);
    d->created = true;
    // Bounds the whole-picture buffers of progressive pictures by what the pixel limit allows,
    // so a damaged header cannot make the decoder clear gigabytes.
    d->info.mem->max_memory_to_use = long(std::min<std::uint64_t>(MaxDecodedPixels() * 8 + (64u << 20), LONG_MAX));
    jpeg_mem_src(&d->info, data, static_cast<unsigned long>(size));
    jpeg_save_markers(&d->info, JPEG_APP0 + 1, 0xFFFF);
    jpeg_read_header(&d->info, TRUE);
    return true;
}

bool StartJpeg(Decompressor* d, int scaleEighths)
{
    if (setjmp(d->errors.jump))
        return false;
    const bool cmyk = d->info.jpeg_color_space == JCS_CMYK || d->info.jpeg_color_space == JCS_YCCK;
    d->info.out_color_space = cmyk ? JCS_CMYK : JCS_EXT_BGRA;
    d->info.scale_num = unsigned(scaleEighths);
    d->info.scale_denom = 8;
    jpeg_start_decompress(&d->info);
    if (d->info.output_components != 4)
        (*d->info.err->error_exit)(reinterpret_cast<j_common_ptr>(&d->info));
    return true;
}

bool ReadJpegRows(Decompressor* d, JSAMPROW* rows, int count)
{
    if (setjmp(d->errors.jump))
        return false;
    int done = 0;
    while (done < count && d->info.output_scanline < d->info.output_height) {
        const JDIMENSION got = jpeg_read_scanlines(&d->info, rows + done, JDIMENSION(count - done));
        if (got == 0)
            break;
        done += int(got);
    }
    return true;
}

// CMYK as Adobe writes it (inverted) or plain, to BGRA in place.
void CmykToBgra(std::uint8_t* row, int width, bool inverted)
{
    for (int x = 0; x < width; ++x, row += 4) {
        int c = row[0], m = row[1], y = row[2], k = row[3];
        if (!inverted) {
            c = 255 - c;
            m = 255 - m;
            y = 255 - y;
            k = 255 - k;
        }
        row[0] = std::uint8_t((y * k + 127) / 255);
        row[1] = std::uint8_t((m * k + 127) / 255);
        row[2] = std::uint8_t((c * k + 127) / 255);
        row[3] = 255;
    }
}

bool WriteJpeg(Compressor* c, int width, int height, int quality, JSAMPROW* rows)
{
    if (setjmp(c->errors.jump))
        return false;
    jpeg_create_compress(&c->info);
    c->created = true;
    jpeg_mem_dest(&c->info, &c->buffer, &c->size);
    c->info.image_width = JDIMENSION(width);
    c->info.image_height = JDIMENSION(height);
    c->info.input_components = 4;
    c->info.in_color_space = JCS_EXT_BGRX;
    jpeg_set_defaults(&c->info);
    jpeg_set_quality(&c->info, quality, TRUE);
    jpeg_start_compress(&c->info, TRUE);
    jpeg_write_scanlines(&c->info, rows, JDIMENSION(height));
    jpeg_finish_compress(&c->info);
    return true;
}

// The side length that the decoder gives at a scale of eighths/8 (it rounds up).
std::uint64_t ScaledSide(std::uint64_t side, int eighths)
{
    return (side * std::uint64_t(eighths) + 7) / 8;
}

// The smallest scale in eighths at which a width x height picture keeps at least
// minWidth x minHeight pixels; 8 when none below full size does.
int ReducedScale(std::uint64_t width, std::uint64_t height, int minWidth, int minHeight)
{
    for (int eighths = 1; eighths < 8; ++eighths)
        if (ScaledSide(width, eighths) >= std::uint64_t(std::max(minWidth, 1)) &&
            ScaledSide(height, eighths) >= std::uint64_t(std::max(minHeight, 1)))
            return eighths;
    return 8;
}

} // namespace

ImageBuffer detail::DecodeJpeg(const std::uint8_t* data, std::size_t size)
{
    return DecodeJpegReduced(data, size, 0, 0, nullptr, nullptr);
}

ImageBuffer detail::DecodeJpegReduced(const std::uint8_t* data, std::size_t size, int minWidth, int minHeight,
                                      int* fullWidth, int* fullHeight)
{
    Decompressor d;
    d.info.err = jpeg_std_error(&d.errors.manager);
    d.errors.manager.error_exit = OnJpegError;
    d.errors.manager.emit_message = OnJpegMessage;
    if (!ReadJpegHeader(&d, data, size))
        throw CodecFailure(std::string("JPEG: ") + d.errors.message);
    CheckDimensions(d.info.image_width, d.info.image_height);
    // Huffman coding spends at least one bit on every 8 x 8 block of the largest component (two
    // in sequential files), so a byte of the file holds at most 512 pixels; arithmetic coding can
    // spend far less on a plain area.
    CheckDataCanHold(std::uint64_t(d.info.image_width) * d.info.image_height, size,
                     d.info.arith_code ? kArithmeticMostPerByte : kHuffmanMostPerByte, d.info.image_width,
                     d.info.image_height);

    // The saved markers are read with the header, so the orientation is known before decoding.
    int orientation = 1;
    for (jpeg_saved_marker_ptr marker = d.info.marker_list; marker; marker = marker->next)
        if (marker->marker == JPEG_APP0 + 1 && marker->data_length >= 6 && std::memcmp(marker->data, "Exif\0\0", 6) == 0) {
            orientation = ExifOrientation(marker->data, marker->data_length);
            break;
        }
    const bool turns = orientation >= 5 && orientation <= 8;  // upright, width and height swap
    if (fullWidth && fullHeight) {
        *fullWidth = int(turns ? d.info.image_height : d.info.image_width);
        *fullHeight = int(turns ? d.info.image_width : d.info.image_height);
    }
    const int eighths = minWidth > 0 || minHeight > 0
                            ? ReducedScale(d.info.image_width, d.info.image_height, turns ? minHeight : minWidth,
                                           turns ? minWidth : minHeight)
                            : 8;
    if (!StartJpeg(&d, eighths))
        throw CodecFailure(std::string("JPEG: ") + d.errors.message);

    // Memory is taken as the rows come out of the decoder.
    ImageBuffer image;
    ReservePixels(image, int(d.info.output_width), int(d.info.output_height));
    constexpr int kBand = 64;
    std::vector<JSAMPROW> rows(std::size_t(std::min(kBand, image.height)));
    for (int y0 = 0; y0 < image.height; y0 += kBand) {
        const int count = std::min(kBand, image.height - y0);
        GrowPixels(image, y0 + count);
        for (int r = 0; r < count; ++r)
            rows[std::size_t(r)] = image.row(y0 + r);
        if (!ReadJpegRows(&d, rows.data(), count))
            throw CodecFailure(std::string("JPEG: ") + d.errors.message);
    }
    if (d.info.out_color_space == JCS_CMYK)
        for (int y = 0; y < image.height; ++y)
            CmykToBgra(image.row(y), image.width, d.info.saw_Adobe_marker);
    return ApplyOrientation(std::move(image), orientation);
}

std::vector<std::uint8_t> EncodeJpeg(const ImageBuffer& image, int quality)
{
    if (image.empty())
        throw detail::CodecFailure("the picture is empty");
    if (image.width > JPEG_MAX_DIMENSION || image.height > JPEG_MAX_DIMENSION)
        throw detail::CodecFailure("the picture is too large for JPEG (at most 65500 pixels a side)");
    std::vector<JSAMPROW> rows(image.height);
    for (int y = 0; y < image.height; ++y)
        rows[y] = const_cast<JSAMPROW>(image.row(y));
    Compressor c;
    c.info.err = jpeg_std_error(&c.errors.manager);
    c.errors.manager.error_exit = OnJpegError;
    c.errors.manager.emit_message = OnJpegMessage;
    if (!WriteJpeg(&c, image.width, image.height, quality, rows.data()))
        throw detail::CodecFailure(std::string("JPEG: ") + c.errors.message);
    return std::vector<std::uint8_t>(c.buffer, c.buffer + c.size);
}

} // namespace imaging
