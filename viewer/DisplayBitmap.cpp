/*
 * Moves pictures between ImageBuffer and QImage and builds the opaque bitmap that the view paints.
 * ToQImage and FromQImage copy row by row, whole rows at once where the byte orders agree and
 * pixel by pixel elsewhere. ToDisplayBitmap starts from ToQImage's straight-alpha result,
 * premultiplies it and, if the buffer has transparency, paints it over a checkerboard. No state is
 * kept between calls.
 */
#include "DisplayBitmap.h"

#include <QPainter>
#include <bit>
#include <cstring>
#include <string>

namespace viewer {

namespace {

// ImageBuffer's byte order B, G, R, A is QImage::Format_ARGB32 read as 32-bit words on a
// little-endian machine; elsewhere the words are put together one by one.
constexpr bool kWordsAreBgra = std::endian::native == std::endian::little;

// QImage reports a failed allocation only by being null, so the check turns that into an exception
// before a caller writes through scanLine. The pixels start uninitialised: callers must fill every
// one.
QImage Allocate(int width, int height, QImage::Format format)
{
    QImage image(width, height, format);
    if (image.isNull())
        throw imaging::ImageError("Not enough memory for a picture of " + std::to_string(width) + " x " +
                                  std::to_string(height) + " pixels");
    return image;
}

} // namespace

QImage ToQImage(const imaging::ImageBuffer& image)
{
    if (image.empty())
        return QImage();
    QImage out = Allocate(image.width, image.height, QImage::Format_ARGB32);
    const std::size_t rowBytes = std::size_t(image.width) * 4;
    for (int y = 0; y < image.height; ++y) {
        const std::uint8_t* from = image.row(y);
        if constexpr (kWordsAreBgra) {
            std::memcpy(out.scanLine(y), from, rowBytes);
        } else {
            auto* to = reinterpret_cast<QRgb*>(out.scanLine(y));
            for (int x = 0; x < image.width; ++x, from += 4)
                to[x] = qRgba(from[2], from[1], from[0], from[3]);
        }
    }
    return out;
}

QImage ToDisplayBitmap(const imaging::ImageBuffer& image)
{
    QImage out = ToQImage(image);
    if (out.isNull())
        return out;
    out.convertTo(kDisplayFormat);
    if (!image.hasTransparency())
        return out;
    // One tile holds two squares each way, 16 x 16 pixels, with the dark ones at top right and
    // bottom left, so that repeating it as a brush continues the pattern without a seam.
    QImage tile(2 * kCheckerSquare, 2 * kCheckerSquare, kDisplayFormat);
    tile.fill(kCheckerLight);
    // Each temporary painter ends with its statement, which frees the tile for the next painter
    // and for the brush.
    QPainter(&tile).fillRect(kCheckerSquare, 0, kCheckerSquare, kCheckerSquare, kCheckerDark);
    QPainter(&tile).fillRect(0, kCheckerSquare, kCheckerSquare, kCheckerSquare, kCheckerDark);
    QImage board = Allocate(out.width(), out.height(), kDisplayFormat);
    QPainter painter(&board);
    painter.fillRect(board.rect(), QBrush(tile));
    painter.drawImage(0, 0, out);
    return board;
}

imaging::ImageBuffer FromQImage(const QImage& image)
{
    if (image.isNull() || image.width() <= 0 || image.height() <= 0)
        return imaging::ImageBuffer();
    // An image already in ARGB32 is shared, not copied; constScanLine below keeps it so.
    const QImage straight = image.format() == QImage::Format_ARGB32 ? image
                                                                      : image.convertToFormat(QImage::Format_ARGB32);
    imaging::ImageBuffer out(straight.width(), straight.height());
    const std::size_t rowBytes = std::size_t(out.width) * 4;
    for (int y = 0; y < out.height; ++y) {
        std::uint8_t* to = out.row(y);
        if constexpr (kWordsAreBgra) {
            std::memcpy(to, straight.constScanLine(y), rowBytes);
        } else {
            const auto* from = reinterpret_cast<const QRgb*>(straight.constScanLine(y));
            for (int x = 0; x < out.width; ++x, to += 4) {
                to[0] = std::uint8_t(qBlue(from[x]));
                to[1] = std::uint8_t(qGreen(from[x]));
                to[2] = std::uint8_t(qRed(from[x]));
                to[3] = std::uint8_t(qAlpha(from[x]));
            }
        }
    }
    return out;
}

} // namespace viewer
