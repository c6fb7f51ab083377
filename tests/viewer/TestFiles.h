#pragma once
// Small pictures and files for the viewer's tests.

#include <QFile>
#include <QString>
#include <cstdint>
#include <stdexcept>
#include <utility>
#include <vector>

#include "imaging/ImageBuffer.h"
#include "imaging/ImageCodecs.h"
#include "viewer/ImageOpening.h"

namespace viewertest {

inline void WriteFile(const QString& path, const std::vector<std::uint8_t>& bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) ||
        file.write(reinterpret_cast<const char*>(bytes.data()), qint64(bytes.size())) != qint64(bytes.size()))
        throw std::runtime_error("cannot write " + path.toStdString());
}

inline std::vector<std::uint8_t> ReadFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error("cannot read " + path.toStdString());
    const QByteArray bytes = file.readAll();
    return std::vector<std::uint8_t>(bytes.begin(), bytes.end());
}

// One colour all over; b, g, r, a.
inline imaging::ImageBuffer Solid(int width, int height, std::uint8_t b, std::uint8_t g, std::uint8_t r,
                                  std::uint8_t a = 255)
{
    imaging::ImageBuffer image(width, height);
    for (std::size_t i = 0; i < image.pixels.size(); i += 4) {
        image.pixels[i] = b;
        image.pixels[i + 1] = g;
        image.pixels[i + 2] = r;
        image.pixels[i + 3] = a;
    }
    return image;
}

// Left half pure red, right half pure blue.
inline imaging::ImageBuffer Halves(int width, int height)
{
    imaging::ImageBuffer image = Solid(width, height, 0, 0, 255);
    for (int y = 0; y < height; ++y)
        for (int x = width / 2; x < width; ++x) {
            std::uint8_t* pixel = image.row(y) + 4 * x;
            pixel[0] = 255;
            pixel[2] = 0;
        }
    return image;
}

// Every pixel's colour names its place: blue the column's low byte, green the row's, red the
// high bits of both (pictures up to 4096 x 4096).
inline imaging::ImageBuffer Coded(int width, int height)
{
    imaging::ImageBuffer image(width, height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            std::uint8_t* pixel = image.row(y) + 4 * x;
            pixel[0] = std::uint8_t(x & 255);
            pixel[1] = std::uint8_t(y & 255);
            pixel[2] = std::uint8_t((x >> 8) | ((y >> 8) << 4));
            pixel[3] = 255;
        }
    return image;
}

// The place that a colour of Coded names.
inline std::pair<int, int> PlaceOf(std::uint32_t rgb)
{
    const int blue = rgb & 255, green = (rgb >> 8) & 255, red = (rgb >> 16) & 255;
    return {blue | ((red & 15) << 8), green | ((red >> 4) << 8)};
}

// PNG content whatever the name says.
inline void WritePng(const QString& path, const imaging::ImageBuffer& image)
{
    WriteFile(path, imaging::EncodePng(image, imaging::PngOptions{}));
}

// An uncompressed 8-bit RGB TIFF in one strip whose pixel (x, y) is R = 10x, G = 10y, B = 200.
inline std::vector<std::uint8_t> MinimalTiff(int width, int height)
{
    std::vector<std::uint8_t> out;
    auto put = [&](std::initializer_list<std::uint8_t> bytes) {
        for (std::uint8_t byte : bytes)
            out.push_back(byte);
    };
    auto u16 = [&](unsigned v) { put({std::uint8_t(v), std::uint8_t(v >> 8)}); };
    auto u32 = [&](unsigned v) { u16(v & 0xFFFF); u16(v >> 16); };
    const unsigned entries = 10;
    const unsigned ifd = 8;
    const unsigned bitsAt = ifd + 2 + entries * 12 + 4;
    const unsigned dataAt = bitsAt + 6;
    put({'I', 'I', 42, 0});
    u32(ifd);
    u16(entries);
    auto entry = [&](unsigned tag, unsigned type, unsigned count, unsigned value) {
        u16(tag); u16(type); u32(count);
        if (type == 3 && count == 1) { u16(value); u16(0); } else { u32(value); }
    };
    entry(256, 3, 1, unsigned(width));
    entry(257, 3, 1, unsigned(height));
    entry(258, 3, 3, bitsAt);           // 8, 8, 8
    entry(259, 3, 1, 1);                // no compression
    entry(262, 3, 1, 2);                // RGB
    entry(273, 4, 1, dataAt);
    entry(277, 3, 1, 3);
    entry(278, 3, 1, unsigned(height));
    entry(279, 4, 1, unsigned(width * height * 3));
    entry(284, 3, 1, 1);                // chunky
    u32(0);
    u16(8); u16(8); u16(8);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            put({std::uint8_t(10 * x), std::uint8_t(10 * y), 200});
    return out;
}

} // namespace viewertest
