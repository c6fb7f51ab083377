/*
 * Computes a test picture from a seed: the disc's place and size and the hue are drawn first, then
 * noise for each colour value row by row, so reordering the draws changes the picture.
 */
#pragma once
// A picture that compresses like a photograph, for the benchmarks: smooth shading, a soft disc,
// fine texture and sensor noise.

#include <algorithm>
#include <cmath>
#include <random>

#include "imaging/ImageBuffer.h"

namespace bench {

inline imaging::ImageBuffer Photograph(int width, int height, unsigned seed)
{
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    std::normal_distribution<double> noise(0.0, 4.0);
    const double cx = unit(random) * width, cy = unit(random) * height, radius = (0.2 + 0.3 * unit(random)) * height;
    const double hue = unit(random) * 6.283;
    imaging::ImageBuffer image(width, height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const double sky = double(y) / height;
            // A Gaussian falloff: 1 at the centre, about 0.61 at one radius.
            const double disc = std::exp(-(std::pow(x - cx, 2) + std::pow(y - cy, 2)) / (2 * radius * radius));
            const double texture = 12 * std::sin(x * 0.21 + std::sin(y * 0.05) * 3) * std::sin(y * 0.17);
            std::uint8_t* pixel = image.row(y) + 4 * x;
            for (int c = 0; c < 3; ++c) {
                // Steps of 2.1 radians, about a third of a turn, shade the three channels
                // differently.
                const double base = 110 + 70 * std::sin(hue + c * 2.1) * (1 - sky) + 90 * disc * std::cos(hue - c);
                // Clamping comes first because converting an out-of-range double to a byte is
                // undefined.
                pixel[c] = std::uint8_t(std::clamp(base + texture + noise(random), 0.0, 255.0));
            }
            pixel[3] = 255;
        }
    return image;
}

} // namespace bench
