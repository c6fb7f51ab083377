#pragma once
// The convolution library behind a small interface of our own: only Dnn.cpp sees it.

#include "qorx/Tensor.h"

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

// How a convolution runs in int8, from its model file: its input rounded to multiples of `input`
// (a byte b stands for b x input), and each output channel's weights to multiples of its own
// scale. A layer without them (input 0) stays in FP32 when the others run in int8.
struct Int8Scales {
    float input = 0;
    std::vector<float> weights; // one per output channel
};

// The number format of a tensor a convolution reads: float32, bfloat16, or signed bytes that
// stand for multiples of `scale`.
struct SourceFormat {
    bool bf16 = false;
    bool s8 = false;
    float scale = 1.f;
};

// A layer's weights and bias, and their copies in the layouts the library asks for: each layout
// is made once and shared by the primitives of every input size. Used under its ConvKernels' lock.
class PackedWeights {
public:
    // Weights [out][in][kh][kw]; bias empty or one per output channel.
    PackedWeights(std::vector<float> weights, std::vector<float> bias, Int8Scales int8 = {});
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
    // `in`: the number format the source tensors come in. `outBf16`: the result may be written in
    // bfloat16 (the layers reading it take that), which it is where the primitive runs in it;
    // `outS8Scale` above 0: likewise in signed bytes of that scale, where it runs in int8.
    ConvPrimitive(const ConvGeometry& g, bool transposed, PackedWeights& weights, const Activation& act, int inH,
                  int inW, int inBlock, SourceFormat in = {}, bool outBf16 = false, float outS8Scale = 0);
    ~ConvPrimitive();
    ConvPrimitive(const ConvPrimitive&) = delete;
    ConvPrimitive& operator=(const ConvPrimitive&) = delete;

    int outH() const;
    int outW() const;
    int srcBlock() const; // the layout `run` wants its source in
    int dstBlock() const; // the layout `run` writes
    bool dstBf16() const; // and whether it writes bfloat16
    float dstS8Scale() const; // or signed bytes of this scale (0: it does not)
    bool runsInt8() const;
    void run(const Tensor& src, Tensor& dst);
    // Multiply-adds of one run, for the benchmark.
    double macs() const;
    std::string implementation() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// The kernels of one convolution layer: its weights, and a primitive for each input size and
// layout the layer meets, made when first asked for. Tiles may run on several threads at once,
// hence the lock inside and the shared ownership: a primitive in use outlives its eviction.
class ConvKernels {
public:
    // As for PackedWeights; `act` is applied to every result.
    ConvKernels(std::vector<float> weights, std::vector<float> bias, const Activation& act, bool transposed,
                Int8Scales int8 = {});
    ~ConvKernels();
    ConvKernels(const ConvKernels&) = delete;
    ConvKernels& operator=(const ConvKernels&) = delete;

    // The primitive for an input of inH x inW in channel blocks of inBlock; `g` holds the padding
    // resolved for that size. `in`, `outBf16` and `outS8Scale` as for ConvPrimitive.
    std::shared_ptr<ConvPrimitive> forInput(const ConvGeometry& g, int inH, int inW, int inBlock, SourceFormat in = {},
                                            bool outBf16 = false, float outS8Scale = 0);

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
// Convolutions made from now on multiply in bfloat16 and sum in FP32, where the library has a
// real kernel for the layer; the others stay in FP32. Their results stay in bfloat16 where the
// next layer is such a convolution too.
void SetBf16(bool on);
bool Bf16();

// Convolutions made from now on that have int8 scales multiply signed bytes (u8 x s8 in the
// library's kernels, VNNI where the processor has it) and sum in 32 bits, where the library has a
// real kernel for the layer; the others stay in FP32. Their results stay in bytes where the next
// layer is such a convolution too.
void SetInt8(bool on);
bool Int8();
// True when the library has real int8 convolution kernels for this processor (AVX2 or better).
bool Int8Native();
// True when they multiply bytes in one instruction (AVX-512 VNNI), where int8 pays most.
bool Int8Vnni();

// Brings the convolution library's code in and through its first use, by making a small
// convolution (and its weights' reorder) in FP32 and, with `bf16`, in bfloat16: a fresh process's
// first primitive took 1 to 6 ms more than the next ones. Run on a thread of its own while the
// model loads, so that the network's first pass finds the library ready. Safe to call at any time.
void WarmUp(bool bf16);

// Seconds this process has spent making primitives (kernels generated, layouts chosen, weights
// rearranged), over all threads.
double PrimitiveSeconds();

} // namespace qorx
