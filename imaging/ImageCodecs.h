#pragma once
// The codecs behind LoadImage and the writers, working on bytes in memory.

#include "ImageBuffer.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace imaging {

enum class ImageFormat { Unknown, Png, Jpeg, WebP, Tiff, Bmp, Gif, Psd };

// Recognises a format from its leading signature bytes. TGA has no signature: it is Unknown here
// and tried last by DecodeImage.
ImageFormat DetectFormat(const std::uint8_t* data, std::size_t size);

// Decodes a picture held in memory. `name` only goes into error messages. Throws ImageError.
ImageBuffer DecodeImage(const std::uint8_t* data, std::size_t size, const std::string& name);

// Decodes a TIFF file (the route that the viewer takes for .tif/.tiff names).
ImageBuffer LoadTiffImage(const std::filesystem::path& file);

// The largest picture a decoder accepts, in pixels; beyond it decoding fails instead of
// attempting a huge allocation. The default leaves room for a x4 enlargement of a 24-megapixel
// photograph.
void SetMaxDecodedPixels(std::uint64_t pixels);
std::uint64_t MaxDecodedPixels();

// The memory a decoder may use for one picture: a picture that needs more is refused before
// anything of its size is allocated, with the figures. By default (0) the computer's memory.
void SetDecodeMemoryLimit(std::uint64_t bytes);
std::uint64_t DecodeMemoryLimit();

struct PngOptions {
    bool alpha = false;     // colour type 6 (RGBA) instead of 2 (RGB)
    int compressionLevel = 6;
};

std::vector<std::uint8_t> EncodePng(const ImageBuffer& image, const PngOptions& options);
std::vector<std::uint8_t> EncodeJpeg(const ImageBuffer& image, int quality);   // baseline, colour
std::vector<std::uint8_t> EncodeBmp(const ImageBuffer& image);                  // 24 or 32 bits

// EXIF orientation (1..8) found in a JPEG's APP1 segment payload, or 1.
int ExifOrientation(const std::uint8_t* app1, std::size_t size);
// Turns a picture stored with EXIF orientation `orientation` upright.
ImageBuffer ApplyOrientation(ImageBuffer image, int orientation);

namespace detail {
ImageBuffer DecodePng(const std::uint8_t* data, std::size_t size);
ImageBuffer DecodeJpeg(const std::uint8_t* data, std::size_t size);
// A JPEG at the smallest of the decoder's scales that leaves at least minWidth x minHeight
// pixels once upright; fullWidth and fullHeight receive the upright size of the whole picture.
ImageBuffer DecodeJpegReduced(const std::uint8_t* data, std::size_t size, int minWidth, int minHeight,
                              int* fullWidth, int* fullHeight);
ImageBuffer DecodeWebP(const std::uint8_t* data, std::size_t size);
ImageBuffer DecodeTiff(const std::uint8_t* data, std::size_t size);
ImageBuffer DecodePsd(const std::uint8_t* data, std::size_t size);
ImageBuffer DecodeWithStb(const std::uint8_t* data, std::size_t size);

// Codec failures carry only the reason; the file-level functions add the file name.
class CodecFailure : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};
void CheckDimensions(std::uint64_t width, std::uint64_t height);
// Refuses a picture whose data cannot hold it, before anything of its size is allocated: a
// decoder that turns one stored byte into at most `perStoredByte` bytes of decoded data (raw data
// 1, PackBits 64, deflate 1032, ...) needs at least needed / perStoredByte stored bytes, and the
// file holds `stored`.
void CheckDataCanHold(std::uint64_t needed, std::uint64_t stored, std::uint64_t perStoredByte, std::uint64_t width,
                      std::uint64_t height);
// Refuses a picture of width x height pixels whose decoding needs `needed` bytes of memory when
// that is more than DecodeMemoryLimit().
void CheckMemory(std::uint64_t needed, std::uint64_t width, std::uint64_t height);
// The same for BMP, GIF and TGA, from their headers, before stb_image allocates the picture.
void CheckStbDataSize(const std::uint8_t* data, std::size_t size, int width, int height);
// The bytes of the LZW data of a GIF's first frame (the frame that is decoded), as far as the
// file holds them; `cut` is set when the file ends before that data does.
std::uint64_t GifFirstFrameData(const std::uint8_t* data, std::size_t size, bool* cut);
// The bytes of a JPEG's entropy-coded segments (the scans' data), as far as the file holds them:
// all scans, and the first scans of DC coefficients alone. Marker segments (comments,
// application data, tables) and stray bytes between segments are not counted.
struct JpegScanBytes {
    std::uint64_t all = 0;
    std::uint64_t firstDc = 0;
};
JpegScanBytes JpegEntropyCodedBytes(const std::uint8_t* data, std::size_t size);
} // namespace detail

} // namespace imaging
