#pragma once
// The kernels behind Resample, exposed for tests and tools.

#include "ImageBuffer.h"

#include <cstdint>
#include <functional>
#include <memory>

namespace imaging {

// The kernel of a filter at distance x (in source pixels at scale 1), and the distance beyond
// which it is zero.
//   Box: 1 on [-0.5, 0.5).  Linear: the triangle 1 - |x| on (-1, 1).
//   Cosine: (1 + cos(pi x)) / 2 on (-1, 1).  HalfCosine: the mean of Linear and Cosine.
//   Bicubic: Keys' cubic with a = -0.5.  Mitchell: Mitchell-Netravali, B = C = 1/3.
//   Spline: the cubic B-spline (B = 1, C = 0).  LanczosN: sinc(x) sinc(x / N) on (-N, N).
//   BestQuality: Lanczos of radius 3.
double KernelValue(ResampleFilter filter, double x);
double KernelRadius(ResampleFilter filter);

// How many threads Resample may use; 0 (the default) means one per core.
void SetResampleThreads(unsigned threads);

// Resample for a picture that arrives a row at a time, top-down, and is never whole in memory:
// each row of the result goes to the sink as soon as the source rows it needs are in, and is
// exactly the row Resample gives for the same pixels with the same filter. `alpha` says whether
// the picture has transparency, which Resample decides from the whole picture. Memory: a few
// dozen rows of the result's width.
class RowResampler {
public:
    // Row y of the result, outWidth RGBA pixels.
    using Sink = std::function<void(const std::uint8_t* rgba, int y)>;
    RowResampler(int inWidth, int inHeight, int outWidth, int outHeight, ResampleFilter filter, bool alpha,
                 Sink sink);
    ~RowResampler();
    RowResampler(const RowResampler&) = delete;
    RowResampler& operator=(const RowResampler&) = delete;

    // The next source row: inWidth RGBA pixels.
    void push(const std::uint8_t* rgba);
    // Rows handed to the sink so far; all of them once every source row is in.
    int rowsOut() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace imaging
