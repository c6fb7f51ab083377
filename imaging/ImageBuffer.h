#pragma once
// A raster of 8-bit B, G, R, A pixels (A 255 = opaque), shared by the application and the engine.
// No Qt here: the engine links this library too.

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace imaging {

enum class ResampleFilter {
    Box,
    Linear,
    HalfCosine,
    Cosine,
    Bicubic,
    Mitchell,     // Mitchell-Netravali, B = C = 1/3
    Spline,
    Lanczos2,
    Lanczos3,
    Lanczos4,
    BestQuality,
};

// Raised by the loaders and writers; the text names the file and the reason.
class ImageError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct ImageBuffer {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> pixels;              // width * height * 4 bytes, rows top-down, B G R A
    ResampleFilter filter = ResampleFilter::HalfCosine;
    // Set by the decoders when the file was damaged or cut short and part of the picture could
    // not be read (that part is filled in, usually grey): what was missing, in a few words. Empty
    // for a whole picture.
    std::string damage;

    ImageBuffer() = default;
    ImageBuffer(int w, int h);                      // opaque black

    bool empty() const { return width <= 0 || height <= 0; }
    std::uint8_t* row(int y) { return pixels.data() + std::size_t(y) * std::size_t(width) * 4; }
    const std::uint8_t* row(int y) const { return pixels.data() + std::size_t(y) * std::size_t(width) * 4; }
    bool hasTransparency() const;                   // some pixel with A < 255
};

// Decodes by content (the leading signature bytes), never by the name's extension.
ImageBuffer LoadImage(const std::filesystem::path& file);

// A picture decoded for display only, and the size of the whole picture in the file.
struct ReducedPicture {
    ImageBuffer image;
    int width = 0;   // upright, as LoadImage would give it
    int height = 0;
};

// Decodes as LoadImage does, but a JPEG at the smallest of the decoder's reduced scales (n/8 of
// each side, an inverse transform of the low frequencies, so it filters as it shrinks) that
// still leaves at least minWidth x minHeight pixels upright. Other formats, and JPEGs that are
// no larger, come whole. The whole file is still decoded, so a damaged one fails as it fails
// LoadImage, with the same errors.
ReducedPicture LoadImageReduced(const std::filesystem::path& file, int minWidth, int minHeight);

// Writes by extension: .png (RGBA only when some pixel is not opaque, else RGB), .jpg/.jpeg, .bmp.
// Written to a temporary name in the same folder, then renamed over the target.
void SaveImage(const ImageBuffer& image, const std::filesystem::path& file);

// Writes by extension as SaveImage does, to a new file that only this user may read; a name that
// exists (a file, or a link someone put there) is refused, never opened. For scratch files in a
// temporary folder that others share.
void SaveImageAsNewFile(const ImageBuffer& image, const std::filesystem::path& file);

// The export writers of "Save as": PNG 8-bit at deflate level 1, colour type 2 (RGB), or 6 (RGBA)
// when some pixel is not opaque, so a result keeps the transparency the engine kept;
// JPEG quality 90, baseline, colour; BMP 24-bit, or 32-bit when some pixel is not opaque.
void SaveExportPng(const ImageBuffer& image, const std::filesystem::path& file);
void SaveExportJpeg(const ImageBuffer& image, const std::filesystem::path& file);
void SaveExportBmp(const ImageBuffer& image, const std::filesystem::path& file);

// Fine resampling with the buffer's own filter. Same size gives a copy; 0 width or height gives
// an empty buffer. When shrinking the kernel is widened by the reduction factor; colours are
// weighted by alpha.
ImageBuffer Resample(const ImageBuffer& source, int newWidth, int newHeight);

// Shrinks by whole factors: every output pixel is the mean of a factorX x factorY block of source
// pixels, colours weighted by alpha; the blocks that the right and bottom edges cut short are
// averaged over the pixels they hold. One pass over the source, for taking the bulk of a large
// reduction before a fine Resample. Factors below 1 count as 1.
ImageBuffer ShrinkByBox(const ImageBuffer& source, int factorX, int factorY);

// Resample for the screen, where only the look counts: a large reduction is taken in two steps,
// a box shrink by the largest whole factors that leave the fine filter (the buffer's own) at
// least kViewFineReduction to do, then the fine filter. The box step reads the source once, so
// this costs a fraction of Resample on a picture many times the target's size; the result
// differs from Resample's by a level or two. With less left to the fine filter, fine patterns
// that the box shrink folds over would survive it as beats. Reductions under twice that are
// Resample's. Never for pictures that are processed or saved.
inline constexpr double kViewFineReduction = 3.0;
ImageBuffer ResampleForView(const ImageBuffer& source, int newWidth, int newHeight);

// Linear-blend draw of `source` onto `target` at (x, y): over-composition on the stored values,
// the source alpha scaled by opacity/255.
void DrawLinearBlend(ImageBuffer& target, const ImageBuffer& source, int x, int y, std::uint8_t opacity);

} // namespace imaging
