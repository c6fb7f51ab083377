#include "imaging/PictureKind.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace imaging {
namespace {

// Written by tools/train/suggest.py: the cues' means and spreads over its training pictures, and
// the weights of a few small networks (the cues, a layer of tanh units, one output per kind in
// PictureKind's order) whose probabilities are averaged.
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

int Luma(const Rgb& p)
{
    return (77 * p.c[0] + 150 * p.c[1] + 29 * p.c[2] + 128) >> 8;
}

// How the picture changes where it is not flat, on its brightness. A painted or rendered picture
// changes in smooth ramps and clean edges; a photograph has grain and fine texture almost
// everywhere, also where a cut-out subject stands on a flat background.
class Texture {
public:
    // One window's brightness, w x h, row by row.
    void Add(const int* luma, int w, int h)
    {
        // The mean step between neighbours at the window's scale and at half of it. Halving
        // doubles the mean step of what is larger than a pixel (a ramp's slope, the edges per
        // pixel) and lessens grain's, which the shrinking averages away.
        for (int y = 0; y + 1 < h; ++y)
            for (int x = 0; x + 1 < w; ++x) {
                const int* p = luma + std::size_t(y) * w + x;
                step1_ += std::max(std::abs(p[1] - p[0]), std::abs(p[w] - p[0]));
                ++steps1_;
            }
        const int hw = w / 2, hh = h / 2;
        half_.resize(std::size_t(hw) * hh);
        for (int y = 0; y < hh; ++y)
            for (int x = 0; x < hw; ++x) {
                const int* p = luma + std::size_t(2 * y) * w + 2 * x;
                half_[std::size_t(y) * hw + x] = p[0] + p[1] + p[w] + p[w + 1];
            }
        for (int y = 0; y + 1 < hh; ++y)
            for (int x = 0; x + 1 < hw; ++x) {
                const int* p = half_.data() + std::size_t(y) * hw + x;
                step2_ += std::max(std::abs(p[1] - p[0]), std::abs(p[hw] - p[0])) / 4.0;
                ++steps2_;
            }
        // Blocks of 8 x 8 inside the window's border: flat, or how far each pixel is from the
        // mean of its four neighbours (zero on a ramp, large on grain and fine detail), in all
        // and for the block's range of brightness.
        for (int by = 1; by + kBlock < h; by += kBlock)
            for (int bx = 1; bx + kBlock < w; bx += kBlock) {
                int lo = 255, hi = 0, curvature = 0;
                for (int y = by; y < by + kBlock; ++y)
                    for (int x = bx; x < bx + kBlock; ++x) {
                        const int* p = luma + std::size_t(y) * w + x;
                        lo = std::min(lo, p[0]);
                        hi = std::max(hi, p[0]);
                        curvature += std::abs(4 * p[0] - p[-1] - p[1] - p[-w] - p[w]);
                    }
                ++blocks_;
                if (hi - lo <= 2)
                    continue;
                const float perPixel = float(curvature) / (kBlock * kBlock);
                curvature_.push_back(perPixel);
                relative_.push_back(perPixel / float(hi - lo));
            }
    }

    // Eight cues between 0 and 1.
    void Finish(float* cues)
    {
        const double step1 = step1_ / std::max<double>(1, double(steps1_));
        const double step2 = step2_ / std::max<double>(1, double(steps2_));
        cues[0] = step1 > 0 ? float(std::min(1.0, step2 / (2 * step1))) : 0.5f;
        cues[1] = float(1 - curvature_.size() / std::max<double>(1, double(blocks_)));
        // The spread over the blocks that are not flat, as quantiles: the curvature on a log
        // scale, and the curvature for the range.
        const float curvatureAt[3] = {0.1f, 0.5f, 0.9f};
        for (int i = 0; i < 3; ++i)
            cues[2 + i] = std::min(1.0f, std::log2(1 + Quantile(curvature_, curvatureAt[i])) / 8);
        const float relativeAt[3] = {0.25f, 0.5f, 0.75f};
        for (int i = 0; i < 3; ++i)
            cues[5 + i] = std::min(1.0f, Quantile(relative_, relativeAt[i]));
    }

private:
    static float Quantile(std::vector<float>& v, float at)
    {
        if (v.empty())
            return 0;
        const auto nth = v.begin() + std::ptrdiff_t(at * float(v.size() - 1));
        std::nth_element(v.begin(), nth, v.end());
        return *nth;
    }

    static constexpr int kBlock = 8;
    double step1_ = 0, step2_ = 0;
    std::uint64_t steps1_ = 0, steps2_ = 0, blocks_ = 0;
    std::vector<int> half_;
    std::vector<float> curvature_, relative_;
};

} // namespace

PictureCues MeasurePictureCues(const imaging::ImageBuffer& picture)
{
    PictureCues cues{};
    if (picture.empty())
        return cues;
    std::vector<std::uint32_t> bins(4096, 0);
    std::uint64_t pixels = 0, pairs = 0, flat = 0, nearFlat = 0, soft = 0, hard = 0;
    double saturation = 0;
    Texture texture;
    std::vector<int> luma;
    for (const Rect& r : SampledWindows(picture.width, picture.height)) {
        luma.resize(std::size_t(r.w) * r.h);
        for (int y = r.y; y < r.y + r.h; ++y) {
            const std::uint8_t* row = picture.row(y);
            const std::uint8_t* below = y + 1 < r.y + r.h ? picture.row(y + 1) : nullptr;
            for (int x = r.x; x < r.x + r.w; ++x) {
                const Rgb p = Shown(row + 4 * x);
                luma[std::size_t(y - r.y) * r.w + (x - r.x)] = Luma(p);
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
        texture.Add(luma.data(), r.w, r.h);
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
    texture.Finish(cues.data() + 10);
    return cues;
}

PictureKindGuess GuessPictureKind(const imaging::ImageBuffer& picture)
{
    if (picture.empty())
        return {};
    const PictureCues cues = MeasurePictureCues(picture);
    std::array<double, kPictureCueCount> z{};
    for (int i = 0; i < kPictureCueCount; ++i)
        z[i] = (cues[i] - kCueMean[i]) / kCueSpread[i];
    std::array<double, 3> probability{};
    for (int n = 0; n < kNetworks; ++n) {
        std::array<double, kHidden> hidden{};
        for (int j = 0; j < kHidden; ++j) {
            double sum = kHiddenBias[n][j];
            for (int i = 0; i < kPictureCueCount; ++i)
                sum += kHiddenWeight[n][j][i] * z[i];
            hidden[j] = std::tanh(sum);
        }
        std::array<double, 3> logit{};
        for (int k = 0; k < 3; ++k) {
            logit[k] = kOutputBias[n][k];
            for (int j = 0; j < kHidden; ++j)
                logit[k] += kOutputWeight[n][k][j] * hidden[j];
        }
        const double top = *std::max_element(logit.begin(), logit.end());
        double sum = 0;
        for (double& l : logit)
            sum += (l = std::exp(l - top));
        for (int k = 0; k < 3; ++k)
            probability[k] += logit[k] / sum / kNetworks;
    }
    const int best = int(std::max_element(probability.begin(), probability.end()) - probability.begin());
    return {PictureKind(best), float(probability[best])};
}

} // namespace imaging
