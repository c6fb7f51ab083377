#pragma once
// Between the picture library's ImageBuffer (bytes B, G, R, A; straight alpha) and Qt's QImage.

#include <QImage>

#include "imaging/ImageBuffer.h"

namespace viewer {

// The view's bitmaps are kept premultiplied: the form that the window system paints without a
// conversion on every repaint.
inline constexpr QImage::Format kDisplayFormat = QImage::Format_ARGB32_Premultiplied;

// The checkerboard under transparent areas: squares of this many pixels, light and lighter.
inline constexpr int kCheckerSquare = 8;
inline constexpr QRgb kCheckerLight = 0xFFFFFFFF;
inline constexpr QRgb kCheckerDark = 0xFFCCCCCC;

// A view-sized bitmap in kDisplayFormat, opaque: transparent areas are shown over a light
// checkerboard, as black would hide a dark picture's outline. An empty buffer gives a null image.
QImage ToDisplayBitmap(const imaging::ImageBuffer& image);

// The picture with straight alpha (QImage::Format_ARGB32), as the clipboard takes it.
QImage ToQImage(const imaging::ImageBuffer& image);

// Any QImage, converted to straight-alpha BGRA.
imaging::ImageBuffer FromQImage(const QImage& image);

} // namespace viewer
