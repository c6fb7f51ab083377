#pragma once
// The kernels behind Resample, exposed for tests and tools.

#include "ImageBuffer.h"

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

} // namespace imaging
