#pragma once
// Writers of fixture files in layouts our own writers never produce: 16-bit, grey, palette,
// TIFF strips and tiles, GIF, PSD and TGA, built with the format libraries or byte by byte.

#include "TestPictures.h"

#include <functional>

namespace imaging::test {

// One sample of channel `c` (0 = R or grey, 1 = G, 2 = B, 3 = A) at (x, y).
using SampleAt = std::function<unsigned(int x, int y, int c)>;

struct PngLayout {
    PngLayout(int type, int depth, bool interlace = false) : colourType(type), bitDepth(depth), interlaced(interlace) {}
    int colourType = 0;         // PNG_COLOR_TYPE_*
    int bitDepth = 8;           // 1, 2, 4, 8, 16
    bool interlaced = false;
    std::vector<std::uint8_t> palette;     // RGB triples, for palette pictures
    std::vector<std::uint8_t> paletteAlpha;
};
Bytes MakePng(int width, int height, const PngLayout& layout, const SampleAt& sample);

struct TiffLayout {
    TiffLayout(int spp, int bits, int photometricValue, bool tiles = false, bool planes = false)
        : samplesPerPixel(spp), bitsPerSample(bits), photometric(photometricValue), tiled(tiles), planar(planes) {}
    int samplesPerPixel = 3;    // 1, 2, 3 or 4
    int bitsPerSample = 8;      // 8 or 16 (1, 4, 8 for palette)
    int photometric = 2;        // PHOTOMETRIC_*
    bool tiled = false;         // 16 x 16 tiles, else strips of 3 rows
    bool planar = false;        // one plane per sample
    bool associatedAlpha = false;
    int compression = 8;        // COMPRESSION_ADOBE_DEFLATE
    std::vector<std::uint16_t> colourMap;  // 3 x 2^bits entries (R..., G..., B...)
};
Bytes MakeTiff(int width, int height, const TiffLayout& layout, const SampleAt& sample);

Bytes MakeGreyJpeg(int width, int height, const SampleAt& sample);
Bytes MakeProgressiveJpeg(const ImageBuffer& image);
Bytes MakeAdobeCmykJpeg(int width, int height, std::uint8_t c, std::uint8_t m, std::uint8_t y, std::uint8_t k);
// Inserts an EXIF APP1 segment carrying `orientation` after SOI.
Bytes WithExifOrientation(const Bytes& jpeg, int orientation, bool bigEndian);

// A GIF with a global colour table and one frame per index plane; `transparent` >= 0 marks that
// index transparent in the first frame.
Bytes MakeGif(int width, int height, const std::vector<std::uint8_t>& paletteRgb,
              const std::vector<std::vector<std::uint8_t>>& frames, int transparent);
// A PSD composite, 8 or 16 bits per channel, raw or PackBits; mode 1 grey, 2 indexed (with a
// 768-byte table), 3 RGB. Channel c of the file takes sample(x, y, c).
Bytes MakePsd(int width, int height, int channels, int bits, const SampleAt& sample, bool rle = false, int mode = 3,
              const std::vector<std::uint8_t>& palette = {});
// A true-colour TGA, 24 or 32 bits, stored top-down or bottom-up, raw or run-length encoded.
Bytes MakeTga(int width, int height, int bits, bool topDown, bool rle, const SampleAt& sample);

struct Fixture {
    std::string name;
    Bytes bytes;
};
// One small valid file of each format and layout the readers handle.
std::vector<Fixture> DamageFixtures();
// Files that declare a huge picture and are padded with comments to the size that a check by
// the file's length lets through: progressive JPEGs of 32768 x 32768 pixels, arithmetic-coded
// (some 263 KB) and Huffman-coded (some 2 MB), and a GIF of 16384 x 16384 (some 51 KB). Read as
// their headers say, they cost gigabytes and minutes.
std::vector<Fixture> PaddedBombs();

} // namespace imaging::test
