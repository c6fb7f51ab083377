// Small valid files of every format and layout, the starting points of the damaged-input test
// and of the fuzzer's corpus.

#include "imaging/ImageCodecs.h"
#include "FormatWriters.h"

#include <png.h>
#include <tiffio.h>
#include <webp/encode.h>

namespace imaging::test {

namespace {

unsigned Sample(int x, int y, int c)
{
    return unsigned(x * 29 + y * 7 + c * 61 + (x * y) % 13) & 255;
}

unsigned Sample16(int x, int y, int c)
{
    return (unsigned(x) * 4099u + unsigned(y) * 911u + unsigned(c) * 20011u) & 0xFFFF;
}

Bytes WebP(const ImageBuffer& image, bool lossless)
{
    std::uint8_t* out = nullptr;
    const std::size_t size = lossless ? WebPEncodeLosslessBGRA(image.pixels.data(), image.width, image.height, image.width * 4, &out)
                                      : WebPEncodeBGRA(image.pixels.data(), image.width, image.height, image.width * 4, 80, &out);
    Bytes bytes(out, out + size);
    WebPFree(out);
    return bytes;
}

} // namespace

std::vector<Fixture> DamageFixtures()
{
    const ImageBuffer picture = Pattern(21, 14, 255);
    ImageBuffer translucent = picture;
    for (std::size_t i = 3; i < translucent.pixels.size(); i += 28)
        translucent.pixels[i] = 90;
    PngLayout palette(PNG_COLOR_TYPE_PALETTE, 2);
    palette.palette = {1, 2, 3, 40, 50, 60, 200, 100, 0, 9, 9, 9};
    palette.paletteAlpha = {0, 128};
    TiffLayout paletteTiff(1, 8, PHOTOMETRIC_PALETTE);
    paletteTiff.colourMap.assign(3 * 256, 0x4000);
    paletteTiff.compression = COMPRESSION_PACKBITS;
    TiffLayout lzwTiles(4, 16, PHOTOMETRIC_RGB, true);
    lzwTiles.compression = COMPRESSION_LZW;
    TiffLayout rawPlanes(3, 8, PHOTOMETRIC_RGB, false, true);
    rawPlanes.compression = COMPRESSION_NONE;
    const std::vector<std::uint8_t> gifPalette = {255, 0, 0, 0, 255, 0, 0, 0, 255, 255, 255, 255};
    std::vector<std::uint8_t> frame(21 * 14);
    for (std::size_t i = 0; i < frame.size(); ++i)
        frame[i] = std::uint8_t(i % 4);

    return {
        {"PNG RGB", EncodePng(picture, PngOptions{false, 6})},
        {"PNG RGBA", EncodePng(translucent, PngOptions{true, 9})},
        {"PNG 16-bit interlaced", MakePng(21, 14, PngLayout(PNG_COLOR_TYPE_RGB_ALPHA, 16, true), Sample16)},
        {"PNG palette", MakePng(21, 14, palette, [](int x, int y, int) { return unsigned(x + y) % 4; })},
        {"JPEG", EncodeJpeg(picture, 90)},
        {"JPEG grey", MakeGreyJpeg(21, 14, Sample)},
        {"JPEG progressive", MakeProgressiveJpeg(picture)},
        {"JPEG with EXIF", WithExifOrientation(EncodeJpeg(picture, 75), 6, true)},
        {"JPEG CMYK", MakeAdobeCmykJpeg(17, 9, 10, 20, 30, 40)},
        {"WebP lossless", WebP(translucent, true)},
        {"WebP lossy", WebP(picture, false)},
        {"TIFF RGB strips", MakeTiff(21, 14, TiffLayout(3, 8, PHOTOMETRIC_RGB), Sample)},
        {"TIFF RGBA tiles 16-bit LZW", MakeTiff(21, 14, lzwTiles, Sample16)},
        {"TIFF planar uncompressed", MakeTiff(21, 14, rawPlanes, Sample)},
        {"TIFF palette", MakeTiff(21, 14, paletteTiff, Sample)},
        {"BMP 24", EncodeBmp(picture)},
        {"BMP 32", EncodeBmp(translucent)},
        {"GIF", MakeGif(21, 14, gifPalette, {frame, frame}, 2)},
        {"PSD", MakePsd(21, 14, 4, 8, Sample)},
        {"PSD 16-bit PackBits", MakePsd(21, 14, 3, 16, Sample16, true)},
        {"TGA RLE", MakeTga(21, 14, 32, false, true, Sample)},
        {"TGA raw", MakeTga(21, 14, 24, true, false, Sample)},
    };
}

} // namespace imaging::test
