// Small valid files of every format and layout, the starting points of the damaged-input test
// and of the fuzzer's corpus.

#include "imaging/ImageCodecs.h"
#include "FormatWriters.h"

#include <cstdio>
#include <jpeglib.h>
#include <png.h>
#include <tiffio.h>
#include <webp/encode.h>

#include <algorithm>
#include <cstdlib>
#include <stdexcept>
#include <string>

namespace imaging::test {

namespace {

// Masked to 8 bits, for example 29 + 7 + 61 + 1 = 98 at x = 1, y = 1, c = 1. The remainder term
// keeps the rows from being plain ramps.
unsigned Sample(int x, int y, int c)
{
    return unsigned(x * 29 + y * 7 + c * 61 + (x * y) % 13) & 255;
}

// Unsigned arithmetic and the mask wrap large sums: x = 20, y = 13, c = 3 adds up to 153856 and
// gives 22784.
unsigned Sample16(int x, int y, int c)
{
    return (unsigned(x) * 4099u + unsigned(y) * 911u + unsigned(c) * 20011u) & 0xFFFF;
}

// The encoder allocates the output, so it is copied and then released with WebPFree. A failed
// encode returns size 0 and gives an empty fixture, which the validity test then refuses.
Bytes WebP(const ImageBuffer& image, bool lossless)
{
    std::uint8_t* out = nullptr;
    const std::size_t size = lossless ? WebPEncodeLosslessBGRA(image.pixels.data(), image.width, image.height, image.width * 4, &out)
                                      : WebPEncodeBGRA(image.pixels.data(), image.width, image.height, image.width * 4, 80, &out);
    Bytes bytes(out, out + size);
    WebPFree(out);
    return bytes;
}

// A progressive JPEG of a small picture, full-resolution colour, then declared `side` x `side`
// and padded with comments after its start marker to `size` bytes.
Bytes PaddedProgressiveJpeg(bool arithmetic, std::uint16_t side, std::size_t size)
{
    const ImageBuffer picture = Pattern(16, 16);
    jpeg_compress_struct info;
    jpeg_error_mgr errors;
    // The standard error manager ends the process on a fatal libjpeg error, so no error return has
    // to be handled here.
    info.err = jpeg_std_error(&errors);
    jpeg_create_compress(&info);
    unsigned char* buffer = nullptr;
    unsigned long length = 0;
    jpeg_mem_dest(&info, &buffer, &length);
    info.image_width = 16;
    info.image_height = 16;
    info.input_components = 4;
    // Four bytes per pixel in the buffer's own order, with the alpha byte ignored, so rows need no
    // conversion.
    info.in_color_space = JCS_EXT_BGRX;
    jpeg_set_defaults(&info);
    // This and the settings below must follow jpeg_set_defaults, which would overwrite them.
    // Sampling factors of 1 for the first component switch off the default halving of the colour
    // planes.
    info.comp_info[0].h_samp_factor = info.comp_info[0].v_samp_factor = 1;
    info.arith_code = arithmetic ? TRUE : FALSE;
    jpeg_simple_progression(&info);
    jpeg_start_compress(&info, TRUE);
    for (int y = 0; y < 16; ++y) {
        JSAMPROW row = const_cast<JSAMPROW>(picture.row(y));
        jpeg_write_scanlines(&info, &row, 1);
    }
    jpeg_finish_compress(&info);
    // Destroying the compressor does not free the memory destination's buffer; it is copied and
    // then released with free.
    jpeg_destroy_compress(&info);
    Bytes jpeg(buffer, buffer + length);
    std::free(buffer);

    const std::size_t frame = FindJpegMarker(jpeg, arithmetic ? 0xCA : 0xC2);
    if (frame == std::string::npos)
        throw std::runtime_error("no progressive frame header in the fixture");
    // Height and width are big-endian, 5 and 7 bytes after the marker. They are patched before the
    // padding goes in, since that shifts the frame header. The scans still describe only 16 x 16
    // pixels.
    for (const std::size_t at : {frame + 5, frame + 7}) {
        jpeg[at] = std::uint8_t(side >> 8);
        jpeg[at + 1] = std::uint8_t(side);
    }
    Bytes padding;
    while (jpeg.size() + padding.size() < size) {
        // A segment's 16-bit length counts its own two bytes, so the text is limited to 65535 - 2
        // = 65533. The 4 header bytes are not deducted, so the file may end up to 4 bytes over
        // `size`.
        const std::size_t text = std::min<std::size_t>(65533, size - jpeg.size() - padding.size());
        padding.insert(padding.end(), {0xFF, 0xFE, std::uint8_t((text + 2) >> 8), std::uint8_t(text + 2)});
        padding.insert(padding.end(), text, 'x');
    }
    // Offset 2 is just behind the start marker, so a decoder passes all the comments before it
    // learns the picture's size.
    jpeg.insert(jpeg.begin() + 2, padding.begin(), padding.end());
    return jpeg;
}

// A GIF screen of `side` x `side` with a frame of one pixel, a comment of `size` bytes before it.
Bytes PaddedGif(std::uint16_t side, std::size_t size)
{
    Bytes gif = {'G', 'I', 'F', '8', '9', 'a', std::uint8_t(side), std::uint8_t(side >> 8), std::uint8_t(side),
                 std::uint8_t(side >> 8), 0x80, 0, 0, 0, 0, 0, 255, 255, 255};
    gif.push_back(0x21);  // a comment extension
    gif.push_back(0xFE);
    // Comment text comes in sub-blocks of a length byte and up to 255 bytes. Whole blocks are
    // added, so the file can exceed `size` by a few hundred bytes; the zero below ends the
    // comment.
    while (gif.size() < size) {
        gif.push_back(255);
        gif.insert(gif.end(), 255, 'x');
    }
    gif.push_back(0);
    gif.insert(gif.end(), {0x2C, 0, 0, 0, 0, 1, 0, 1, 0, 0, 2, 2, 0x44, 0x01, 0, 0x3B});
    return gif;
}

} // namespace

std::vector<Fixture> PaddedBombs()
{
    // Each file claims far more pixels than it holds: 32768 x 32768 in 263 KiB is about 3990
    // pixels per byte, in 2100 KiB about 500, and the GIF's 16384 x 16384 in 51 KiB about 5140.
    // Changing a side or a size changes this ratio.
    return {
        {"arithmetic-coded progressive JPEG", PaddedProgressiveJpeg(true, 32768, 263 * 1024)},
        {"Huffman-coded progressive JPEG", PaddedProgressiveJpeg(false, 32768, 2100 * 1024)},
        {"GIF", PaddedGif(16384, 51 * 1024)},
    };
}

std::vector<Fixture> DamageFixtures()
{
    const ImageBuffer picture = Pattern(21, 14, 255);
    ImageBuffer translucent = picture;
    // A step of 28 bytes is seven pixels, so in rows of 21 the columns 0, 7 and 14 become
    // translucent.
    for (std::size_t i = 3; i < translucent.pixels.size(); i += 28)
        translucent.pixels[i] = 90;
    PngLayout palette(PNG_COLOR_TYPE_PALETTE, 2);
    palette.palette = {1, 2, 3, 40, 50, 60, 200, 100, 0, 9, 9, 9};
    // Shorter than the palette: entry 0 is clear, entry 1 half transparent, and the two entries
    // without a value are opaque.
    palette.paletteAlpha = {0, 128};
    TiffLayout paletteTiff(1, 8, PHOTOMETRIC_PALETTE);
    // An 8-bit colour map has 256 entries for each of red, green and blue. They are all equal
    // here, so every index gives the same grey.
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

    // The bit-flip test draws from one random generator across the whole list, so inserting,
    // removing or moving an entry changes the damage done to those after it. The names appear in
    // failure messages.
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
