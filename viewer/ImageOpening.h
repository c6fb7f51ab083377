#pragma once
// Opening a picture into the viewer: which files are taken, how they are decoded, the size
// labels and the high-resolution threshold.

#include <QSize>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <filesystem>
#include <string>

#include "imaging/ImageBuffer.h"
#include "imaging/PictureKind.h"
#include "platform/qt/PathText.h"

namespace viewer {

// The text from the last dot of the file name (the path's final component) on, in lower case;
// empty when the name has no dot.
QString LowerExtension(const QString& path);

// Whether a dropped file is taken: exactly the extensions that the picture library decodes.
bool IsSupportedFile(const QString& path);

// ".tif" and ".tiff" names are read as TIFF and nothing else; every other name is decoded by content.
bool TakesTiffRoute(const QString& path);

// Decodes the file by the route its name calls for. Throws imaging::ImageError with the decoder's
// reason; nothing has been changed anywhere when it does.
imaging::ImageBuffer DecodePicture(const QString& path);

// A path the file system functions take, without loss for any name the platform allows.
using platform::ToFilePath;

// Pictures above this many pixels are slow to enlarge, and the user is told so.
inline constexpr std::int64_t kHighResolutionPixels = 3'000'000;
bool IsHighResolution(int width, int height);

// The working copy of an opened picture: stretched to the screen's pixel size, aspect not kept,
// so every later preview is resampled from something small whatever the size of the file. The
// decoded picture is taken over and released on return. A picture far larger than the screen is
// first shrunk by whole-number boxes (imaging::ResampleForView): the copy is only ever looked at.
imaging::ImageBuffer MakeScreenCopy(imaging::ImageBuffer decoded, QSize screen);

// A picture as the viewer opens it: the size of the picture in the file, and its screen copy.
struct OpenedPicture {
    int width = 0;
    int height = 0;
    imaging::ImageBuffer screenCopy;
    // What the decoder could not read of a damaged file (imaging::ImageBuffer::damage); empty
    // for a whole picture.
    std::string damage;
    // What the picture looks like, measured on the decoded picture (before the screen copy's
    // shrink, which would blur what tells a drawing from a photograph).
    imaging::PictureKindGuess kind;
};

// DecodePicture and MakeScreenCopy in one, without ever holding the full-size picture where the
// file allows: a JPEG well larger than the screen is decoded at one of the decoder's reduced
// scales, which saves most of the work after the entropy decoding (and the full-size buffer).
// The width and height are the whole picture's. Throws imaging::ImageError as DecodePicture does.
OpenedPicture OpenPicture(const QString& path, QSize screen);

// "W x H px → W·f x H·f px", the products taken in 64 bits.
QString SizeLabelText(int width, int height, int factor);

// The open dialog's filters, "All supported" first.
QStringList OpenDialogFilters();

} // namespace viewer
