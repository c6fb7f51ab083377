// The composite image of a Photoshop file: greyscale, indexed or RGB, 8 or 16 bits per channel,
// raw or run-length encoded. Photoshop stores a composite with transparency matted against
// white; the matte is removed here with the result kept in range, whatever the file holds.

#include "ImageCodecs.h"
#include "LargeBuffers.h"

#include <algorithm>

namespace imaging {

namespace {

class Reader {
public:
    Reader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

    std::size_t remaining() const { return size_ - position_; }
    const std::uint8_t* here() const { return data_ + position_; }

    void need(std::size_t count) const
    {
        if (remaining() < count)
            throw detail::CodecFailure("PSD: the file is truncated");
    }
    void skip(std::uint64_t count)
    {
        if (count > remaining())
            throw detail::CodecFailure("PSD: the file is truncated");
        position_ += std::size_t(count);
    }
    unsigned u16()
    {
        need(2);
        const unsigned v = unsigned(data_[position_]) << 8 | data_[position_ + 1];
        position_ += 2;
        return v;
    }
    std::uint32_t u32()
    {
        const std::uint32_t high = u16();
        return high << 16 | u16();
    }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t position_ = 0;
};

constexpr std::uint64_t kPackBitsMostPerByte = 64;

// Expands one PackBits row into `out` (exactly `count` bytes); false when the data do not fit.
bool UnpackRow(const std::uint8_t* in, std::size_t inSize, std::uint8_t* out, std::size_t count)
{
    std::size_t i = 0, o = 0;
    while (o < count && i < inSize) {
        const int header = static_cast<std::int8_t>(in[i++]);
        if (header >= 0) {
            const std::size_t n = std::size_t(header) + 1;
            if (n > inSize - i || n > count - o)
                return false;
            std::copy(in + i, in + i + n, out + o);
            i += n;
            o += n;
        } else if (header > -128) {
            const std::size_t n = std::size_t(1 - header);
            if (i >= inSize || n > count - o)
                return false;
            std::fill(out + o, out + o + n, in[i++]);
            o += n;
        }
    }
    return o == count;
}

} // namespace

ImageBuffer detail::DecodePsd(const std::uint8_t* data, std::size_t size)
{
    Reader reader(data, size);
    reader.need(26);
    reader.skip(4);
    if (reader.u16() != 1)
        throw CodecFailure("PSD: only version 1 files are read");
    reader.skip(6);
    const unsigned channels = reader.u16();
    const std::uint32_t height = reader.u32(), width = reader.u32();
    const unsigned depth = reader.u16(), mode = reader.u16();
    if (channels < 1 || channels > 56)
        throw CodecFailure("PSD: invalid channel count");
    if (depth != 8 && depth != 16)
        throw CodecFailure("PSD: " + std::to_string(depth) + "-bit channels are not supported");
    enum { Greyscale = 1, Indexed = 2, Rgb = 3 };
    if (mode != Greyscale && mode != Indexed && mode != Rgb)
        throw CodecFailure("PSD: colour mode " + std::to_string(mode) + " is not supported");
    const unsigned colourChannels = mode == Rgb ? 3 : 1;
    if (channels < colourChannels)
        throw CodecFailure("PSD: too few channels");
    CheckDimensions(width, height);

    const std::uint32_t paletteSize = reader.u32();
    if (mode == Indexed && paletteSize < 768)
        throw CodecFailure("PSD: the colour table is missing");
    const std::uint8_t* palette = reader.here();
    reader.skip(paletteSize);
    reader.skip(reader.u32());     // image resources
    reader.skip(reader.u32());     // layers and masks
    const unsigned compression = reader.u16();
    if (compression > 1)
        throw CodecFailure("PSD: compressed composite images are not supported");

    // Only the colour channels and the one after them (transparency) are used.
    const unsigned used = std::min(channels, colourChannels + 1);
    const bool alpha = used > colourChannels && mode != Indexed;
    const std::size_t sampleBytes = depth / 8;
    const std::size_t rowBytes = std::size_t(width) * sampleBytes;
    const std::size_t planeBytes = rowBytes * height;

    // The planes of the used channels, widened to 16 bits later. Nothing of the picture's size is
    // allocated before the file is known to hold the data for it.
    std::vector<std::uint8_t> planes;
    const std::uint64_t memory = std::uint64_t(planeBytes) * used + std::uint64_t(width) * height * 4;
    if (compression == 0) {
        CheckDataCanHold(std::uint64_t(planeBytes) * used, reader.remaining(), 1, width, height);
        CheckMemory(memory, width, height);
        planes.assign(reader.here(), reader.here() + planeBytes * used);
    } else {
        // A table of every row's packed length for all channels, then the packed rows.
        CheckDataCanHold(std::uint64_t(channels) * height * 2, reader.remaining(), 1, width, height);
        std::vector<std::uint16_t> lengths(std::size_t(channels) * height);
        for (std::uint16_t& length : lengths)
            length = std::uint16_t(reader.u16());
        // PackBits gives at most 128 bytes for two: a row needs a 64th of its bytes, and the rows
        // must be in the file.
        std::uint64_t packed = 0;
        for (std::size_t i = 0; i < std::size_t(used) * height; ++i) {
            CheckDataCanHold(rowBytes, lengths[i], kPackBitsMostPerByte, width, height);
            packed += lengths[i];
        }
        CheckDataCanHold(packed, reader.remaining(), 1, width, height);
        CheckMemory(memory, width, height);
        planes.resize(planeBytes * used);
        for (unsigned c = 0; c < used; ++c)
            for (std::uint32_t y = 0; y < height; ++y) {
                const std::size_t length = lengths[std::size_t(c) * height + y];
                reader.need(length);
                if (!UnpackRow(reader.here(), length, planes.data() + c * planeBytes + y * rowBytes, rowBytes))
                    throw CodecFailure("PSD: damaged picture data");
                reader.skip(length);
            }
    }

    const auto sample = [&](unsigned channel, std::size_t index) -> std::uint32_t {
        const std::uint8_t* p = planes.data() + channel * planeBytes + index * sampleBytes;
        return sampleBytes == 2 ? std::uint32_t(p[0]) << 8 | p[1] : std::uint32_t(p[0]) * 257;
    };
    const auto to8 = [](std::uint32_t v) { return std::uint8_t((v * 255 + 32767) / 65535); };

    ImageBuffer image;
    AllocatePixels(image, int(width), int(height));
    std::uint8_t* out = image.pixels.data();
    for (std::size_t i = 0, n = std::size_t(width) * height; i < n; ++i, out += 4) {
        std::uint32_t rgb[3];
        if (mode == Indexed) {
            const std::uint8_t entry = std::uint8_t(sample(0, i) >> 8);
            for (int c = 0; c < 3; ++c)
                rgb[c] = palette[c * 256 + entry] * 257u;
        } else {
            for (unsigned c = 0; c < 3; ++c)
                rgb[c] = sample(colourChannels == 3 ? c : 0, i);
        }
        const std::uint32_t a = alpha ? sample(colourChannels, i) : 65535;
        if (a < 65535) {
            // Stored = colour x a + white x (1 - a), so colour = (stored - 65535 + a) / a.
            for (std::uint32_t& v : rgb) {
                const std::int64_t colour = a == 0 ? 0 : (std::int64_t(v) - 65535 + a) * 65535 / std::int64_t(a);
                v = std::uint32_t(std::clamp<std::int64_t>(colour, 0, 65535));
            }
        }
        out[0] = to8(rgb[2]);
        out[1] = to8(rgb[1]);
        out[2] = to8(rgb[0]);
        out[3] = to8(a);
    }
    return image;
}

} // namespace imaging
