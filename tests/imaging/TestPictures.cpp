/*
 * Makes fixture pictures from formulas, moves whole files between disk and memory, and walks
 * encoded PNG and JPEG bytes to a wanted chunk or marker. Pixels are four bytes each, in the order
 * B, G, R, A. The finders return an offset that a caller can use to patch or cut the encoded
 * bytes, or npos when the walk ends without a match.
 */
#include "TestPictures.h"

#include <cstring>
#include <fstream>
#include <stdexcept>
#include <string_view>

namespace imaging::test {

void WriteBytes(const std::filesystem::path& file, const Bytes& bytes)
{
    std::ofstream out(file, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    if (!out)
        throw std::runtime_error("cannot write a fixture");
}

// A file that cannot be opened gives an empty vector, not an exception.
Bytes ReadBytes(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

ImageBuffer Pattern(int width, int height, std::uint8_t alpha)
{
    ImageBuffer image(width, height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            std::uint8_t* p = image.row(y) + x * 4;
            // The casts keep the low eight bits: x = 40, y = 0 gives 280, stored as 24.
            p[0] = std::uint8_t(x * 7 + y);
            p[1] = std::uint8_t(y * 11 + x);
            p[2] = std::uint8_t(x ^ y);
            p[3] = alpha;
        }
    return image;
}

ImageBuffer Flat(int width, int height, std::uint8_t b, std::uint8_t g, std::uint8_t r, std::uint8_t a)
{
    ImageBuffer image(width, height);
    for (std::size_t i = 0; i < image.pixels.size(); i += 4) {
        image.pixels[i] = b;
        image.pixels[i + 1] = g;
        image.pixels[i + 2] = r;
        image.pixels[i + 3] = a;
    }
    return image;
}

Pixel At(const ImageBuffer& image, int x, int y)
{
    const std::uint8_t* p = image.row(y) + x * 4;
    return {p[0], p[1], p[2], p[3]};
}

std::size_t FindPngChunk(const Bytes& png, const char* type)
{
    // Chunks start after the 8-byte signature.
    std::size_t at = 8;
    while (at + 8 <= png.size()) {
        const std::size_t length = std::size_t(png[at]) << 24 | std::size_t(png[at + 1]) << 16 |
                                   std::size_t(png[at + 2]) << 8 | png[at + 3];
        if (std::memcmp(&png[at + 4], type, 4) == 0)
            return at;
        // Length, type and CRC take 12 bytes besides the data, so a 13-byte IHDR at 8 leads to 33.
        at += 12 + length;
    }
    return std::string_view::npos;
}

std::size_t FindJpegMarker(const Bytes& jpeg, std::uint8_t marker)
{
    std::size_t at = 2;
    while (at + 4 <= jpeg.size() && jpeg[at] == 0xFF) {
        if (jpeg[at + 1] == marker)
            return at;
        // Entropy-coded data follows this marker's segment, so stepping by lengths ends here.
        if (jpeg[at + 1] == 0xDA)
            break;
        at += 2 + (std::size_t(jpeg[at + 2]) << 8 | jpeg[at + 3]);
    }
    return std::string_view::npos;
}

} // namespace imaging::test
