#pragma once
// "Save as": a typed extension of a known type, or else the file type chosen in the dialog,
// decides the extension and the writer.

#include <QString>
#include <QStringList>

#include "imaging/ImageBuffer.h"
#include "imaging/Metadata.h"

namespace viewer {

// The save dialog's filters; the 1-based index of the chosen one gives the extension.
QStringList SaveDialogFilters();

// ".png" for filter 1, ".jpg" for 2, ".bmp" for 3, ".webp" for 4; any other index gives ".png",
// the default.
QString SaveExtensionForFilter(int filterIndex);

// The name with its extension replaced by `extension` (which starts with a dot), or `extension`
// appended when it has none. The extension is the text from the last dot of the final path
// component on; a dot that begins that component, or that sits in a folder's name, is not one.
QString ReplaceExtension(const QString& fileName, const QString& extension);

// The name Save as writes: the typed name itself when its extension is one the writers know
// (".png", ".jpg", ".jpeg", ".bmp", ".webp", in any case), so that typing photo.jpg never writes photo.png
// beside it; otherwise the name with the chosen filter's extension (ReplaceExtension).
QString SaveFileName(const QString& typedName, int filterIndex);

// What the user chose for the lossy writers.
struct ExportQuality {
    int jpegQuality = 90;      // 1..100
    bool webpLossless = true;
    int webpQuality = 90;      // 1..100, when not lossless
};

// True for the names whose writer takes an ExportQuality: JPEG and WebP.
bool HasQuality(const QString& fileName);

// Writes the picture with the export writer for the name's extension: PNG as 8-bit RGB (RGBA when
// some pixel is not opaque) at the fastest deflate level, JPEG at the quality given (90 by
// default), BMP with 24 bits (32 when some pixel is not opaque), WebP with the batches' writer,
// lossless or at the quality given. An existing file is replaced and keeps its permissions. PNG,
// JPEG and WebP files carry `metadata` (the source's EXIF block, a JPEG's orientation upright, and
// colour profile). Throws imaging::ImageError on any failure.
void ExportResult(const imaging::ImageBuffer& image, const QString& fileName,
                  const imaging::PictureMetadata& metadata = {}, const ExportQuality& quality = {});

} // namespace viewer
