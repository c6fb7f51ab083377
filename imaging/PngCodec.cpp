// PNG reading through libpng, writing with zlib. libpng reports errors by longjmp, so the
// functions that hold a setjmp point keep only trivially destructible locals; C++ objects live in
// the callers.

#include "ImageCodecs.h"
#include "LargeBuffers.h"

#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <csetjmp>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <new>
#include <thread>
#include <vector>

namespace imaging {

namespace {

struct PngState {
    const std::uint8_t* data = nullptr;
    std::size_t size = 0;
    std::size_t position = 0;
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

struct ReadHandles {
    png_structp png = nullptr;
    png_infop info = nullptr;
    ~ReadHandles() { png_destroy_read_struct(&png, &info, nullptr); }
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

// Filters `row` (with `above`, all zeros for the first row) into out[0] = filter type and
// out[1..n]. `trial` is scratch of n bytes.
void FilterRow(const std::uint8_t* row, const std::uint8_t* above, std::size_t n, int bpp, std::uint8_t* out,
               std::uint8_t* trial)
{
    long best = Magnitudes(row, n);
    out[0] = 0;
    std::memcpy(out + 1, row, n);
    const auto consider = [&](std::uint8_t type, long sum) {
        if (sum < best) {
            best = sum;
            out[0] = type;
            std::memcpy(out + 1, trial, n);
        }
    };
    consider(1, Filtered(row, above, n, bpp, trial, [](int left, int, int) { return left; }));
    consider(2, Filtered(row, above, n, bpp, trial, [](int, int up, int) { return up; }));
    consider(3, Filtered(row, above, n, bpp, trial, [](int left, int up, int) { return (left + up) >> 1; }));
    consider(4, Filtered(row, above, n, bpp, trial, [](int left, int up, int upLeft) { return Paeth(left, up, upLeft); }));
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
    std::vector<std::uint8_t> deflated;
    uLong adler = 0;
    uLong rawBytes = 0;
    bool outOfMemory = false;
};

void DeflateBand(const ImageBuffer& image, bool alpha, int level, bool last, Band& band)
{
    const int channels = alpha ? 4 : 3;
    const std::size_t n = std::size_t(image.width) * channels;
    std::vector<std::uint8_t> above(n, 0), row(n), filtered(n + 1), trial(n);
    if (band.first > 0)
        ToFileOrder(image.row(band.first - 1), image.width, alpha, above.data());

    z_stream z{};
    // libpng's settings for filtered rows: a 32 KiB window, memory level 8, Z_FILTERED.
    if (deflateInit2(&z, level, Z_DEFLATED, -15, 8, level == 0 ? Z_DEFAULT_STRATEGY : Z_FILTERED) != Z_OK) {
        band.outOfMemory = true;
        return;
    }
    // Room for a well-compressed band to start with; grown as needed.
    band.deflated.resize((n + 1) * std::size_t(band.end - band.first) / 8 + 4096);
    z.next_out = band.deflated.data();
    z.avail_out = uInt(band.deflated.size());
    band.adler = adler32(0, nullptr, 0);
    bool failed = false;
    for (int y = band.first; y < band.end && !failed; ++y) {
        ToFileOrder(image.row(y), image.width, alpha, row.data());
        FilterRow(row.data(), above.data(), n, channels, filtered.data(), trial.data());
        band.adler = adler32(band.adler, filtered.data(), uInt(n + 1));
        band.rawBytes += uLong(n + 1);
        z.next_in = filtered.data();
        z.avail_in = uInt(n + 1);
        const int flush = y + 1 < band.end ? Z_NO_FLUSH : (last ? Z_FINISH : Z_SYNC_FLUSH);
        do {
            if (z.avail_out == 0) {
                const std::size_t used = band.deflated.size();
                band.deflated.resize(used + used / 2);
                z.next_out = band.deflated.data() + used;
                z.avail_out = uInt(band.deflated.size() - used);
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
    band.deflated.resize(band.deflated.size() - z.avail_out);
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

    // Bands of at least 64 rows and some 256 KiB: below that a thread costs more than it saves.
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    const std::size_t rowBytes = std::size_t(image.width) * 4;
    const int byRows = image.height / 64;
    const std::size_t bySize = rowBytes * image.height / (std::size_t(256) << 10);
    const int count = int(std::clamp<std::size_t>(std::min<std::size_t>(std::size_t(byRows), bySize), 1, cores));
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
        streamSize += bands[b].deflated.size();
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
        data.add(band.deflated.data(), band.deflated.size());
        band.deflated = {};
    }
    data.add(tail, 4);
    data.flush();
    PutChunk(bytes, "IEND", nullptr, 0);
    return bytes;
}

} // namespace imaging
