#include "qorx/Upscale.h"

#include "qorx/LargeMemory.h"
#include "qorx/layers/Interp.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <memory>
#include <new>
#include <stdexcept>
#include <vector>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace qorx {

PixelConvention PixelConventionFor(const std::string&)
{
    return PixelConvention{};
}

int OutputChannels(const imaging::ImageBuffer& picture) { return picture.hasTransparency() ? 4 : 3; }

namespace {

std::uint8_t ToByte(float v)
{
    if (!(v > 0.f))
        return 0; // NaN too
    if (v >= 255.f)
        return 255;
    // Rounded to the nearest whole number, a half to the even one, as nearbyint does: above 2^23
    // a float holds whole numbers only. Inline, where nearbyint was a library call per byte.
    constexpr float kWhole = 8388608.f;
    return std::uint8_t(int((v + kWhole) - kWhole));
}

} // namespace

// Sixteen at a time where the processor has SSE2, with ToByte's bytes (the larger of NaN and 0
// is 0 there, and the conversion rounds a half to the even number): for a large enlargement the
// one-by-one loop took tens of milliseconds.
void ToBytes(const float* src, float k, std::uint8_t* dst, int n)
{
    int x = 0;
#ifdef __SSE2__
    const __m128 scale = _mm_set1_ps(k), low = _mm_setzero_ps(), high = _mm_set1_ps(255.f);
    for (; x + 16 <= n; x += 16) {
        __m128i whole[4];
        for (int i = 0; i < 4; ++i) {
            const __m128 v = _mm_mul_ps(_mm_loadu_ps(src + x + 4 * i), scale);
            whole[i] = _mm_cvtps_epi32(_mm_min_ps(_mm_max_ps(v, low), high));
        }
        const __m128i words = _mm_packs_epi32(whole[0], whole[1]), words2 = _mm_packs_epi32(whole[2], whole[3]);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + x), _mm_packus_epi16(words, words2));
    }
#endif
    for (; x < n; ++x)
        dst[x] = ToByte(src[x] * k);
}

namespace {

// The alpha plane enlarged with a bicubic kernel, computed from the whole source plane so that
// it does not depend on the tiles.
void FillAlpha(const imaging::ImageBuffer& picture, int scale, int y0, int rows, const std::vector<Taps>& tx,
               const std::vector<Taps>& ty, std::uint8_t* band, int outW)
{
    const int n = scale == 1 ? 1 : 4;
#pragma omp parallel for schedule(static)
    for (int r = 0; r < rows; ++r) {
        const Taps& vy = ty[std::size_t(y0 + r)];
        std::uint8_t* out = band + std::size_t(r) * std::size_t(outW) * 4;
        for (int x = 0; x < outW; ++x) {
            const Taps& vx = tx[std::size_t(x)];
            float v = 0.f;
            for (int i = 0; i < n; ++i) {
                const std::uint8_t* row = picture.row(vy.index[i]);
                float h = 0.f;
                for (int j = 0; j < n; ++j)
                    h += vx.weight[j] * row[std::size_t(vx.index[j]) * 4 + 3];
                v += vy.weight[i] * h;
            }
            out[std::size_t(x) * 4 + 3] = ToByte(v);
        }
    }
}

} // namespace

void Upscale(Net& net, const imaging::ImageBuffer& picture, const UpscaleJob& job, RunContext& ctx,
             const RowSink& rows, const ProgressSink& progress)
{
    const int W = picture.width, H = picture.height;
    if (W <= 0 || H <= 0)
        throw std::runtime_error("the picture is empty");
    const int S = net.scale();
    const int align = net.alignment();
    const int margin = net.margin();
    int tile = job.tile > 0 ? job.tile : std::max(W, H);
    tile = (tile + align - 1) / align * align;
    const int tilesX = (W + tile - 1) / tile, tilesY = (H + tile - 1) / tile;
    const int total = tilesX * tilesY;
    const int channels = OutputChannels(picture);
    const int outW = W * S;

    std::vector<Taps> alphaX, alphaY;
    if (channels == 4) {
        alphaX = ResizeTaps(S == 1 ? ResizeType::Nearest : ResizeType::Bicubic, W, outW);
        alphaY = ResizeTaps(S == 1 ? ResizeType::Nearest : ResizeType::Bicubic, H, H * S);
    }

    // Not cleared between bands: the tiles together write every colour byte of the band, and
    // FillAlpha every alpha byte.
    std::unique_ptr<std::uint8_t, void (*)(void*)> band(nullptr, FreeLarge);
    std::size_t bandCapacity = 0;
    int done = 0;
    progress(0.0);
    for (int ty = 0; ty < tilesY; ++ty) {
        const int y0 = ty * tile, y1 = std::min(H, y0 + tile);
        const int bandRows = (y1 - y0) * S;
        const std::size_t bandBytes = std::size_t(bandRows) * std::size_t(outW) * std::size_t(channels);
        if (bandBytes > bandCapacity) {
            band.reset();
            band.reset(static_cast<std::uint8_t*>(AllocateLarge(bandBytes)));
            if (!band)
                throw std::bad_alloc();
            bandCapacity = bandBytes;
        }
        // Each tile writes its own columns of the band. With several tiles to a band, the tiles run
        // side by side, one per thread, instead of every layer of one tile being split across the
        // threads: that needs no meeting of the threads inside the network, which is what
        // small tiles would otherwise spend their time on.
        auto runTile = [&](int tx) {
            const int x0 = tx * tile, x1 = std::min(W, x0 + tile);
            const int ex0 = std::max(0, x0 - margin), ex1 = std::min(W, x1 + margin);
            const int ey0 = std::max(0, y0 - margin), ey1 = std::min(H, y1 + margin);
            // A network that works at a fraction of the resolution needs whole steps: a tile at the
            // picture's right or bottom edge is filled up with copies of the last column or row,
            // the same for every tiling, and the extra output is left out.
            const int tw = (ex1 - ex0 + align - 1) / align * align, th = (ey1 - ey0 + align - 1) / align * align;

            Tensor in = ctx.make(3, th, tw, 1);
            {
                float* r = in.data();
                float* g = r + in.plane();
                float* b = g + in.plane();
                const float k = job.pixels.inputScale;
                const int lastX = ex1 - ex0 - 1;
                // Threads help here only when the tiles do not already run side by side.
#pragma omp parallel for schedule(static)
                for (int y = 0; y < th; ++y) {
                    const std::uint8_t* src = picture.row(std::min(ey0 + y, ey1 - 1)) + std::size_t(ex0) * 4;
                    const std::size_t o = std::size_t(y) * std::size_t(tw);
                    for (int x = 0; x < tw; ++x) {
                        const int sx = std::min(x, lastX) * 4;
                        b[o + std::size_t(x)] = src[sx + 0] * k;
                        g[o + std::size_t(x)] = src[sx + 1] * k;
                        r[o + std::size_t(x)] = src[sx + 2] * k;
                    }
                }
            }
            const Tensor out = job.runner ? job.runner(in, ctx) : net.run(in, ctx);
            in = Tensor();
            if (out.w != tw * S || out.h != th * S || out.c < 3)
                throw std::runtime_error("the network gave " + std::to_string(out.w) + " x " + std::to_string(out.h)
                                         + " for a tile of " + std::to_string(tw) + " x " + std::to_string(th));
            const int offX = (x0 - ex0) * S, offY = (y0 - ey0) * S;
            const int cw = (x1 - x0) * S;
            const float k = job.pixels.outputScale;
            const float* r = out.data();
            const float* g = r + out.plane();
            const float* b = g + out.plane();
#pragma omp parallel for schedule(static)
            for (int y = 0; y < bandRows; ++y) {
                const std::size_t o = std::size_t(offY + y) * std::size_t(out.w) + std::size_t(offX);
                std::uint8_t* dst = band.get() + (std::size_t(y) * std::size_t(outW) + std::size_t(x0) * S) * channels;
                // Each plane to bytes a piece at a time, then interleaved.
                constexpr int kPiece = 256;
                std::uint8_t rb[kPiece], gb[kPiece], bb[kPiece];
                for (int from = 0; from < cw; from += kPiece) {
                    const int n = std::min(kPiece, cw - from);
                    const std::size_t at = o + std::size_t(from);
                    ToBytes(r + at, k, rb, n);
                    ToBytes(g + at, k, gb, n);
                    ToBytes(b + at, k, bb, n);
                    std::uint8_t* d = dst + std::size_t(from) * std::size_t(channels);
                    for (int x = 0; x < n; ++x) {
                        d[x * channels + 0] = rb[x];
                        d[x * channels + 1] = gb[x];
                        d[x * channels + 2] = bb[x];
                    }
                }
            }
        };
        std::exception_ptr failure;
        // An exception must not leave a parallel region: the first one is kept and rethrown.
        auto oneTile = [&](int tx) {
            try {
                bool skip;
#pragma omp critical(qorx_tile_state)
                skip = failure != nullptr;
                if (!skip)
                    runTile(tx);
#pragma omp critical(qorx_tile_state)
                if (!failure) {
                    ++done;
                    progress(100.0 * done / total);
                }
            } catch (...) {
#pragma omp critical(qorx_tile_state)
                if (!failure)
                    failure = std::current_exception();
            }
        };
        if (tilesX >= 2 && ThreadCount() > 1) {
#pragma omp parallel for schedule(dynamic, 1)
            for (int tx = 0; tx < tilesX; ++tx)
                oneTile(tx);
        } else {
            // Outside any parallel region, not in one of a single thread: the layers' own
            // parallel loops would then be nested ones, run by a second team of threads that
            // the system places beside the first on one processor, and a 256 x 256 picture took
            // up to twice its time.
            for (int tx = 0; tx < tilesX; ++tx)
                oneTile(tx);
        }
        if (failure)
            std::rethrow_exception(failure);
        if (channels == 4)
            FillAlpha(picture, S, y0 * S, bandRows, alphaX, alphaY, band.get(), outW);
        rows(band.get(), bandRows);
    }
}

} // namespace qorx
