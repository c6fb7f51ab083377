#include "imaging/PictureKind.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace imaging {
namespace {

// Written by tools/train/suggest.py: the cues' means and spreads over its training pictures, and
// one row of weights and a bias per kind, in PictureKind's order.
#include "imaging/PictureKindWeights.inc"

constexpr int kWindow = 128;
constexpr int kWindowsPerSide = 4;
constexpr int kWholeUpTo = 512 * 512;

struct Rect {
    int x, y, w, h;
};

// The parts of the picture measured: all of it, or a grid of windows.
std::vector<Rect> SampledWindows(int width, int height)
{
    if (std::int64_t(width) * height <= kWholeUpTo)
        return {{0, 0, width, height}};
    std::vector<Rect> windows;
    const int w = std::min(kWindow, width);
    const int h = std::min(kWindow, height);
    for (int j = 0; j < kWindowsPerSide; ++j)
        for (int i = 0; i < kWindowsPerSide; ++i) {
            const int cx = int((std::int64_t(2 * i + 1) * width) / (2 * kWindowsPerSide));
            const int cy = int((std::int64_t(2 * j + 1) * height) / (2 * kWindowsPerSide));
            windows.push_back({std::clamp(cx - w / 2, 0, width - w), std::clamp(cy - h / 2, 0, height - h), w, h});
        }
    return windows;
}

// A pixel as shown: over white where it is transparent.
struct Rgb {
    int c[3];
};

Rgb Shown(const std::uint8_t* bgra)
{
    const int a = bgra[3];
    Rgb p;
    for (int k = 0; k < 3; ++k)
        p.c[k] = (bgra[2 - k] * a + 255 * (255 - a) + 127) / 255;
    return p;
}

} // namespace

PictureCues MeasurePictureCues(const imaging::ImageBuffer& picture)
{
    PictureCues cues{};
    if (picture.empty())
        return cues;
    std::vector<std::uint32_t> bins(4096, 0);
    std::uint64_t pixels = 0, pairs = 0, flat = 0, nearFlat = 0, soft = 0, hard = 0;
    double saturation = 0;
    for (const Rect& r : SampledWindows(picture.width, picture.height)) {
        for (int y = r.y; y < r.y + r.h; ++y) {
            const std::uint8_t* row = picture.row(y);
            const std::uint8_t* below = y + 1 < r.y + r.h ? picture.row(y + 1) : nullptr;
            for (int x = r.x; x < r.x + r.w; ++x) {
                const Rgb p = Shown(row + 4 * x);
                ++pixels;
                ++bins[(p.c[0] >> 4) << 8 | (p.c[1] >> 4) << 4 | (p.c[2] >> 4)];
                saturation += std::max({p.c[0], p.c[1], p.c[2]}) - std::min({p.c[0], p.c[1], p.c[2]});
                if (!below || x + 1 >= r.x + r.w)
                    continue;
                const Rgb right = Shown(row + 4 * (x + 1));
                const Rgb down = Shown(below + 4 * x);
                int d = 0;
                for (int k = 0; k < 3; ++k)
                    d = std::max({d, std::abs(p.c[k] - right.c[k]), std::abs(p.c[k] - down.c[k])});
                ++pairs;
                flat += d == 0;
                nearFlat += d > 0 && d <= 3;
                soft += d > 3 && d <= 24;
                hard += d > 96;
            }
        }
    }
    const double n = double(pixels);
    const double m = std::max<double>(1, double(pairs));
    std::uint32_t first = 0, second = 0;
    int distinct = 0;
    for (std::uint32_t count : bins) {
        distinct += count > 0;
        if (count > first) {
            second = first;
            first = count;
        } else if (count > second) {
            second = count;
        }
    }
    cues[0] = float(flat / m);
    cues[1] = float(nearFlat / m);
    cues[2] = float(soft / m);
    cues[3] = float(hard / m);
    cues[4] = float(distinct / std::min(4096.0, n));
    cues[5] = float(first / n);
    cues[6] = float((first + second) / n);
    cues[7] = float(saturation / (255.0 * n));
    // Where the picture is smooth, a drawing is exactly flat and a photograph grainy; where it
    // changes, a drawing changes at once and a photograph by degrees.
    cues[8] = float(flat / std::max<double>(1, double(flat + nearFlat)));
    cues[9] = float(hard / std::max<double>(1, double(hard + soft)));
    return cues;
}

PictureKindGuess GuessPictureKind(const imaging::ImageBuffer& picture)
{
    if (picture.empty())
        return {};
    const PictureCues cues = MeasurePictureCues(picture);
    std::array<double, 3> logit{};
    for (int k = 0; k < 3; ++k) {
        logit[k] = kBias[k];
        for (int i = 0; i < kPictureCueCount; ++i)
            logit[k] += kWeight[k][i] * (cues[i] - kCueMean[i]) / kCueSpread[i];
    }
    const double top = *std::max_element(logit.begin(), logit.end());
    double sum = 0;
    for (double& l : logit)
        sum += (l = std::exp(l - top));
    const int best = int(std::max_element(logit.begin(), logit.end()) - logit.begin());
    return {PictureKind(best), float(logit[best] / sum)};
}

} // namespace imaging
