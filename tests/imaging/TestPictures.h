#pragma once
// Fixture pictures for the imaging tests, made in memory.

#include "imaging/ImageBuffer.h"
#include "ScratchFolder.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace imaging::test {

using Bytes = std::vector<std::uint8_t>;

using ScratchFolder = support::ScratchFolder;

void WriteBytes(const std::filesystem::path& file, const Bytes& bytes);
Bytes ReadBytes(const std::filesystem::path& file);

// A picture whose every pixel differs: B = x * 7 + y, G = y * 11 + x, R = x ^ y, A given.
ImageBuffer Pattern(int width, int height, std::uint8_t alpha = 255);
ImageBuffer Flat(int width, int height, std::uint8_t b, std::uint8_t g, std::uint8_t r, std::uint8_t a = 255);

struct Pixel {
    int b, g, r, a;
};
Pixel At(const ImageBuffer& image, int x, int y);

// Offset of the first chunk or marker of a type, or npos.
std::size_t FindPngChunk(const Bytes& png, const char* type);
std::size_t FindJpegMarker(const Bytes& jpeg, std::uint8_t marker);

} // namespace imaging::test
