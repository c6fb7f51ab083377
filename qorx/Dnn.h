#pragma once
// The convolution library behind a small interface of our own: only Dnn.cpp sees it.

#include "Tensor.h"

#include <memory>
#include <string>
#include <vector>

namespace qorx {

struct Activation {
    enum Kind { None, ReLU, LeakyReLU, Clip, Sigmoid };
    Kind kind = None;
    float a = 0; // LeakyReLU: slope; Clip: minimum
    float b = 0; // Clip: maximum
};

// Padding already resolved for one input size.
struct ConvGeometry {
    int inC = 0, outC = 0;
    int kh = 1, kw = 1;
    int sh = 1, sw = 1;
    int dh = 1, dw = 1; // dilation, 1 = dense
    int padT = 0, padL = 0, padB = 0, padR = 0;
};

// A layer's weights and bias, and their copies in the layouts the library asks for: each layout
// is made once and shared by the primitives of every input size. Used under its layer's lock.
class PackedWeights {
public:
    // Weights [out][in][kh][kw]; bias empty or one per output channel.
    PackedWeights(std::vector<float> weights, std::vector<float> bias);
    ~PackedWeights();
    PackedWeights(const PackedWeights&) = delete;
    PackedWeights& operator=(const PackedWeights&) = delete;

private:
    friend class ConvPrimitive;
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// One convolution (or, when `transposed`, a deconvolution: each input pixel scattered through
// the kernel, no flip, no cropping) for one input size. Weights are [out][in][kh][kw].
class ConvPrimitive {
public:
    ConvPrimitive(const ConvGeometry& g, bool transposed, PackedWeights& weights, const Activation& act,
                  bool accumulate, int inH, int inW, int inBlock);
    ~ConvPrimitive();
    ConvPrimitive(const ConvPrimitive&) = delete;
    ConvPrimitive& operator=(const ConvPrimitive&) = delete;

    int outH() const;
    int outW() const;
    int srcBlock() const; // the layout `run` wants its source in
    int dstBlock() const; // the layout `run` writes
    // With `accumulate`, dst holds values the result is added to (after the activation).
    void run(const Tensor& src, Tensor& dst);
    // Multiply-adds of one run, for the benchmark.
    double macs() const;
    std::string implementation() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

void SetThreadCount(int threads);
int ThreadCount();
// The channel block the library runs fastest in on this processor (16 with AVX-512, else 8).
int NativeBlock();

// True when the processor multiplies bfloat16 natively (AVX-512 BF16 or AMX).
bool Bf16Native();
// Convolutions made from now on round their source and weights to bfloat16 and sum in FP32,
// where the library has a real kernel for the layer; the others stay in FP32.
void SetBf16(bool on);
bool Bf16();

// Seconds this process has spent making primitives (kernels generated, layouts chosen, weights
// rearranged), over all threads.
double PrimitiveSeconds();

} // namespace qorx
