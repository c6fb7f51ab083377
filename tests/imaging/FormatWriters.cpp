/*
 * Builds small picture files as byte vectors, for tests to feed to image readers. Each maker takes
 * its pixels from a sample callback, an image or plain values, then either drives libpng, libtiff
 * or libjpeg, or lays down the format's bytes itself. PNG and JPEG data is collected in memory,
 * while TIFF goes through a file in a scratch folder that is read back once closed. The makers
 * share no state, only the byte-order helpers at the top; the EXIF step takes a finished JPEG and
 * returns a new one.
 */
#include "FormatWriters.h"

#include <cstdio>
#include <jpeglib.h>
#include <png.h>
#include <tiffio.h>

#include <cstring>
#include <stdexcept>

namespace imaging::test {

namespace {

// libpng hands over its output piece by piece; the io pointer is the vector given to
// png_set_write_fn, so appending keeps the file in order.
void PngAppend(png_structp png, png_bytep data, std::size_t length)
{
    auto* out = static_cast<Bytes*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + length);
}

// Bytes land in the vector at once, so there is nothing to flush.
void PngNoFlush(png_structp) {}

// The casts keep the low 8 bits, so anything above bit 15 is dropped: 0x1234 becomes 34 12.
void Put16Le(Bytes& out, unsigned v)
{
    out.push_back(std::uint8_t(v));
    out.push_back(std::uint8_t(v >> 8));
}

void Put16Be(Bytes& out, unsigned v)
{
    out.push_back(std::uint8_t(v >> 8));
    out.push_back(std::uint8_t(v));
}

// High half first, so 0x00010203 becomes 00 01 02 03.
void Put32Be(Bytes& out, std::uint32_t v)
{
    Put16Be(out, v >> 16);
    Put16Be(out, v & 0xFFFF);
}

} // namespace

// Samples are taken at the file's own bit depth, and for a palette picture the sample is the
// index. All rows are packed first, then written in one call.
Bytes MakePng(int width, int height, const PngLayout& layout, const SampleAt& sample)
{
    Bytes out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // libpng reports an error by jumping back to this point with a nonzero value, which turns it
    // into an exception.
    if (setjmp(png_jmpbuf(png)))
        throw std::runtime_error("fixture PNG failed");
    png_set_write_fn(png, &out, PngAppend, PngNoFlush);
    png_set_IHDR(png, info, width, height, layout.bitDepth, layout.colourType,
                 layout.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    // Palette and transparency must be set before png_write_info, which writes them out ahead of
    // the pixels.
    if (!layout.palette.empty())
        png_set_PLTE(png, info, reinterpret_cast<png_const_colorp>(layout.palette.data()), int(layout.palette.size() / 3));
    if (!layout.paletteAlpha.empty())
        png_set_tRNS(png, info, layout.paletteAlpha.data(), int(layout.paletteAlpha.size()), nullptr);
    png_write_info(png, info);

    // libpng derives this from the colour type: 1 for grey or palette, 4 for RGB with alpha.
    const int channels = png_get_channels(png, info);
    const int bits = layout.bitDepth;
    // Rounds up to whole bytes: 5 one-channel pixels of 2 bits are 10 bits, and (10 + 7) / 8 gives
    // 2 bytes.
    const std::size_t rowBytes = (std::size_t(width) * channels * bits + 7) / 8;
    // The zero fill matters, because samples below 8 bits are ORed into place.
    std::vector<Bytes> rows(height, Bytes(rowBytes, 0));
    std::vector<png_bytep> pointers(height);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < channels; ++c) {
                const unsigned v = sample(x, y, c);
                const std::size_t index = std::size_t(x) * channels + c;
                if (bits == 16) {
                    // PNG stores 16-bit samples high byte first.
                    rows[y][index * 2] = std::uint8_t(v >> 8);
                    rows[y][index * 2 + 1] = std::uint8_t(v);
                } else if (bits == 8) {
                    rows[y][index] = std::uint8_t(v);
                } else {
                    // The first sample takes the highest bits. With 2 bits, index 3 starts at bit
                    // 6 and is shifted by 8 - 2 - 6 = 0. A value too big for its depth would spill
                    // into its neighbours.
                    const std::size_t bit = index * bits;
                    rows[y][bit / 8] |= std::uint8_t(v << (8 - bits - bit % 8));
                }
            }
        pointers[y] = rows[y].data();
    }
    // This call makes the Adam7 passes itself, so the rows are full picture rows even when
    // interlaced.
    png_write_image(png, pointers.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
}

// Sets the tags, then feeds tiles or scanlines from one packing lambda, plane by plane if planar.
// The result is the closed file's bytes.
Bytes MakeTiff(int width, int height, const TiffLayout& layout, const SampleAt& sample)
{
    ScratchFolder folder;
    const std::string name = (folder / "fixture.tif").string();
    TIFF* tiff = TIFFOpen(name.c_str(), "w");
    if (!tiff)
        throw std::runtime_error("fixture TIFF failed");
    const int spp = layout.samplesPerPixel, bits = layout.bitsPerSample;
    // The tags come before any pixels, since libtiff fixes the layout when data is first written.
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, width);
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, height);
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, spp);
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, bits);
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, layout.photometric);
    TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, layout.planar ? PLANARCONFIG_SEPARATE : PLANARCONFIG_CONTIG);
    TIFFSetField(tiff, TIFFTAG_COMPRESSION, layout.compression);
    // With 2 or 4 samples the last one is declared as alpha, whatever the photometric value.
    if (spp == 2 || spp == 4) {
        const std::uint16_t extra = layout.associatedAlpha ? EXTRASAMPLE_ASSOCALPHA : EXTRASAMPLE_UNASSALPHA;
        TIFFSetField(tiff, TIFFTAG_EXTRASAMPLES, 1, &extra);
    }
    if (!layout.colourMap.empty()) {
        // libtiff wants three separate tables. For 4 bits the map has 48 entries, so n is 16, with
        // green starting at 16 and blue at 32.
        const std::size_t n = layout.colourMap.size() / 3;
        TIFFSetField(tiff, TIFFTAG_COLORMAP, layout.colourMap.data(), layout.colourMap.data() + n,
                     layout.colourMap.data() + 2 * n);
    }
    const int tile = 16;
    if (layout.tiled) {
        TIFFSetField(tiff, TIFFTAG_TILEWIDTH, tile);
        TIFFSetField(tiff, TIFFTAG_TILELENGTH, tile);
    } else {
        TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, 3);
    }

    // Packs the samples of a rectangle, one plane or all interleaved.
    const auto pack = [&](int x0, int y0, int w, int h, int plane) {
        // A planar block holds one sample per pixel, and `plane` then picks the channel instead of
        // `s`.
        const int perPixel = layout.planar ? 1 : spp;
        const std::size_t rowBytes = (std::size_t(w) * perPixel * bits + 7) / 8;
        Bytes block(rowBytes * h, 0);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                for (int s = 0; s < perPixel; ++s) {
                    const int c = layout.planar ? plane : s;
                    // Edge tiles reach past the picture, and the callback is not asked there. At
                    // width 20 the second tile has 4 real columns and 12 of zeros.
                    const unsigned v = (x0 + x < width && y0 + y < height) ? sample(x0 + x, y0 + y, c) : 0;
                    const std::size_t index = std::size_t(x) * perPixel + s;
                    std::uint8_t* row = block.data() + rowBytes * y;
                    if (bits == 16) {
                        // Unlike PNG, libtiff takes 16-bit samples in the machine's own byte
                        // order, hence the plain copy.
                        const std::uint16_t word = std::uint16_t(v);
                        std::memcpy(row + index * 2, &word, 2);
                    } else if (bits == 8) {
                        row[index] = std::uint8_t(v);
                    } else {
                        const std::size_t bit = index * bits;
                        row[bit / 8] |= std::uint8_t(v << (8 - bits - bit % 8));
                    }
                }
        return block;
    };
    const int planes = layout.planar ? spp : 1;
    for (int plane = 0; plane < planes; ++plane) {
        if (layout.tiled) {
            for (int y = 0; y < height; y += tile)
                for (int x = 0; x < width; x += tile) {
                    // Edge tiles are packed at full size too, because libtiff reads a whole tile
                    // from the buffer.
                    Bytes block = pack(x, y, tile, tile, plane);
                    TIFFWriteTile(tiff, block.data(), x, y, 0, std::uint16_t(plane));
                }
        } else {
            // Rows go in ascending order, as compressed strips cannot be written at random.
            for (int y = 0; y < height; ++y) {
                Bytes row = pack(0, y, width, 1, plane);
                TIFFWriteScanline(tiff, row.data(), y, std::uint16_t(plane));
            }
        }
    }
    // Closing writes the remaining data and the directory, so it must come before the file is
    // read.
    TIFFClose(tiff);
    return ReadBytes(name);
}

// JPEG is lossy even at quality 95, so decoded greys are close to the samples, not equal to them.
Bytes MakeGreyJpeg(int width, int height, const SampleAt& sample)
{
    jpeg_compress_struct info;
    jpeg_error_mgr errors;
    // The error handler must be in place before jpeg_create_compress, which may already report
    // through it.
    info.err = jpeg_std_error(&errors);
    jpeg_create_compress(&info);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    // Given a null buffer, libjpeg allocates one and leaves it to the caller, hence the copy and
    // the free at the end.
    jpeg_mem_dest(&info, &buffer, &size);
    info.image_width = width;
    info.image_height = height;
    info.input_components = 1;
    info.in_color_space = JCS_GRAYSCALE;
    // The defaults depend on the input colour space, so that is set first.
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, 95, TRUE);
    jpeg_start_compress(&info, TRUE);
    Bytes row(width);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x)
            row[x] = std::uint8_t(sample(x, y, 0));
        JSAMPROW pointer = row.data();
        jpeg_write_scanlines(&info, &pointer, 1);
    }
    // Pointer and size are valid only after this call, which flushes the last bytes.
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    Bytes out(buffer, buffer + size);
    std::free(buffer);
    return out;
}

Bytes MakeProgressiveJpeg(const ImageBuffer& image)
{
    jpeg_compress_struct info;
    jpeg_error_mgr errors;
    info.err = jpeg_std_error(&errors);
    jpeg_create_compress(&info);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&info, &buffer, &size);
    info.image_width = image.width;
    info.image_height = image.height;
    info.input_components = 4;
    // A libjpeg-turbo extension: four bytes per pixel, of which the fourth is ignored.
    info.in_color_space = JCS_EXT_BGRX;
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, 95, TRUE);
    // The scan script depends on the components chosen by the defaults, so it comes after them.
    jpeg_simple_progression(&info);
    jpeg_start_compress(&info, TRUE);
    for (int y = 0; y < image.height; ++y) {
        JSAMPROW pointer = const_cast<JSAMPROW>(image.row(y));
        jpeg_write_scanlines(&info, &pointer, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    Bytes out(buffer, buffer + size);
    std::free(buffer);
    return out;
}

// Fills the picture with one ink colour. The values are stored as passed, without conversion or
// inversion, at libjpeg's default quality.
Bytes MakeAdobeCmykJpeg(int width, int height, std::uint8_t c, std::uint8_t m, std::uint8_t y, std::uint8_t k)
{
    jpeg_compress_struct info;
    jpeg_error_mgr errors;
    info.err = jpeg_std_error(&errors);
    jpeg_create_compress(&info);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&info, &buffer, &size);
    info.image_width = width;
    info.image_height = height;
    info.input_components = 4;
    info.in_color_space = JCS_CMYK;
    jpeg_set_defaults(&info);
    jpeg_set_colorspace(&info, JCS_CMYK);      // writes the Adobe marker
    jpeg_start_compress(&info, TRUE);
    // One row serves for all lines, since libjpeg only reads it.
    Bytes row(std::size_t(width) * 4);
    for (int x = 0; x < width; ++x) {
        row[x * 4] = c;
        row[x * 4 + 1] = m;
        row[x * 4 + 2] = y;
        row[x * 4 + 3] = k;
    }
    for (int line = 0; line < height; ++line) {
        JSAMPROW pointer = row.data();
        jpeg_write_scanlines(&info, &pointer, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    Bytes out(buffer, buffer + size);
    std::free(buffer);
    return out;
}

// Builds a tiny TIFF block in the chosen byte order, wraps it in an APP1 segment and splices that
// in after the first two bytes. The orientation is not range-checked, and a JPEG shorter than two
// bytes makes at() throw.
Bytes WithExifOrientation(const Bytes& jpeg, int orientation, bool bigEndian)
{
    Bytes tiff;
    const auto put16 = [&](unsigned v) { bigEndian ? Put16Be(tiff, v) : Put16Le(tiff, v); };
    const auto put32 = [&](std::uint32_t v) {
        if (bigEndian) {
            Put32Be(tiff, v);
        } else {
            Put16Le(tiff, v & 0xFFFF);
            Put16Le(tiff, v >> 16);
        }
    };
    tiff.push_back(bigEndian ? 'M' : 'I');
    tiff.push_back(bigEndian ? 'M' : 'I');
    put16(42);
    // Offset of the directory: the header is 2 + 2 + 4 = 8 bytes, so it follows at once.
    put32(8);
    put16(2);                                   // two entries: a resolution unit, then orientation
    // Each entry is tag, type 3 (a 16-bit value), count and a four-byte field. The value fills the
    // field's first two bytes in either byte order, so the zero comes after it.
    put16(0x0128); put16(3); put32(1); put16(2); put16(0);
    put16(0x0112); put16(3); put32(1); put16(unsigned(orientation)); put16(0);
    put32(0);

    Bytes segment = {0xFF, 0xE1};
    // JPEG lengths are big-endian whatever the TIFF block uses, and count themselves but not the
    // marker: 2 + 6 + 38 = 46.
    Put16Be(segment, unsigned(2 + 6 + tiff.size()));
    const char exif[] = {'E', 'x', 'i', 'f', 0, 0};
    segment.insert(segment.end(), exif, exif + 6);
    segment.insert(segment.end(), tiff.begin(), tiff.end());

    // SOI, then the new segment, then the rest.
    segment.insert(segment.begin(), {jpeg.at(0), jpeg.at(1)});
    segment.insert(segment.end(), jpeg.begin() + 2, jpeg.end());
    return segment;
}

// Indices must be 0 to 3, as 4 and 5 are the clear and end codes. Each frame should hold width x
// height of them; this is not checked.
Bytes MakeGif(int width, int height, const std::vector<std::uint8_t>& paletteRgb,
              const std::vector<std::vector<std::uint8_t>>& frames, int transparent)
{
    // A 4-colour table, so codes start 3 bits wide; a clear code after every two literals keeps
    // the decoder's table from growing, which makes the data valid without real compression.
    Bytes out = {'G', 'I', 'F', '8', '9', 'a'};
    Put16Le(out, width);
    Put16Le(out, height);
    out.push_back(0x80 | 0x01);                 // global table of 2^(1+1) = 4 entries
    out.push_back(0);
    out.push_back(0);
    // A short palette is filled up with black and a longer one is cut at four colours.
    for (int i = 0; i < 12; ++i)
        out.push_back(i < int(paletteRgb.size()) ? paletteRgb[i] : 0);
    for (std::size_t f = 0; f < frames.size(); ++f) {
        const bool clear = f == 0 && transparent >= 0;
        out.insert(out.end(), {0x21, 0xF9, 4, std::uint8_t(clear ? 0x01 : 0x00), 10, 0, std::uint8_t(clear ? transparent : 0), 0});
        out.push_back(0x2C);
        Put16Le(out, 0);
        Put16Le(out, 0);
        Put16Le(out, width);
        Put16Le(out, height);
        out.push_back(0);
        out.push_back(2);                       // minimum code size
        std::vector<unsigned> codes;
        for (std::size_t i = 0; i < frames[f].size(); ++i) {
            // Indices 1, 2, 3 become the codes 4, 1, 2, 4, 3, 5.
            if (i % 2 == 0)
                codes.push_back(4);
            codes.push_back(frames[f][i]);
        }
        codes.push_back(5);
        Bytes packed;
        unsigned buffer = 0, bits = 0;
        for (const unsigned code : codes) {
            // GIF packs codes from the lowest bit up: 4, 1, 2 give 4 + 8 + 128 = 0x8C, with one
            // bit carried into the next byte.
            buffer |= code << bits;
            bits += 3;
            while (bits >= 8) {
                packed.push_back(std::uint8_t(buffer));
                buffer >>= 8;
                bits -= 8;
            }
        }
        if (bits)
            packed.push_back(std::uint8_t(buffer));
        // A sub-block's length is one byte, so 600 bytes split into 255, 255 and 90; the zero
        // after the loop ends the chain.
        for (std::size_t at = 0; at < packed.size(); at += 255) {
            const std::size_t n = std::min<std::size_t>(255, packed.size() - at);
            out.push_back(std::uint8_t(n));
            out.insert(out.end(), packed.begin() + at, packed.begin() + at + n);
        }
        out.push_back(0);
    }
    out.push_back(0x3B);
    return out;
}

// Encodes one row as runs and literal stretches of up to 128 bytes. Thus 7 7 8 9 9 9 becomes 2, 7
// 7 8, then 254, 9. An empty row gives no bytes.
Bytes PackBits(const Bytes& row)
{
    Bytes out;
    std::size_t i = 0;
    while (i < row.size()) {
        std::size_t run = 1;
        while (i + run < row.size() && run < 128 && row[i + run] == row[i])
            ++run;
        if (run >= 3) {
            // The header is 1 - run as a signed byte: a run of 5 gives 252, which is -4.
            out.push_back(std::uint8_t(257 - run));
            out.push_back(row[i]);
            i += run;
            continue;
        }
        // Stops where three equal bytes begin. It takes at least one byte, as a triple at `i` was
        // handled above, so `literal - 1` cannot wrap.
        std::size_t literal = 0;
        while (i + literal < row.size() && literal < 128 &&
               !(i + literal + 2 < row.size() && row[i + literal] == row[i + literal + 1] && row[i + literal] == row[i + literal + 2]))
            ++literal;
        out.push_back(std::uint8_t(literal - 1));
        out.insert(out.end(), row.begin() + std::ptrdiff_t(i), row.begin() + std::ptrdiff_t(i + literal));
        i += literal;
    }
    return out;
}

// Channels are stored one after another, each with all its rows, not interleaved by pixel.
Bytes MakePsd(int width, int height, int channels, int bits, const SampleAt& sample, bool rle, int mode,
              const std::vector<std::uint8_t>& palette)
{
    Bytes out = {'8', 'B', 'P', 'S'};
    Put16Be(out, 1);
    out.insert(out.end(), 6, 0);
    Put16Be(out, channels);
    Put32Be(out, height);
    Put32Be(out, width);
    Put16Be(out, bits);
    Put16Be(out, mode);
    Put32Be(out, std::uint32_t(palette.size()));
    out.insert(out.end(), palette.begin(), palette.end());
    Put32Be(out, 4);                            // image resources: four bytes of nothing
    Put32Be(out, 0);
    Put32Be(out, 0);                            // layers and masks
    Put16Be(out, rle ? 1 : 0);
    std::vector<Bytes> rows;
    for (int c = 0; c < channels; ++c)
        for (int y = 0; y < height; ++y) {
            Bytes row;
            for (int x = 0; x < width; ++x) {
                const unsigned v = sample(x, y, c);
                if (bits == 16)
                    Put16Be(row, v);
                else
                    row.push_back(std::uint8_t(v));
            }
            rows.push_back(rle ? PackBits(row) : row);
        }
    // The packed lengths of all rows come before any data: 3 channels of 10 rows make 30 counts,
    // or 60 bytes.
    if (rle)
        for (const Bytes& row : rows)
            Put16Be(out, unsigned(row.size()));
    for (const Bytes& row : rows)
        out.insert(out.end(), row.begin(), row.end());
    return out;
}

Bytes MakeTga(int width, int height, int bits, bool topDown, bool rle, const SampleAt& sample)
{
    Bytes out = {0, 0, std::uint8_t(rle ? 10 : 2), 0, 0, 0, 0, 0};
    Put16Le(out, 0);
    Put16Le(out, 0);
    Put16Le(out, width);
    Put16Le(out, height);
    out.push_back(std::uint8_t(bits));
    // Bit 5 says the top row comes first; the low bits give the number of alpha bits.
    out.push_back(std::uint8_t((topDown ? 0x20 : 0) | (bits == 32 ? 8 : 0)));
    const int bytes = bits / 8;
    for (int row = 0; row < height; ++row) {
        // Bottom-up files start with the last row: at height 4, row 0 is y = 3.
        const int y = topDown ? row : height - 1 - row;
        for (int x = 0; x < width; ++x) {
            if (rle)
                out.push_back(0);               // a raw packet of one pixel
            // TGA stores blue, green, red, then alpha.
            out.push_back(std::uint8_t(sample(x, y, 2)));
            out.push_back(std::uint8_t(sample(x, y, 1)));
            out.push_back(std::uint8_t(sample(x, y, 0)));
            if (bytes == 4)
                out.push_back(std::uint8_t(sample(x, y, 3)));
        }
    }
    return out;
}

} // namespace imaging::test
