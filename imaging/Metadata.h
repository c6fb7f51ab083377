#pragma once
// What a picture file says about its pixels besides the pixels: the EXIF block and the colour
// profile. Read from JPEG, PNG and WebP sources and written back into PNG, JPEG and WebP outputs,
// so that a processed picture keeps its camera data and shows in the same colours.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "ImageBuffer.h"

namespace imaging {

struct PictureMetadata {
    std::vector<std::uint8_t> exif;  // TIFF-structured EXIF ("II*\0" or "MM\0*" first), no "Exif\0\0"
    std::vector<std::uint8_t> icc;   // the ICC profile as stored in its own file

    bool empty() const { return exif.empty() && icc.empty(); }
};

// The EXIF block and ICC profile of a JPEG (APP1 "Exif", APP2 "ICC_PROFILE" in its parts), PNG
// (eXIf, iCCP) or WebP (EXIF, ICCP chunks) held in memory. Other formats, or damaged blocks, give
// nothing: metadata is carried when it is there and never makes a picture fail.
PictureMetadata ReadMetadata(const std::uint8_t* data, std::size_t size);

// Sets the orientation tag of the EXIF block's first directory to 1 (upright) where there is one:
// the pixels written are already turned upright.
void ResetExifOrientation(std::vector<std::uint8_t>& exif);

// The encoded picture with the metadata added: PNG gets iCCP and eXIf after IHDR, JPEG gets APP1
// and APP2 after SOI (and after a JFIF APP0), WebP gets ICCP and EXIF chunks. An EXIF block too
// large for one JPEG segment is left out. Throws ImageError on a file it cannot extend.
std::vector<std::uint8_t> AddPngMetadata(const std::vector<std::uint8_t>& png, const PictureMetadata& metadata);
std::vector<std::uint8_t> AddJpegMetadata(const std::vector<std::uint8_t>& jpeg, const PictureMetadata& metadata);
std::vector<std::uint8_t> AddWebpMetadata(const std::vector<std::uint8_t>& webp, const PictureMetadata& metadata);

// WebP: lossless, or lossy at quality 0..100. Throws ImageError.
std::vector<std::uint8_t> EncodeWebp(const ImageBuffer& image, bool lossless, int quality);

} // namespace imaging
