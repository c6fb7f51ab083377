// JPEG through libjpeg-turbo. Its errors leave by longjmp, so the functions holding a setjmp point
// keep only trivially destructible locals.

#include "ImageCodecs.h"
#include "LargeBuffers.h"

#include <cstdio>
#include <jpeglib.h>
#include <jerror.h>

#include <algorithm>
#include <climits>
#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

namespace imaging {

namespace {

struct JpegErrors {
    jpeg_error_mgr manager;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
    // The first warning that tells of picture data lost, its text, and how far the output had
    // come then (rows, of the output's height).
    bool damaged = false;
    bool endOfFile = false;  // the file ended; whether data was lost is decided at the end
    char warning[JMSG_LENGTH_MAX];
    unsigned rowAtWarning = 0;
};

void OnJpegError(j_common_ptr info)
{
    auto* errors = reinterpret_cast<JpegErrors*>(info->err);
    (*info->err->format_message)(info, errors->message);
    std::longjmp(errors->jump, 1);
}

constexpr std::uint64_t kHuffmanMostPerByte = 512;
constexpr std::uint64_t kArithmeticMostPerByte = 4096;

// Warnings still give a picture, as in every viewer, but those that tell of picture data lost
// (data cut short or corrupt) are kept, so that the picture is reported as damaged. The end of the
// file alone is not such a warning: it comes too when only the end marker is missing.
void OnJpegMessage(j_common_ptr info, int level)
{
    if (level >= 0 || !info->is_decompressor)
        return;  // trace messages, and the writer's
    auto* errors = reinterpret_cast<JpegErrors*>(info->err);
    const int code = info->err->msg_code;
    const bool lost = code == JWRN_HIT_MARKER || code == JWRN_HUFF_BAD_CODE || code == JWRN_ARITH_BAD_CODE ||
                      code == JWRN_MUST_RESYNC || code == JWRN_BOGUS_PROGRESSION || code == JWRN_NOT_SEQUENTIAL;
    if (!lost && code != JWRN_JPEG_EOF)
        return;
    if (!errors->damaged && !errors->endOfFile) {
        (*info->err->format_message)(info, errors->warning);
        errors->rowAtWarning = reinterpret_cast<j_decompress_ptr>(info)->output_scanline;
    }
    if (code == JWRN_JPEG_EOF)
        errors->endOfFile = true;
    else
        errors->damaged = true;
}

// jpeg_has_multiple_scans without its check of the decoder's state, which would leave by longjmp.
bool MultipleScans(j_decompress_ptr info)
{
    return info->progressive_mode || info->comps_in_scan < info->num_components;
}

// What a finished decoding lost, in a few words; empty when nothing was.
std::string JpegDamage(j_decompress_ptr info, const JpegErrors& errors)
{
    if (!errors.damaged && !errors.endOfFile)
        return {};
    if (!errors.damaged) {
        // The file ended. A single scan that gave every row it was asked for lost nothing (only
        // the end marker was missing); a progressive picture lost nothing when every coefficient
        // of every component was refined to its last bit.
        if (!MultipleScans(info))
            return {};
        if (info->progressive_mode && info->coef_bits) {
            bool whole = true;
            for (int c = 0; c < info->num_components && whole; ++c)
                for (int k = 0; k < DCTSIZE2; ++k)
                    if (info->coef_bits[c][k] != 0) {
                        whole = false;
                        break;
                    }
            if (whole)
                return {};
        }
    }
    const std::string library = std::string(" (") + errors.warning + ")";
    if (!MultipleScans(info) && info->output_height > 0) {
        const unsigned percent = unsigned(std::uint64_t(errors.rowAtWarning) * 100 / info->output_height);
        return (errors.endOfFile ? "the file ends after " : "the picture data is damaged after ") +
               std::to_string(percent) + " % of the picture" + library;
    }
    return (errors.endOfFile ? std::string("the file ends before the picture is complete")
                             : std::string("the picture data is damaged")) + library;
}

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
    // Only the scans' data fills the picture; comments and other marker segments can be of any
    // length. Huffman coding spends at least one bit on every 8 x 8 block of the largest
    // component (two in sequential files), so a byte of scan data holds at most 512 pixels;
    // arithmetic coding can spend far less on a plain area. A progressive file can cover its
    // blocks in the later scans with a few runs of empty ones, but the first scan of the DC
    // coefficients spends its bit on every block.
    const std::uint64_t pixels = std::uint64_t(d.info.image_width) * d.info.image_height;
    const JpegScanBytes scans = JpegEntropyCodedBytes(data, size);
    CheckDataCanHold(pixels, scans.all, d.info.arith_code ? kArithmeticMostPerByte : kHuffmanMostPerByte,
                     d.info.image_width, d.info.image_height);
    if (d.info.progressive_mode && !d.info.arith_code)
        CheckDataCanHold(pixels, scans.firstDc, kHuffmanMostPerByte, d.info.image_width, d.info.image_height);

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
    // A file of several scans is held whole as coefficients (two bytes each, 64 for a block of
    // every component) while it is read, beside the picture.
    {
        std::uint64_t needed = ScaledSide(d.info.image_width, eighths) * ScaledSide(d.info.image_height, eighths) * 4;
        if (MultipleScans(&d.info))
            for (int c = 0; c < d.info.num_components; ++c) {
                const jpeg_component_info& component = d.info.comp_info[c];
                const std::uint64_t rows = (std::uint64_t(component.height_in_blocks) + component.v_samp_factor - 1) /
                                           std::uint64_t(std::max(component.v_samp_factor, 1)) *
                                           std::uint64_t(std::max(component.v_samp_factor, 1));
                needed += std::uint64_t(component.width_in_blocks) * rows * DCTSIZE2 * sizeof(JCOEF);
            }
        CheckMemory(needed, d.info.image_width, d.info.image_height);
    }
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
    const std::string damage = JpegDamage(&d.info, d.errors);
    image = ApplyOrientation(std::move(image), orientation);
    image.damage = damage;
    return image;
}

detail::JpegScanBytes detail::JpegEntropyCodedBytes(const std::uint8_t* data, std::size_t size)
{
    JpegScanBytes bytes;
    std::size_t at = 2;  // after the start marker
    while (at + 1 < size) {
        if (data[at] != 0xFF || data[at + 1] == 0xFF) {
            ++at;  // a stray byte, which the decoder skips, or a fill byte before a marker
            continue;
        }
        const std::uint8_t marker = data[at + 1];
        if (marker == 0xD9)
            break;  // the end of the picture
        if (marker == 0x00 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8)) {
            at += 2;  // markers without a length
            continue;
        }
        if (size - at < 4)
            break;
        const std::size_t length = std::size_t(data[at + 2]) << 8 | data[at + 3];
        if (length < 2)
            break;  // the decoder refuses it
        const std::size_t header = at + 4;
        at += 2 + length;
        if (marker != 0xDA)
            continue;
        // A first scan of DC coefficients alone: spectral selection 0..0, no earlier bits.
        bool firstDc = false;
        if (length >= 6 && header < size && size - header >= std::size_t(1 + 2 * data[header] + 3)) {
            const std::size_t selection = header + 1 + 2 * std::size_t(data[header]);
            firstDc = data[selection] == 0 && data[selection + 1] == 0 && (data[selection + 2] >> 4) == 0;
        }
        // The scan's data runs to the first marker that is neither a restart marker nor a stuffed
        // zero byte.
        std::size_t end = std::min(at, size);
        const std::size_t start = end;
        while (end < size) {
            if (data[end] == 0xFF && end + 1 < size) {
                const std::uint8_t next = data[end + 1];
                if (next != 0x00 && next != 0xFF && (next < 0xD0 || next > 0xD7))
                    break;
                end += next == 0xFF ? 1 : 2;
                continue;
            }
            ++end;
        }
        end = std::min(end, size);
        bytes.all += end - start;
        if (firstDc)
            bytes.firstDc += end - start;
        at = end;
    }
    return bytes;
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
