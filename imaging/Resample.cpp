// Separable resampling (a little over 600 lines: the kernels, their weights and the two passes that
// use them belong together): a horizontal pass into a small ring of float rows, then a vertical pass
// out of that ring. Weights are computed once per output column and row; each thread owns a band
// of output rows and its own ring, so the working set stays in cache and nothing is allocated
// per pixel. Colours are premultiplied by alpha while filtering, so a transparent pixel's colour
// never reaches its neighbours.

#include "Resample.h"

#include "LargeBuffers.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <exception>
#include <stdexcept>
#include <thread>
#include <type_traits>
#include <vector>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#define IMAGING_SSE2 1
#endif

namespace imaging {

namespace {

constexpr double Pi = 3.14159265358979323846;

std::atomic<unsigned> threadSetting{0};

double Sinc(double x)
{
    if (x == 0.0)
        return 1.0;
    const double px = Pi * x;
    return std::sin(px) / px;
}

double Cubic(double x, double b, double c)
{
    x = std::fabs(x);
    if (x < 1.0)
        return ((12 - 9 * b - 6 * c) * x * x * x + (-18 + 12 * b + 6 * c) * x * x + (6 - 2 * b)) / 6;
    if (x < 2.0)
        return ((-b - 6 * c) * x * x * x + (6 * b + 30 * c) * x * x + (-12 * b - 48 * c) * x + (8 * b + 24 * c)) / 6;
    return 0.0;
}

double Lanczos(double x, double radius)
{
    return std::fabs(x) < radius ? Sinc(x) * Sinc(x / radius) : 0.0;
}

// For every output position along one axis: the first source index, the tap count, and the
// normalised weights (`taps` slots per position, unused ones zero).
struct AxisWeights {
    int taps = 0;
    std::vector<int> first;
    std::vector<int> count;
    std::vector<float> weights;
};

// `span` is the length in source pixels that the output covers: the source's size, except after
// a box shrink whose last block the edge cut short.
AxisWeights ComputeWeights(int inSize, double span, int outSize, ResampleFilter filter)
{
    const double scale = span / outSize;
    const double widen = std::max(scale, 1.0);
    const double support = KernelRadius(filter) * widen;
    AxisWeights axis;
    axis.taps = std::min(inSize, int(std::ceil(support)) * 2 + 1);
    axis.first.resize(outSize);
    axis.count.resize(outSize);
    axis.weights.assign(std::size_t(outSize) * axis.taps, 0.0f);
    std::vector<double> raw(std::size_t(axis.taps) + 4);
    for (int i = 0; i < outSize; ++i) {
        const double centre = (i + 0.5) * scale;
        // A range one pixel wider than the support on each side; the kernel decides what counts.
        const int lo = std::max(int(std::floor(centre - support)) - 1, 0);
        const int hi = std::min(lo + int(raw.size()), std::min(int(std::ceil(centre + support)) + 1, inSize));
        int firstUsed = hi, lastUsed = lo - 1;
        double sum = 0.0;
        for (int j = lo; j < hi; ++j) {
            const double value = KernelValue(filter, (j + 0.5 - centre) / widen);
            raw[j - lo] = value;
            if (value != 0.0) {
                firstUsed = std::min(firstUsed, j);
                lastUsed = j;
                sum += value;
            }
        }
        const int used = std::min(lastUsed - firstUsed + 1, axis.taps);
        if (used > 0 && used < lastUsed - firstUsed + 1) {
            sum = 0.0;
            for (int k = 0; k < used; ++k)
                sum += raw[firstUsed - lo + k];
        }
        if (used <= 0 || std::fabs(sum) < 1e-12) {
            axis.first[i] = std::clamp(int(std::floor(centre)), 0, inSize - 1);
            axis.count[i] = 1;
            axis.weights[std::size_t(i) * axis.taps] = 1.0f;
            continue;
        }
        axis.first[i] = firstUsed;
        axis.count[i] = used;
        for (int k = 0; k < used; ++k)
            axis.weights[std::size_t(i) * axis.taps + k] = float(raw[firstUsed - lo + k] / sum);
    }
    return axis;
}

struct Job {
    const ImageBuffer* source;
    ImageBuffer* target;
    const AxisWeights* columns;
    const AxisWeights* rows;
    bool alpha;
};

// A row of `width` RGBA pixels as floats, premultiplied when the picture has transparency.
void LoadPixels(const std::uint8_t* in, int width, bool alpha, float* out)
{
    const int count = width * 4;
    if (!alpha) {
        for (int i = 0; i < count; ++i)
            out[i] = in[i];
        return;
    }
    for (int i = 0; i < count; i += 4) {
        const float a = in[i + 3];
        const float f = a * (1.0f / 255.0f);
        out[i] = in[i] * f;
        out[i + 1] = in[i + 1] * f;
        out[i + 2] = in[i + 2] * f;
        out[i + 3] = a;
    }
}

// Source row `y` as floats, premultiplied when the picture has transparency.
void LoadRow(const Job& job, int y, float* out)
{
    LoadPixels(job.source->row(y), job.source->width, job.alpha, out);
}

void FilterRow(const AxisWeights& columns, const float* in, float* out, int outWidth)
{
    for (int x = 0; x < outWidth; ++x) {
        const float* w = columns.weights.data() + std::size_t(x) * columns.taps;
        const float* p = in + std::size_t(columns.first[x]) * 4;
        const int n = columns.count[x];
#ifdef IMAGING_SSE2
        __m128 sum = _mm_setzero_ps();
        for (int k = 0; k < n; ++k)
            sum = _mm_add_ps(sum, _mm_mul_ps(_mm_set1_ps(w[k]), _mm_loadu_ps(p + k * 4)));
        _mm_storeu_ps(out + std::size_t(x) * 4, sum);
#else
        float s0 = 0, s1 = 0, s2 = 0, s3 = 0;
        for (int k = 0; k < n; ++k) {
            s0 += w[k] * p[k * 4];
            s1 += w[k] * p[k * 4 + 1];
            s2 += w[k] * p[k * 4 + 2];
            s3 += w[k] * p[k * 4 + 3];
        }
        float* o = out + std::size_t(x) * 4;
        o[0] = s0;
        o[1] = s1;
        o[2] = s2;
        o[3] = s3;
#endif
    }
}

inline std::uint8_t ToByte(float v)
{
    return std::uint8_t(std::lrint(std::clamp(v, 0.0f, 255.0f)));
}

// Undoes the premultiplication: a pixel that ends fully transparent gets no colour.
void StoreWithAlpha(const float* sums, std::uint8_t* out, int width)
{
    for (int x = 0; x < width; ++x, sums += 4, out += 4) {
        const std::uint8_t a = ToByte(sums[3]);
        if (a == 0) {
            out[0] = out[1] = out[2] = out[3] = 0;
            continue;
        }
        const float unscale = 255.0f / std::max(sums[3], 1e-3f);
        out[0] = ToByte(sums[0] * unscale);
        out[1] = ToByte(sums[1] * unscale);
        out[2] = ToByte(sums[2] * unscale);
        out[3] = a;
    }
}

// Vertical pass for one output row from `n` ring rows.
void FilterColumn(const float* const* lines, const float* w, int n, float* sums, std::uint8_t* out, int width, bool alpha)
{
    const int count = width * 4;
    int i = 0;
#ifdef IMAGING_SSE2
    if (!alpha) {
        for (; i + 16 <= count; i += 16) {
            __m128 a0 = _mm_setzero_ps(), a1 = a0, a2 = a0, a3 = a0;
            for (int k = 0; k < n; ++k) {
                const __m128 wk = _mm_set1_ps(w[k]);
                const float* p = lines[k] + i;
                a0 = _mm_add_ps(a0, _mm_mul_ps(wk, _mm_loadu_ps(p)));
                a1 = _mm_add_ps(a1, _mm_mul_ps(wk, _mm_loadu_ps(p + 4)));
                a2 = _mm_add_ps(a2, _mm_mul_ps(wk, _mm_loadu_ps(p + 8)));
                a3 = _mm_add_ps(a3, _mm_mul_ps(wk, _mm_loadu_ps(p + 12)));
            }
            // Round to nearest, then saturate to 0..255 while packing.
            const __m128i lo = _mm_packs_epi32(_mm_cvtps_epi32(a0), _mm_cvtps_epi32(a1));
            const __m128i hi = _mm_packs_epi32(_mm_cvtps_epi32(a2), _mm_cvtps_epi32(a3));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_packus_epi16(lo, hi));
        }
    }
#endif
    for (int j = i; j < count; ++j) {
        float s = 0.0f;
        for (int k = 0; k < n; ++k)
            s += w[k] * lines[k][j];
        sums[j] = s;
    }
    if (alpha) {
        StoreWithAlpha(sums, out, width);
        return;
    }
    for (int j = i; j < count; ++j)
        out[j] = ToByte(sums[j]);
}

void ResampleBand(const Job& job, int rowBegin, int rowEnd)
{
    const AxisWeights& rows = *job.rows;
    const int outWidth = job.target->width;
    // The ring holds a whole vertical window, unless an extreme reduction makes that window
    // larger than the memory we allow a band; such rows are summed one source row at a time.
    constexpr std::size_t ringBytes = std::size_t(16) << 20;
    const int ring = std::max(1, std::min(rows.taps, int(ringBytes / (std::size_t(outWidth) * 16))));
    std::vector<float> loaded(std::size_t(job.source->width) * 4);
    std::vector<float> lines(std::size_t(ring) * outWidth * 4);
    std::vector<float> sums(std::size_t(outWidth) * 4);
    std::vector<const float*> window(ring);
    std::vector<int> held(ring, -1);    // which source row each ring slot holds
    const auto filteredRow = [&](int sourceRow) {
        const int slot = sourceRow % ring;
        float* line = lines.data() + std::size_t(slot) * outWidth * 4;
        if (held[slot] != sourceRow) {
            LoadRow(job, sourceRow, loaded.data());
            FilterRow(*job.columns, loaded.data(), line, outWidth);
            held[slot] = sourceRow;
        }
        return line;
    };
    for (int y = rowBegin; y < rowEnd; ++y) {
        const int first = rows.first[y], n = rows.count[y];
        const float* weights = rows.weights.data() + std::size_t(y) * rows.taps;
        if (n <= ring) {
            for (int k = 0; k < n; ++k)
                window[k] = filteredRow(first + k);
            FilterColumn(window.data(), weights, n, sums.data(), job.target->row(y), outWidth, job.alpha);
            continue;
        }
        std::fill(sums.begin(), sums.end(), 0.0f);
        for (int k = 0; k < n; ++k) {
            const float* line = filteredRow(first + k);
            for (std::size_t i = 0; i < sums.size(); ++i)
                sums[i] += weights[k] * line[i];
        }
        std::uint8_t* out = job.target->row(y);
        if (job.alpha)
            StoreWithAlpha(sums.data(), out, outWidth);
        else
            for (std::size_t i = 0; i < sums.size(); ++i)
                out[i] = ToByte(sums[i]);
    }
}

// Runs `band` over [0, rows) split into one band per core, but never into bands so small that
// starting a thread costs more than it saves (`work` is the job's size in multiply-adds or
// pixels). The first error of any band is passed on once every band has ended.
template <typename Band>
void RunInBands(int rows, double work, const Band& band)
{
    unsigned threads = threadSetting ? threadSetting.load() : std::max(1u, std::thread::hardware_concurrency());
    threads = unsigned(std::clamp<double>(std::floor(work / 200000.0), 1.0, double(std::min<unsigned>(threads, rows))));
    if (threads == 1) {
        band(0, rows);
        return;
    }
    std::vector<std::exception_ptr> errors(threads);
    std::vector<std::thread> workers;
    workers.reserve(threads - 1);
    const auto run = [&](unsigned t) {
        try {
            band(int(std::int64_t(rows) * t / threads), int(std::int64_t(rows) * (t + 1) / threads));
        } catch (...) {
            errors[t] = std::current_exception();
        }
    };
    for (unsigned t = 1; t < threads; ++t) {
        try {
            workers.emplace_back(run, t);
        } catch (...) {
            run(t);    // no thread to be had: do that band here
        }
    }
    run(0);
    for (std::thread& worker : workers)
        worker.join();
    for (const std::exception_ptr& error : errors)
        if (error)
            std::rethrow_exception(error);
}

} // namespace

double KernelRadius(ResampleFilter filter)
{
    switch (filter) {
    case ResampleFilter::Box: return 0.5;
    case ResampleFilter::Linear:
    case ResampleFilter::HalfCosine:
    case ResampleFilter::Cosine: return 1.0;
    case ResampleFilter::Bicubic:
    case ResampleFilter::Mitchell:
    case ResampleFilter::Spline:
    case ResampleFilter::Lanczos2: return 2.0;
    case ResampleFilter::Lanczos3:
    case ResampleFilter::BestQuality: return 3.0;
    case ResampleFilter::Lanczos4: return 4.0;
    }
    return 1.0;
}

double KernelValue(ResampleFilter filter, double x)
{
    const double ax = std::fabs(x);
    switch (filter) {
    case ResampleFilter::Box: return x >= -0.5 && x < 0.5 ? 1.0 : 0.0;
    case ResampleFilter::Linear: return ax < 1.0 ? 1.0 - ax : 0.0;
    case ResampleFilter::Cosine: return ax < 1.0 ? (1.0 + std::cos(Pi * ax)) / 2 : 0.0;
    case ResampleFilter::HalfCosine: return ax < 1.0 ? ((1.0 - ax) + (1.0 + std::cos(Pi * ax)) / 2) / 2 : 0.0;
    case ResampleFilter::Bicubic: {
        constexpr double a = -0.5;
        if (ax < 1.0)
            return ((a + 2) * ax - (a + 3)) * ax * ax + 1;
        if (ax < 2.0)
            return ((a * ax - 5 * a) * ax + 8 * a) * ax - 4 * a;
        return 0.0;
    }
    case ResampleFilter::Mitchell: return Cubic(x, 1.0 / 3, 1.0 / 3);
    case ResampleFilter::Spline: return Cubic(x, 1.0, 0.0);
    case ResampleFilter::Lanczos2: return Lanczos(x, 2.0);
    case ResampleFilter::Lanczos3:
    case ResampleFilter::BestQuality: return Lanczos(x, 3.0);
    case ResampleFilter::Lanczos4: return Lanczos(x, 4.0);
    }
    return 0.0;
}

void SetResampleThreads(unsigned threads) { threadSetting = threads; }

// The same passes as ResampleBand, fed one source row at a time. Output row y needs source rows
// first[y] .. first[y] + count[y] - 1, and first never goes back, so a ring of `taps` filtered
// rows holds every row a waiting output row still needs.
struct RowResampler::Impl {
    AxisWeights columns, rows;
    int inWidth = 0, inHeight = 0, outWidth = 0, outHeight = 0;
    bool alpha = false;
    Sink sink;
    int received = 0, emitted = 0;
    std::vector<float> loaded, lines, sums;
    std::vector<std::uint8_t> out;
    std::vector<const float*> window;

    float* line(int sourceRow) { return lines.data() + std::size_t(sourceRow % rows.taps) * outWidth * 4; }

    void emitReady()
    {
        while (emitted < outHeight && rows.first[emitted] + rows.count[emitted] <= received) {
            const int n = rows.count[emitted];
            for (int k = 0; k < n; ++k)
                window[k] = line(rows.first[emitted] + k);
            FilterColumn(window.data(), rows.weights.data() + std::size_t(emitted) * rows.taps, n, sums.data(),
                         out.data(), outWidth, alpha);
            sink(out.data(), emitted);
            ++emitted;
        }
    }
};

RowResampler::RowResampler(int inWidth, int inHeight, int outWidth, int outHeight, ResampleFilter filter,
                           bool alpha, Sink sink)
    : impl_(std::make_unique<Impl>())
{
    if (inWidth <= 0 || inHeight <= 0 || outWidth <= 0 || outHeight <= 0)
        throw std::invalid_argument("RowResampler: a size without area");
    Impl& m = *impl_;
    m.columns = ComputeWeights(inWidth, inWidth, outWidth, filter);
    m.rows = ComputeWeights(inHeight, inHeight, outHeight, filter);
    m.inWidth = inWidth;
    m.inHeight = inHeight;
    m.outWidth = outWidth;
    m.outHeight = outHeight;
    m.alpha = alpha;
    m.sink = std::move(sink);
    m.loaded.resize(std::size_t(inWidth) * 4);
    m.lines.resize(std::size_t(m.rows.taps) * outWidth * 4);
    m.sums.resize(std::size_t(outWidth) * 4);
    m.out.resize(std::size_t(outWidth) * 4);
    m.window.resize(m.rows.taps);
}

RowResampler::~RowResampler() = default;

void RowResampler::push(const std::uint8_t* rgbaRow)
{
    Impl& m = *impl_;
    if (m.received >= m.inHeight)
        throw std::logic_error("RowResampler: more rows than the picture has");
    LoadPixels(rgbaRow, m.inWidth, m.alpha, m.loaded.data());
    FilterRow(m.columns, m.loaded.data(), m.line(m.received), m.outWidth);
    ++m.received;
    m.emitReady();
}

int RowResampler::rowsOut() const { return impl_->emitted; }

namespace {

ImageBuffer ResampleSpan(const ImageBuffer& source, int newWidth, int newHeight, double spanX, double spanY)
{
    if (newWidth <= 0 || newHeight <= 0)
        return ImageBuffer();
    ImageBuffer target;
    target.filter = source.filter;
    AllocatePixels(target, newWidth, newHeight);
    if (source.empty())
        return target;      // nothing to sample from: transparent

    const AxisWeights columns = ComputeWeights(source.width, spanX, newWidth, source.filter);
    const AxisWeights rows = ComputeWeights(source.height, spanY, newHeight, source.filter);
    const Job job{&source, &target, &columns, &rows, source.hasTransparency()};
    const double work = double(newWidth) * newHeight * rows.taps + double(newWidth) * source.height * columns.taps;
    RunInBands(newHeight, work, [&](int begin, int end) { ResampleBand(job, begin, end); });
    return target;
}

} // namespace

ImageBuffer Resample(const ImageBuffer& source, int newWidth, int newHeight)
{
    if (newWidth > 0 && newHeight > 0 && newWidth == source.width && newHeight == source.height)
        return source;
    return ResampleSpan(source, newWidth, newHeight, source.width, source.height);
}

ImageBuffer ResampleForView(const ImageBuffer& source, int newWidth, int newHeight)
{
    const int factorX = newWidth > 0 ? std::max(1, int(source.width / (kViewFineReduction * newWidth))) : 1;
    const int factorY = newHeight > 0 ? std::max(1, int(source.height / (kViewFineReduction * newHeight))) : 1;
    if (factorX == 1 && factorY == 1)
        return Resample(source, newWidth, newHeight);
    const ImageBuffer reduced = ShrinkByBox(source, factorX, factorY);
    return ResampleSpan(reduced, newWidth, newHeight, double(source.width) / factorX, double(source.height) / factorY);
}

namespace {

// Sum of the pixels of `count` source rows from `first`, per byte: the column sums of one output
// row of a box shrink. Plain loops over bytes, so the compiler turns them into vector adds.
template <typename Sum>
void SumRows(const ImageBuffer& source, int first, int count, Sum* sums)
{
    const std::size_t n = std::size_t(source.width) * 4;
    const std::uint8_t* in = source.row(first);
    for (std::size_t i = 0; i < n; ++i)
        sums[i] = in[i];
    for (int k = 1; k < count; ++k) {
        in = source.row(first + k);
        for (std::size_t i = 0; i < n; ++i)
            sums[i] = Sum(sums[i] + in[i]);
    }
}

// One block with some transparency: colours weighted by alpha, as Resample weighs them.
void WeightedBlock(const ImageBuffer& source, int x0, int x1, int y0, int y1, std::uint32_t alphaSum, std::uint8_t* out)
{
    if (alphaSum == 0) {
        out[0] = out[1] = out[2] = out[3] = 0;
        return;
    }
    std::uint64_t colour[3] = {0, 0, 0};
    for (int y = y0; y < y1; ++y) {
        const std::uint8_t* p = source.row(y) + std::size_t(x0) * 4;
        for (int x = x0; x < x1; ++x, p += 4)
            for (int c = 0; c < 3; ++c)
                colour[c] += std::uint32_t(p[c]) * p[3];
    }
    const std::uint64_t count = std::uint64_t(x1 - x0) * std::uint64_t(y1 - y0);
    for (int c = 0; c < 3; ++c)
        out[c] = std::uint8_t((colour[c] * 2 + alphaSum) / (2 * std::uint64_t(alphaSum)));
    out[3] = std::uint8_t((alphaSum * 2 + count) / (2 * count));
}

#ifdef IMAGING_SSE2
// Halves a row of 16-bit column sums of `rows` source rows, two output pixels a step, for
// blocks of at most 16 pixels: (sum + n/2) * ceil(65536/n) / 65536 rounds exactly there. Stops
// before the first pair with a pixel that is not opaque, and returns how many pixels it made.
int HalveRowSse2(const std::uint16_t* sums, int pixels, int rows, std::uint8_t* out)
{
    const int count = 2 * rows;
    const __m128i half = _mm_set1_epi16(short(count / 2));
    const __m128i scale = _mm_set1_epi16(short((65536 + count - 1) / count));
    const __m128i opaque = _mm_set_epi16(short(255 * count), 0, 0, 0, short(255 * count), 0, 0, 0);
    const __m128i alphaLanes = _mm_set_epi16(-1, 0, 0, 0, -1, 0, 0, 0);
    int x = 0;
    for (; x + 2 <= pixels; x += 2) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(sums + std::size_t(x) * 8));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(sums + std::size_t(x) * 8 + 8));
        const __m128i total = _mm_unpacklo_epi64(_mm_add_epi16(a, _mm_srli_si128(a, 8)),
                                                 _mm_add_epi16(b, _mm_srli_si128(b, 8)));
        if (_mm_movemask_epi8(_mm_cmpeq_epi16(_mm_and_si128(total, alphaLanes), opaque)) != 0xFFFF)
            break;
        const __m128i mean = _mm_mulhi_epu16(_mm_add_epi16(total, half), scale);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(out + std::size_t(x) * 4), _mm_packus_epi16(mean, mean));
    }
    return x;
}
#endif

template <typename Sum>
void ShrinkBand(const ImageBuffer& source, ImageBuffer& target, int factorX, int factorY, int rowBegin, int rowEnd)
{
    std::vector<Sum> sums(std::size_t(source.width) * 4);
    for (int y = rowBegin; y < rowEnd; ++y) {
        const int y0 = y * factorY;
        const int y1 = std::min(y0 + factorY, source.height);
        SumRows(source, y0, y1 - y0, sums.data());
        std::uint8_t* out = target.row(y);
        // The blocks of a row hold at most two different pixel counts: the full blocks and the
        // one cut short by the right edge.
        float reciprocal[2] = {1.0f / float(factorX * (y1 - y0)), 0.0f};
        const int lastWidth = source.width - (target.width - 1) * factorX;
        reciprocal[1] = 1.0f / float(lastWidth * (y1 - y0));
        int x = 0;
#ifdef IMAGING_SSE2
        // Pairs of columns, the common case, go through vector code up to the first pixel that
        // is not opaque; the loop below does the rest.
        if constexpr (std::is_same_v<Sum, std::uint16_t>)
            if (factorX == 2 && y1 - y0 <= 8)
                x = HalveRowSse2(sums.data(), source.width / 2, y1 - y0, out);
#endif
        out += std::size_t(x) * 4;
        for (; x < target.width; ++x, out += 4) {
            const int x0 = x * factorX;
            const int x1 = std::min(x0 + factorX, source.width);
            std::uint32_t total[4] = {0, 0, 0, 0};
            for (const Sum* p = sums.data() + std::size_t(x0) * 4; p < sums.data() + std::size_t(x1) * 4; p += 4) {
                total[0] += p[0];
                total[1] += p[1];
                total[2] += p[2];
                total[3] += p[3];
            }
            const std::uint32_t count = std::uint32_t(x1 - x0) * std::uint32_t(y1 - y0);
            if (total[3] != 255 * count) {
                WeightedBlock(source, x0, x1, y0, y1, total[3], out);
                continue;
            }
            const float scale = reciprocal[x1 - x0 == factorX ? 0 : 1];
            out[0] = std::uint8_t(float(total[0]) * scale + 0.5f);
            out[1] = std::uint8_t(float(total[1]) * scale + 0.5f);
            out[2] = std::uint8_t(float(total[2]) * scale + 0.5f);
            out[3] = 255;
        }
    }
}

} // namespace

ImageBuffer ShrinkByBox(const ImageBuffer& source, int factorX, int factorY)
{
    factorX = std::max(factorX, 1);
    factorY = std::max(factorY, 1);
    if (source.empty())
        return ImageBuffer();
    if (factorX == 1 && factorY == 1)
        return source;
    ImageBuffer target;
    target.filter = source.filter;
    AllocatePixels(target, (source.width - 1) / factorX + 1, (source.height - 1) / factorY + 1);
    const double work = double(source.width) * source.height;
    // Column sums of up to 257 rows of bytes fit in 16 bits, which vectorise twice as wide.
    if (factorY <= 257)
        RunInBands(target.height, work, [&](int begin, int end) {
            ShrinkBand<std::uint16_t>(source, target, factorX, factorY, begin, end);
        });
    else
        RunInBands(target.height, work, [&](int begin, int end) {
            ShrinkBand<std::uint32_t>(source, target, factorX, factorY, begin, end);
        });
    return target;
}

} // namespace imaging
