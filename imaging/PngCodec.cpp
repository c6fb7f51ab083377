// PNG reading through libpng (its errors handled as imaging/PngErrors.h describes), writing with
// zlib.

#include "imaging/ImageCodecs.h"
#include "imaging/LargeBuffers.h"
#include "imaging/PngErrors.h"

#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <thread>
#include <vector>

namespace imaging {

namespace {

struct PngState {
    const std::uint8_t* data = nullptr;
    std::size_t size = 0;
    std::size_t position = 0;
    PngError error;
};

void ReadFromMemory(png_structp png, png_bytep out, std::size_t count)
{
    auto* state = static_cast<PngState*>(png_get_io_ptr(png));
    if (state->size - state->position < count)
        png_error(png, "the file is truncated");
    std::memcpy(out, state->data + state->position, count);
    state->position += count;
}

struct ReadHandles {
    png_structp png = nullptr;
    png_infop info = nullptr;
    ~ReadHandles() { png_destroy_read_struct(&png, &info, nullptr); }
};

// Reads the header and sets up the transforms that turn every PNG layout into 8-bit BGRA.
bool ReadPngHeader(png_structp png, png_infop info, png_uint_32* width, png_uint_32* height, unsigned* pixelBits,
                   int* passes)
{
    if (setjmp(png_jmpbuf(png)))
        return false;
    png_set_user_limits(png, 0x7FFFFFFF, 0x7FFFFFFF);
    png_read_info(png, info);
    int bitDepth = 0, colourType = 0;
    png_get_IHDR(png, info, width, height, &bitDepth, &colourType, nullptr, nullptr, nullptr);
    *pixelBits = unsigned(bitDepth) * png_get_channels(png, info);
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
    *passes = png_set_interlace_handling(png);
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

// The next `count` rows of a picture that is not interlaced.
bool ReadPngBand(png_structp png, png_bytepp rows, png_uint_32 count)
{
    if (setjmp(png_jmpbuf(png)))
        return false;
    png_read_rows(png, rows, nullptr, count);
    return true;
}

// The bytes of all IDAT chunks, as far as the file holds them: the compressed picture.
std::uint64_t CompressedPictureBytes(const std::uint8_t* data, std::size_t size)
{
    std::uint64_t total = 0;
    std::size_t position = 8;
    while (position <= size && size - position >= 8) {
        const std::uint32_t length = std::uint32_t(data[position]) << 24 | std::uint32_t(data[position + 1]) << 16 |
                                     std::uint32_t(data[position + 2]) << 8 | data[position + 3];
        const std::uint64_t available = size - position - 8;
        if (std::memcmp(data + position + 4, "IDAT", 4) == 0)
            total += std::min<std::uint64_t>(length, available);
        if (length > available)
            break;
        position += 12 + std::size_t(length);
    }
    return total;
}

// Data after the picture's rows: nothing of the picture is missing.
bool IgnoredPngWarning(const char* text)
{
    return std::strstr(text, "Too much image data") || std::strstr(text, "Extra compressed data");
}

// Deflate turns one byte into at most 1032 (a 258-byte match coded in two bits).
constexpr std::uint64_t kDeflateMostPerByte = 1032;

} // namespace

ImageBuffer detail::DecodePng(const std::uint8_t* data, std::size_t size)
{
    PngState state;
    state.data = data;
    state.size = size;
    ReadHandles handles;
    handles.png = CreatePngReader(state.error);
    if (!handles.png)
        throw CodecFailure("cannot start the PNG decoder");
    handles.info = png_create_info_struct(handles.png);
    if (!handles.info)
        throw CodecFailure("cannot start the PNG decoder");
    png_set_read_fn(handles.png, &state, ReadFromMemory);

    png_uint_32 width = 0, height = 0;
    unsigned pixelBits = 0;
    int passes = 1;
    if (!ReadPngHeader(handles.png, handles.info, &width, &height, &pixelBits, &passes))
        throw CodecFailure(std::string("PNG: ") + state.error.message);
    CheckDimensions(width, height);
    // The picture's bits, without the filter bytes, in any interlacing: no fewer come out of the
    // compressed data.
    const std::uint64_t pictureBytes = (std::uint64_t(width) * height * pixelBits + 7) / 8;
    CheckDataCanHold(pictureBytes, CompressedPictureBytes(data, size), kDeflateMostPerByte, width, height);
    CheckMemory(std::uint64_t(width) * height * 4, width, height);

    // A warning while the rows are read is a benign error of libpng's about the picture data
    // (the checksum of the compressed rows, say): the picture is given, as damaged.
    state.error.keepWarnings = true;
    const auto withDamage = [&state](ImageBuffer image) {
        if (state.error.warning[0] != 0 && !IgnoredPngWarning(state.error.warning))
            image.damage = std::string("the picture data is damaged (") + state.error.warning + ")";
        return image;
    };
    ImageBuffer image;
    if (passes > 1) {
        // Every pass touches every band of rows: the whole picture is needed at once.
        AllocatePixels(image, int(width), int(height));
        std::vector<png_bytep> rows(height);
        for (png_uint_32 y = 0; y < height; ++y)
            rows[y] = image.row(int(y));
        if (!ReadPngRows(handles.png, rows.data()))
            throw CodecFailure(std::string("PNG: ") + state.error.message);
        return withDamage(std::move(image));
    }
    // Memory is taken as the rows arrive, so damaged data ends the decoding before the picture's
    // whole size has been used.
    ReservePixels(image, int(width), int(height));
    constexpr png_uint_32 kBand = 64;
    std::vector<png_bytep> rows(std::min(kBand, height));
    for (png_uint_32 y0 = 0; y0 < height; y0 += kBand) {
        const png_uint_32 count = std::min(kBand, height - y0);
        GrowPixels(image, int(y0 + count));
        for (png_uint_32 r = 0; r < count; ++r)
            rows[r] = image.row(int(y0 + r));
        if (!ReadPngBand(handles.png, rows.data(), count))
            throw CodecFailure(std::string("PNG: ") + state.error.message);
    }
    return withDamage(std::move(image));
}

namespace {

// The writer. The rows are split into one band per core; each band is filtered and deflated on
// its own, ending on a byte boundary (a sync flush) so the bands' streams join into one zlib
// stream, whose checksum is combined from theirs. Each row gets the filter that libpng's
// heuristic would choose: the one whose bytes, read as signed, have the smallest sum of
// magnitudes.

inline int Paeth(int a, int b, int c)
{
    const int p = a + b - c;
    const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
    if (pa <= pb && pa <= pc)
        return a;
    return pb <= pc ? b : c;
}

// The sum of the bytes read as signed magnitudes: min(v, 256 - v) in bytes, which the compiler
// turns into vector code.
long Magnitudes(const std::uint8_t* bytes, std::size_t n)
{
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i < n; ++i)
        sum += std::min(bytes[i], std::uint8_t(-bytes[i]));
    return long(sum);
}

// The bytes of one filter type, and the sum of their magnitudes. Separate plain loops for the
// first pixel and the rest, so that the compiler vectorises them.
template <typename Predict>
long Filtered(const std::uint8_t* row, const std::uint8_t* above, std::size_t n, int bpp, std::uint8_t* out,
              Predict predict)
{
    const std::size_t first = std::min(n, std::size_t(bpp));
    for (std::size_t i = 0; i < first; ++i)
        out[i] = std::uint8_t(row[i] - predict(0, above[i], 0));
    for (std::size_t i = first; i < n; ++i)
        out[i] = std::uint8_t(row[i] - predict(row[i - bpp], above[i], above[i - bpp]));
    return Magnitudes(out, n);
}

// The five filterings of a row, each a filter type byte followed by the filtered row, as the
// stream takes them.
struct RowFilters {
    explicit RowFilters(std::size_t n)
    {
        for (std::uint8_t type = 0; type < 5; ++type) {
            rows[type].resize(n + 1);
            rows[type][0] = type;
        }
    }
    std::vector<std::uint8_t> rows[5];
};

// Filters `row` (with `above`, all zeros for the first row) and returns the filtering with the
// smallest sum of magnitudes, the first of equals.
const std::vector<std::uint8_t>& FilterRow(const std::uint8_t* row, const std::uint8_t* above, std::size_t n, int bpp,
                                           RowFilters& filters)
{
    std::memcpy(filters.rows[0].data() + 1, row, n);
    long sums[5];
    sums[0] = Magnitudes(row, n);
    sums[1] = Filtered(row, above, n, bpp, filters.rows[1].data() + 1, [](int left, int, int) { return left; });
    sums[2] = Filtered(row, above, n, bpp, filters.rows[2].data() + 1, [](int, int up, int) { return up; });
    sums[3] = Filtered(row, above, n, bpp, filters.rows[3].data() + 1,
                       [](int left, int up, int) { return (left + up) >> 1; });
    sums[4] = Filtered(row, above, n, bpp, filters.rows[4].data() + 1,
                       [](int left, int up, int upLeft) { return Paeth(left, up, upLeft); });
    int best = 0;
    for (int type = 1; type < 5; ++type)
        if (sums[type] < sums[best])
            best = type;
    return filters.rows[best];
}

// BGRA pixels to the file's RGB or RGBA bytes.
void ToFileOrder(const std::uint8_t* in, int width, bool alpha, std::uint8_t* out)
{
    for (int x = 0; x < width; ++x, in += 4) {
        *out++ = in[2];
        *out++ = in[1];
        *out++ = in[0];
        if (alpha)
            *out++ = in[3];
    }
}

struct Band {
    int first = 0, end = 0;
    // Left uninitialised: only the pages the stream reaches are ever touched.
    std::unique_ptr<std::uint8_t[]> deflated;
    std::size_t capacity = 0, size = 0;
    uLong adler = 0;
    uLong rawBytes = 0;
    bool outOfMemory = false;
};

void DeflateBand(const ImageBuffer& image, bool alpha, int level, bool last, Band& band)
{
    const int channels = alpha ? 4 : 3;
    const std::size_t n = std::size_t(image.width) * channels;
    std::vector<std::uint8_t> above(n, 0), row(n);
    RowFilters filters(n);
    if (band.first > 0)
        ToFileOrder(image.row(band.first - 1), image.width, alpha, above.data());

    z_stream z{};
    // libpng's settings for filtered rows: a 32 KiB window, memory level 8, Z_FILTERED.
    if (deflateInit2(&z, level, Z_DEFLATED, -15, 8, level == 0 ? Z_DEFAULT_STRATEGY : Z_FILTERED) != Z_OK) {
        band.outOfMemory = true;
        return;
    }
    // The bound of a one-shot deflate, and room for the closing flush.
    band.capacity = deflateBound(&z, uLong((n + 1) * std::size_t(band.end - band.first))) + 64;
    band.deflated.reset(new std::uint8_t[band.capacity]);
    z.next_out = band.deflated.get();
    z.avail_out = uInt(std::min<std::size_t>(band.capacity, 0xFFFFFFFFu));
    band.adler = adler32(0, nullptr, 0);
    bool failed = false;
    for (int y = band.first; y < band.end && !failed; ++y) {
        ToFileOrder(image.row(y), image.width, alpha, row.data());
        const std::vector<std::uint8_t>& filtered = FilterRow(row.data(), above.data(), n, channels, filters);
        band.adler = adler32(band.adler, filtered.data(), uInt(n + 1));
        band.rawBytes += uLong(n + 1);
        z.next_in = const_cast<Bytef*>(filtered.data());
        z.avail_in = uInt(n + 1);
        const int flush = y + 1 < band.end ? Z_NO_FLUSH : (last ? Z_FINISH : Z_SYNC_FLUSH);
        do {
            if (z.avail_out == 0) {
                // The next 4 GiB that avail_out can span, or, past the bound, more room.
                const std::size_t used = std::size_t(z.next_out - band.deflated.get());
                if (used < band.capacity) {
                    z.avail_out = uInt(std::min<std::size_t>(band.capacity - used, 0xFFFFFFFFu));
                } else {
                    const std::size_t larger = band.capacity + band.capacity / 2;
                    std::unique_ptr<std::uint8_t[]> grown(new std::uint8_t[larger]);
                    std::memcpy(grown.get(), band.deflated.get(), used);
                    band.deflated = std::move(grown);
                    band.capacity = larger;
                    z.next_out = band.deflated.get() + used;
                    z.avail_out = uInt(std::min<std::size_t>(larger - used, 0xFFFFFFFFu));
                }
            }
            const int result = deflate(&z, flush);
            if (result == Z_STREAM_ERROR) {
                failed = true;
                break;
            }
            if (result == Z_BUF_ERROR)     // nothing left to do
                break;
        } while (z.avail_in > 0 || z.avail_out == 0);
        std::swap(above, row);
    }
    band.size = std::size_t(z.next_out - band.deflated.get());
    deflateEnd(&z);
    band.outOfMemory = failed;
}

void Put32(std::vector<std::uint8_t>& out, std::uint32_t v)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(std::uint8_t(v >> shift));
}

void PutChunk(std::vector<std::uint8_t>& out, const char* type, const std::uint8_t* data, std::size_t size)
{
    Put32(out, std::uint32_t(size));
    const std::size_t typeAt = out.size();
    out.insert(out.end(), type, type + 4);
    if (size > 0)
        out.insert(out.end(), data, data + size);
    Put32(out, std::uint32_t(crc32(0, out.data() + typeAt, uInt(size + 4))));
}

// The zlib stream, cut into IDAT chunks of up to 1 MiB.
class DataChunks {
public:
    explicit DataChunks(std::vector<std::uint8_t>& out) : out_(out) {}
    void add(const std::uint8_t* data, std::size_t size)
    {
        while (size > 0) {
            if (pending_.empty() && size >= kChunk) {    // whole chunks straight from the source
                PutChunk(out_, "IDAT", data, kChunk);
                data += kChunk;
                size -= kChunk;
                continue;
            }
            const std::size_t take = std::min(size, kChunk - pending_.size());
            pending_.insert(pending_.end(), data, data + take);
            data += take;
            size -= take;
            if (pending_.size() == kChunk)
                flush();
        }
    }
    void flush()
    {
        if (!pending_.empty())
            PutChunk(out_, "IDAT", pending_.data(), pending_.size());
        pending_.clear();
    }

private:
    static constexpr std::size_t kChunk = std::size_t(1) << 20;
    std::vector<std::uint8_t>& out_;
    std::vector<std::uint8_t> pending_;
};

} // namespace

std::vector<std::uint8_t> EncodePng(const ImageBuffer& image, const PngOptions& options)
{
    if (image.empty())
        throw detail::CodecFailure("the picture is empty");
    if (std::uint64_t(image.width) * (options.alpha ? 4 : 3) + 1 > 0x7FFFFFFFu)
        throw detail::CodecFailure("the picture is too wide for PNG");
    const int level = std::clamp(options.compressionLevel, 0, 9);

    // One band per core, of at least 64 rows and some 256 KiB: below that a thread costs more
    // than it saves. No band holds more than 1 GiB, so that its byte counts fit zlib's 32-bit
    // lengths on every platform.
    const std::size_t rowBytes = std::size_t(image.width) * 4;
    const std::size_t total = rowBytes * std::size_t(image.height);
    const std::size_t most = std::max<std::size_t>(std::thread::hardware_concurrency(), (total >> 30) + 1);
    const std::size_t fitting = std::min<std::size_t>(std::size_t(image.height / 64), total / (std::size_t(256) << 10));
    const int count = int(std::clamp<std::size_t>(fitting, std::min<std::size_t>((total >> 30) + 1, std::size_t(image.height)), most));
    std::vector<Band> bands(count);
    for (int b = 0; b < count; ++b) {
        bands[b].first = int(std::int64_t(image.height) * b / count);
        bands[b].end = int(std::int64_t(image.height) * (b + 1) / count);
    }
    const auto run = [&](int b) {
        try {
            DeflateBand(image, options.alpha, level, b + 1 == count, bands[b]);
        } catch (const std::bad_alloc&) {
            bands[b].outOfMemory = true;
        }
    };
    std::vector<std::thread> workers;
    for (int b = 1; b < count; ++b) {
        try {
            workers.emplace_back(run, b);
        } catch (...) {
            run(b);     // no thread to be had: do that band here
        }
    }
    run(0);
    for (std::thread& worker : workers)
        worker.join();

    std::size_t streamSize = 6;
    uLong adler = bands[0].adler;
    for (int b = 0; b < count; ++b) {
        if (bands[b].outOfMemory)
            throw detail::CodecFailure("PNG: not enough memory to compress the picture");
        streamSize += bands[b].size;
        if (b > 0)
            adler = adler32_combine(adler, bands[b].adler, z_off_t(bands[b].rawBytes));
    }
    const std::uint8_t signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::vector<std::uint8_t> bytes(signature, signature + 8);
    bytes.reserve(streamSize + streamSize / (std::size_t(1) << 20) * 12 + 64);
    const std::uint8_t ihdr[13] = {
        std::uint8_t(image.width >> 24), std::uint8_t(image.width >> 16), std::uint8_t(image.width >> 8),
        std::uint8_t(image.width), std::uint8_t(image.height >> 24), std::uint8_t(image.height >> 16),
        std::uint8_t(image.height >> 8), std::uint8_t(image.height),
        8,                                   // bits per sample
        std::uint8_t(options.alpha ? 6 : 2), // colour type: RGBA or RGB
        0, 0, 0,                             // deflate, adaptive filters, not interlaced
    };
    PutChunk(bytes, "IHDR", ihdr, sizeof ihdr);
    // The zlib header that deflate itself writes: a 32 KiB window and the level's class.
    const int levelClass = level < 2 ? 0 : level < 6 ? 1 : level == 6 ? 2 : 3;
    std::uint16_t header = std::uint16_t((0x78 << 8) | (levelClass << 6));
    header = std::uint16_t(header + 31 - header % 31);
    const std::uint8_t head[2] = {std::uint8_t(header >> 8), std::uint8_t(header & 0xFF)};
    const std::uint8_t tail[4] = {std::uint8_t(adler >> 24), std::uint8_t(adler >> 16), std::uint8_t(adler >> 8),
                                  std::uint8_t(adler)};
    DataChunks data(bytes);
    data.add(head, 2);
    for (Band& band : bands) {
        data.add(band.deflated.get(), band.size);
        band.deflated.reset();
    }
    data.add(tail, 4);
    data.flush();
    PutChunk(bytes, "IEND", nullptr, 0);
    return bytes;
}

} // namespace imaging
