#include "qorx/Dnn.h"

#include "qorx/LargeMemory.h"

#include <oneapi/dnnl/dnnl.hpp>
#include <omp.h>

#include <atomic>
#include <chrono>
#include <algorithm>
#include <cstdint>
#include <map>
#include <mutex>
#include <new>
#include <stdexcept>
#include <tuple>
#include <vector>
#include <unordered_map>

namespace qorx {

namespace {

using dnnl::memory;
using tag = dnnl::memory::format_tag;

dnnl::engine& CpuEngine()
{
    static dnnl::engine e(dnnl::engine::kind::cpu, 0);
    return e;
}

// One stream per thread: tiles may run side by side, each on its own thread.
dnnl::stream& CpuStream()
{
    thread_local dnnl::stream s(CpuEngine());
    return s;
}

// Blocks of 16, 8 and 1 channels, and the channel count itself: channels last.
memory::desc DescOf(int c, int h, int w, int block, memory::data_type type = memory::data_type::f32)
{
    const tag t = block == 16 ? tag::nChw16c : block == 8 ? tag::nChw8c : block == 1 ? tag::nchw : tag::nhwc;
    return memory::desc({1, c, h, w}, type, t);
}

// Which of our layouts a library descriptor is, or 0 when it is none of them. Channels last is
// one of them for int8 primitives, whose kernels run in it.
int BlockOf(const memory::desc& d, bool channelsLast = false)
{
    const auto dims = d.dims();
    if (dims.size() != 4 || dims[0] != 1)
        return 0;
    for (int b : {16, 8, 1, channelsLast ? int(dims[1]) : 1})
        if (d == DescOf(int(dims[1]), int(dims[2]), int(dims[3]), b, d.data_type()))
            return b;
    return 0;
}

std::atomic<bool> g_bf16{false};
std::atomic<bool> g_int8{false};

bool IsReference(const std::string& impl) { return impl.rfind("ref", 0) == 0; }

// The time during which at least one thread was making a primitive. Tiles that run side by side
// make theirs at the same time, and adding up each thread's time counted more than passed: a
// tiny picture's network came out at less than nothing.
struct PrimitiveAccount {
    std::mutex mutex;
    int making = 0;
    std::chrono::steady_clock::time_point since;
    std::chrono::nanoseconds total{0};
};
PrimitiveAccount g_primitives;

class PrimitiveClock {
public:
    PrimitiveClock()
    {
        std::lock_guard lock(g_primitives.mutex);
        if (g_primitives.making++ == 0)
            g_primitives.since = std::chrono::steady_clock::now();
    }
    ~PrimitiveClock()
    {
        std::lock_guard lock(g_primitives.mutex);
        if (--g_primitives.making == 0)
            g_primitives.total += std::chrono::steady_clock::now() - g_primitives.since;
    }
    PrimitiveClock(const PrimitiveClock&) = delete;
    PrimitiveClock& operator=(const PrimitiveClock&) = delete;
};

// Rearranging a few hundred kilobytes of weights is over before a second thread would be
// awake; on a busy machine the wait for it costs milliseconds.
class OneThread {
public:
    OneThread() : saved_(omp_get_max_threads()) { omp_set_num_threads(1); }
    ~OneThread() { omp_set_num_threads(saved_); }

private:
    int saved_;
};

// A thread's own working memory for the primitives it runs, kept from run to run: grown when a
// primitive needs more, through AllocateLarge, whose large buffers come in 2 MiB pages brought in
// at once, where a vector's were a page fault each on their first use.
class ThreadBuffer {
public:
    ThreadBuffer() = default;
    ThreadBuffer(const ThreadBuffer&) = delete;
    ThreadBuffer& operator=(const ThreadBuffer&) = delete;
    ~ThreadBuffer() { FreeLarge(data_); }

    // At least `bytes`, 64-byte aligned.
    void* get(std::size_t bytes)
    {
        if (bytes > size_) {
            FreeLarge(data_);
            data_ = nullptr;
            size_ = 0;
            data_ = AllocateLarge(bytes);
            if (!data_)
                throw std::bad_alloc();
            size_ = bytes;
        }
        return data_;
    }

private:
    void* data_ = nullptr;
    std::size_t size_ = 0;
};

} // namespace

struct PackedWeights::Impl {
    std::vector<float> weights;
    std::vector<float> bias;
    memory biasMemory;
    std::vector<memory> layouts;
    Int8Scales int8;
    // The bias in units of the 32-bit sums, which the int8 kernels add before scaling them back.
    std::vector<float> int8Bias;
    memory int8BiasMemory;
};

PackedWeights::PackedWeights(std::vector<float> weights, std::vector<float> bias, Int8Scales int8)
    : impl_(std::make_unique<Impl>())
{
    impl_->weights = std::move(weights);
    impl_->bias = std::move(bias);
    impl_->int8 = std::move(int8);
    if (impl_->int8.input > 0 && !impl_->bias.empty())
        for (std::size_t o = 0; o < impl_->bias.size() && o < impl_->int8.weights.size(); ++o)
            impl_->int8Bias.push_back(impl_->bias[o] / (impl_->int8.input * impl_->int8.weights[o]));
}

PackedWeights::~PackedWeights() = default;


struct ConvPrimitive::Impl {
    ConvGeometry g;
    bool transposed = false;
    int inH = 0, inW = 0, outH = 0, outW = 0;
    int srcBlock = 1, dstBlock = 1;
    dnnl::primitive prim;
    memory weights;
    memory bias;
    memory::desc src;
    memory::desc dst;
    memory::desc scratch;
    memory::desc given;           // the source tensor as it comes, when `src` differs from it
    dnnl::primitive convertSource; // from `given` into `src` (bfloat16 rounded, or widened)
    bool srcBf16 = false, dstBf16 = false;
    bool srcS8 = false;
    float srcScale = 1.f; // of the source tensor as it comes, when in bytes
    float dstS8Scale = 0;
    bool int8 = false;
    bool hasBias = false;
    std::string impl;
};

ConvPrimitive::ConvPrimitive(const ConvGeometry& g, bool transposed, PackedWeights& packed, const Activation& act,
                             int inH, int inW, int inBlock, SourceFormat in, bool outBf16, float outS8Scale)
    : impl_(std::make_unique<Impl>())
{
    const PrimitiveClock clock;
    Impl& m = *impl_;
    PackedWeights::Impl& pw = *packed.impl_;
    if (pw.weights.size() != std::size_t(g.outC) * std::size_t(g.inC) * std::size_t(g.kh) * std::size_t(g.kw)
        || (!pw.bias.empty() && pw.bias.size() != std::size_t(g.outC))
        || (pw.int8.input > 0 && pw.int8.weights.size() != std::size_t(g.outC)))
        throw std::logic_error("convolution weights of the wrong size");
    m.g = g;
    m.transposed = transposed;
    m.inH = inH;
    m.inW = inW;
    const int extH = (g.kh - 1) * g.dh + 1;
    const int extW = (g.kw - 1) * g.dw + 1;
    if (transposed) {
        m.outH = (inH - 1) * g.sh + extH - g.padT - g.padB;
        m.outW = (inW - 1) * g.sw + extW - g.padL - g.padR;
    } else {
        m.outH = (inH + g.padT + g.padB - extH) / g.sh + 1;
        m.outW = (inW + g.padL + g.padR - extW) / g.sw + 1;
        if (inH + g.padT + g.padB < extH || inW + g.padL + g.padR < extW)
            m.outH = m.outW = 0;
    }
    if (m.outH <= 0 || m.outW <= 0)
        throw std::runtime_error("the input (" + std::to_string(inW) + " x " + std::to_string(inH)
                                 + ") is smaller than the kernel");

    const memory::dims strides{g.sh, g.sw};
    const memory::dims dilates{g.dh - 1, g.dw - 1};
    const memory::dims padL{g.padT, g.padL};
    const memory::dims padR{g.padB, g.padR};
    // In bfloat16 the source and the weights are rounded to it; the sums and the bias stay in
    // FP32, and so does the result unless the next layer takes bfloat16.
    const auto f32 = memory::data_type::f32;
    memory::data_type type = f32;
    memory::data_type outType = f32;
    memory::desc wAny({g.outC, g.inC, g.kh, g.kw}, type, tag::any);
    const memory::desc bDesc({g.outC}, memory::data_type::f32, tag::x);
    m.hasBias = !pw.bias.empty();

    dnnl::post_ops ops;
    switch (act.kind) {
    case Activation::None:
        break;
    case Activation::ReLU:
        ops.append_eltwise(1.f, dnnl::algorithm::eltwise_relu, 0.f, 0.f);
        break;
    case Activation::LeakyReLU:
        ops.append_eltwise(1.f, dnnl::algorithm::eltwise_relu, act.a, 0.f);
        break;
    case Activation::Clip:
        ops.append_eltwise(1.f, dnnl::algorithm::eltwise_clip, act.a, act.b);
        break;
    case Activation::Sigmoid:
        ops.append_eltwise(1.f, dnnl::algorithm::eltwise_logistic, 0.f, 0.f);
        break;
    }
    dnnl::primitive_attr attr;
    attr.set_post_ops(ops);
    // In int8 each output channel's sums are scaled back by the input's and its weights' scales
    // (and into the next layer's bytes where it writes them).
    const bool int8 = g_int8 && !transposed && pw.int8.input > 0;
    std::vector<float> outputScales;
    auto setInt8Scales = [&](float dstScale) {
        outputScales.assign(std::size_t(g.outC), 0.f);
        for (std::size_t o = 0; o < outputScales.size(); ++o)
            outputScales[o] = pw.int8.input * pw.int8.weights[o] / dstScale;
        attr.set_output_scales(1 << 1, outputScales);
    };
    // Our own scratch memory per thread: the library's shared one would be used by two tiles
    // running the same primitive at once.
    attr.set_scratchpad_mode(dnnl::scratchpad_mode::user);

    // Only descriptions while choosing: making a primitive generates its kernel, and the
    // candidates turned down cost a fresh process milliseconds each.
    auto makePd = [&](const memory::desc& src, const memory::desc& dst) {
        if (transposed) {
            auto d = m.hasBias
                ? dnnl::deconvolution_forward::desc(dnnl::prop_kind::forward_inference,
                                                    dnnl::algorithm::deconvolution_direct, src, wAny, bDesc, dst,
                                                    strides, dilates, padL, padR)
                : dnnl::deconvolution_forward::desc(dnnl::prop_kind::forward_inference,
                                                    dnnl::algorithm::deconvolution_direct, src, wAny, dst, strides,
                                                    dilates, padL, padR);
            auto pd = dnnl::deconvolution_forward::primitive_desc(d, attr, CpuEngine());
            return std::make_tuple(pd.src_desc(), pd.dst_desc(), pd.weights_desc(), std::string(pd.impl_info_str()),
                                   dnnl::primitive_desc(pd), pd.scratchpad_desc());
        }
        auto d = m.hasBias
            ? dnnl::convolution_forward::desc(dnnl::prop_kind::forward_inference, dnnl::algorithm::convolution_auto,
                                              src, wAny, bDesc, dst, strides, dilates, padL, padR)
            : dnnl::convolution_forward::desc(dnnl::prop_kind::forward_inference, dnnl::algorithm::convolution_auto,
                                              src, wAny, dst, strides, dilates, padL, padR);
        auto pd = dnnl::convolution_forward::primitive_desc(d, attr, CpuEngine());
        return std::make_tuple(pd.src_desc(), pd.dst_desc(), pd.weights_desc(), std::string(pd.impl_info_str()),
                               dnnl::primitive_desc(pd), pd.scratchpad_desc());
    };

    // The library may choose a layout we do not keep tensors in; then we pin one of ours,
    // preferring the tensor's own and any that has a real (not reference) kernel.
    auto choose = [&] {
        const memory::desc srcAny({1, g.inC, inH, inW}, type, tag::any);
        const memory::desc dstAny({1, g.outC, m.outH, m.outW}, outType, tag::any);
        auto chosen = makePd(srcAny, dstAny);
        auto& [s, d, w, info, pd, scratch] = chosen;
        const bool last = type == memory::data_type::s8;
        if (BlockOf(s, last) == 0 || BlockOf(d, last) == 0 || (last && IsReference(info))) {
            bool found = false;
            for (int sb : {inBlock, 16, 8, 1, last ? g.inC : 1}) {
                for (int db : {NativeBlock(), 8, 16, 1, last ? g.outC : 1}) {
                    try {
                        auto candidate = makePd(DescOf(g.inC, inH, inW, sb, type),
                                                DescOf(g.outC, m.outH, m.outW, db, outType));
                        const bool reference = IsReference(std::get<3>(candidate));
                        if (!found || !reference) {
                            chosen = candidate;
                            found = true;
                        }
                        if (!reference)
                            break;
                    } catch (const dnnl::error&) {
                    }
                }
                if (found && !IsReference(info))
                    break;
            }
            if (!found)
                throw std::runtime_error("no convolution kernel for this layer");
        }
        return chosen;
    };

    try {
        decltype(choose()) chosen;
        bool bf16 = false, s8 = false;
        if (int8) {
            // A layer without a real int8 kernel stays in FP32; one whose kernel cannot write
            // bytes writes FP32.
            type = memory::data_type::s8;
            wAny = memory::desc({g.outC, g.inC, g.kh, g.kw}, type, tag::any);
            for (const auto out : outS8Scale > 0 ? std::vector{type, f32} : std::vector{f32}) {
                outType = out;
                try {
                    setInt8Scales(out == type ? outS8Scale : 1.f);
                    chosen = choose();
                    s8 = !IsReference(std::get<3>(chosen));
                } catch (const std::runtime_error&) {
                } catch (const dnnl::error&) {
                }
                if (s8)
                    break;
            }
            if (!s8) {
                type = outType = f32;
                wAny = memory::desc({g.outC, g.inC, g.kh, g.kw}, type, tag::any);
                attr.set_output_scales(0, {1.f});
            }
        } else if (g_bf16) {
            // A layer without a real bfloat16 kernel stays in FP32; one whose kernel cannot
            // write bfloat16 writes FP32.
            type = memory::data_type::bf16;
            wAny = memory::desc({g.outC, g.inC, g.kh, g.kw}, type, tag::any);
            for (const auto out : outBf16 ? std::vector{type, f32} : std::vector{f32}) {
                outType = out;
                try {
                    chosen = choose();
                    bf16 = !IsReference(std::get<3>(chosen));
                } catch (const std::runtime_error&) {
                } catch (const dnnl::error&) {
                }
                if (bf16)
                    break;
            }
            if (!bf16) {
                type = outType = f32;
                wAny = memory::desc({g.outC, g.inC, g.kh, g.kw}, type, tag::any);
            }
        }
        if (!bf16 && !s8)
            chosen = choose();
        auto& [s, d, w, info, pd, scratch] = chosen;
        m.int8 = s8;
        m.srcBlock = BlockOf(s, s8);
        m.dstBlock = BlockOf(d, s8);
        m.srcBf16 = in.bf16;
        m.srcS8 = in.s8;
        m.srcScale = in.s8 ? in.scale : 1.f;
        m.dstBf16 = d.data_type() == memory::data_type::bf16;
        m.dstS8Scale = d.data_type() == memory::data_type::s8 ? outS8Scale : 0.f;
        const memory::desc given = DescOf(g.inC, inH, inW, m.srcBlock,
                                          in.s8 ? memory::data_type::s8 : in.bf16 ? memory::data_type::bf16 : f32);
        // From the tensor's values to the primitive's: rounded to bfloat16 or to bytes of the
        // layer's input scale, or widened.
        const float factor = m.srcScale / (s8 ? pw.int8.input : 1.f);
        if (given != s || factor != 1.f) {
            m.given = given;
            dnnl::primitive_attr convert;
            if (factor != 1.f)
                convert.set_output_scales(0, {factor});
            m.convertSource = dnnl::reorder(dnnl::reorder::primitive_desc(CpuEngine(), given, CpuEngine(), s, convert));
        }
        m.impl = info;
        m.scratch = scratch;
        m.prim = dnnl::primitive(pd);
        m.src = s;
        m.dst = d;

        // Weights in the layout this primitive wants: made by the first primitive that asks.
        auto layout = std::find_if(pw.layouts.begin(), pw.layouts.end(),
                                   [&](const memory& mem) { return mem.get_desc() == w; });
        if (layout == pw.layouts.end()) {
            const OneThread oneThread;
            memory user({{g.outC, g.inC, g.kh, g.kw}, memory::data_type::f32, tag::oihw}, CpuEngine(),
                        pw.weights.data());
            memory packedLayout(w, CpuEngine());
            dnnl::primitive_attr quantise;
            if (s8) {
                std::vector<float> inverse;
                for (float scale : pw.int8.weights)
                    inverse.push_back(1.f / scale);
                quantise.set_output_scales(1 << 0, inverse);
            }
            dnnl::reorder(dnnl::reorder::primitive_desc(CpuEngine(), user.get_desc(), CpuEngine(), w, quantise))
                .execute(CpuStream(), user, packedLayout);
            CpuStream().wait();
            pw.layouts.push_back(packedLayout);
            layout = pw.layouts.end() - 1;
        }
        m.weights = *layout;
        if (m.hasBias && s8) {
            if (!pw.int8BiasMemory)
                pw.int8BiasMemory = memory(bDesc, CpuEngine(), pw.int8Bias.data());
            m.bias = pw.int8BiasMemory;
        } else if (m.hasBias) {
            if (!pw.biasMemory)
                pw.biasMemory = memory(bDesc, CpuEngine(), pw.bias.data());
            m.bias = pw.biasMemory;
        }
    } catch (const dnnl::error& e) {
        throw std::runtime_error(std::string("the convolution library refused a layer: ") + e.what());
    }
}

ConvPrimitive::~ConvPrimitive() = default;

int ConvPrimitive::outH() const { return impl_->outH; }
int ConvPrimitive::outW() const { return impl_->outW; }
int ConvPrimitive::srcBlock() const { return impl_->srcBlock; }
int ConvPrimitive::dstBlock() const { return impl_->dstBlock; }
bool ConvPrimitive::dstBf16() const { return impl_->dstBf16; }
float ConvPrimitive::dstS8Scale() const { return impl_->dstS8Scale; }
bool ConvPrimitive::runsInt8() const { return impl_->int8; }
std::string ConvPrimitive::implementation() const { return impl_->impl; }

double ConvPrimitive::macs() const
{
    const auto& g = impl_->g;
    const double perPixel = double(g.inC) * g.outC * g.kh * g.kw;
    return impl_->transposed ? perPixel * impl_->inH * impl_->inW : perPixel * impl_->outH * impl_->outW;
}

void ConvPrimitive::run(const Tensor& src, Tensor& dst)
{
    Impl& m = *impl_;
    if (src.block != m.srcBlock || dst.block != m.dstBlock || src.h != m.inH || src.w != m.inW
        || dst.h != m.outH || dst.w != m.outW || src.bf16 != m.srcBf16 || dst.bf16 != m.dstBf16
        || src.s8 != m.srcS8 || (src.s8 && src.scale != m.srcScale) || dst.s8 != (m.dstS8Scale > 0)
        || (dst.s8 && dst.scale != m.dstS8Scale))
        throw std::logic_error("convolution run with tensors of the wrong shape, layout or number format");
    try {
        // Memory objects of our own per run, so that several threads may run one primitive.
        memory source(m.src, CpuEngine(), src.raw());
        if (m.convertSource) {
            thread_local ThreadBuffer converted;
            source = memory(m.src, CpuEngine(), converted.get(m.src.get_size()));
            memory original(m.given, CpuEngine(), src.raw());
            m.convertSource.execute(CpuStream(), {{DNNL_ARG_FROM, original}, {DNNL_ARG_TO, source}});
        }
        std::unordered_map<int, memory> args{{DNNL_ARG_SRC, source},
                                             {DNNL_ARG_WEIGHTS, m.weights},
                                             {DNNL_ARG_DST, memory(m.dst, CpuEngine(), dst.raw())}};
        if (m.hasBias)
            args.emplace(DNNL_ARG_BIAS, m.bias);
        const std::size_t scratchBytes = m.scratch.get_size();
        if (scratchBytes > 0) {
            thread_local ThreadBuffer scratch;
            args.emplace(DNNL_ARG_SCRATCHPAD, memory(m.scratch, CpuEngine(), scratch.get(scratchBytes)));
        }
        m.prim.execute(CpuStream(), args);
        CpuStream().wait();
    } catch (const dnnl::error& e) {
        throw std::runtime_error(std::string("convolution failed to run: ") + e.what());
    }
}

// How many primitives a layer keeps. A tiling has at most four tile sizes along each axis when the
// tile is at least as large as the margin of context around it: the first tile (no context
// before it), the inner ones, at most one whose context the far edge cuts short, and the last.
// A layer meets each size in one layout, so 4 x 4 keeps every primitive a picture needs. Tiles
// smaller than their margin, and a list of pictures of other sizes, bring more sizes: then the
// primitive used least recently makes room, and the memory held stays bounded.
constexpr std::size_t kPrimitivesKept = 16;

struct ConvKernels::Impl {
    Impl(std::vector<float> weights, std::vector<float> bias, Int8Scales int8)
        : packed(std::move(weights), std::move(bias), std::move(int8))
    {
    }

    struct Kept {
        std::shared_ptr<ConvPrimitive> primitive;
        unsigned long long lastUse = 0;
    };
    PackedWeights packed;
    Activation act;
    bool transposed = false;
    std::mutex lock;
    // By input height, width, block and number format (bfloat16; bytes of a scale), the result's
    // (bfloat16; bytes of a scale), and whether bfloat16 and int8 were on when it was made.
    std::map<std::tuple<int, int, int, bool, float, bool, float, bool, bool>, Kept> primitives;
    unsigned long long uses = 0;
};

ConvKernels::ConvKernels(std::vector<float> weights, std::vector<float> bias, const Activation& act, bool transposed,
                         Int8Scales int8)
    : impl_(std::make_unique<Impl>(std::move(weights), std::move(bias), std::move(int8)))
{
    impl_->act = act;
    impl_->transposed = transposed;
}

ConvKernels::~ConvKernels() = default;

std::shared_ptr<ConvPrimitive> ConvKernels::forInput(const ConvGeometry& g, int inH, int inW, int inBlock,
                                                    SourceFormat in, bool outBf16, float outS8Scale)
{
    Impl& m = *impl_;
    const std::lock_guard guard(m.lock);
    const auto key = std::make_tuple(inH, inW, inBlock, in.bf16, in.s8 ? in.scale : 0.f, outBf16, outS8Scale,
                                     g_bf16.load(), g_int8.load());
    auto it = m.primitives.find(key);
    if (it == m.primitives.end()) {
        if (m.primitives.size() >= kPrimitivesKept)
            m.primitives.erase(std::min_element(m.primitives.begin(), m.primitives.end(), [](auto& a, auto& b) {
                return a.second.lastUse < b.second.lastUse;
            }));
        auto made = std::make_shared<ConvPrimitive>(g, m.transposed, m.packed, m.act, inH, inW, inBlock, in, outBf16,
                                                    outS8Scale);
        it = m.primitives.emplace(key, Impl::Kept{std::move(made), 0}).first;
    }
    it->second.lastUse = ++m.uses;
    return it->second.primitive;
}

void SetThreadCount(int threads)
{
    if (threads > 0)
        omp_set_num_threads(threads);
}

int ThreadCount() { return omp_get_max_threads(); }

bool Bf16Native()
{
    // The library's own reading of the processor (and of DNNL_MAX_CPU_ISA): AVX-512 BF16 or AMX.
    const auto isa = unsigned(dnnl::get_effective_cpu_isa());
    const auto bf16 = unsigned(dnnl::cpu_isa::avx512_core_bf16);
    return (isa & bf16) == bf16;
}

void SetBf16(bool on) { g_bf16 = on; }
bool Bf16() { return g_bf16; }

void SetInt8(bool on) { g_int8 = on; }
bool Int8() { return g_int8; }

bool Int8Native()
{
    const auto isa = unsigned(dnnl::get_effective_cpu_isa());
    const auto avx2 = unsigned(dnnl::cpu_isa::avx2);
    return (isa & avx2) == avx2;
}

bool Int8Vnni()
{
    const auto isa = unsigned(dnnl::get_effective_cpu_isa());
    const auto vnni = unsigned(dnnl::cpu_isa::avx512_core_vnni);
    return (isa & vnni) == vnni;
}

double PrimitiveSeconds()
{
    std::lock_guard lock(g_primitives.mutex);
    auto total = g_primitives.total;
    if (g_primitives.making > 0)
        total += std::chrono::steady_clock::now() - g_primitives.since;
    return std::chrono::duration<double>(total).count();
}

void WarmUp(bool bf16)
{
    // Not through ConvPrimitive: nothing here is the network's, and its clock would count this
    // time, spent beside the loading, as the network's primitives.
    try {
        const int block = NativeBlock();
        std::vector<memory::data_type> types{memory::data_type::f32};
        if (bf16)
            types.push_back(memory::data_type::bf16);
        for (const auto type : types) {
            const memory::desc x = DescOf(16, 8, 8, block, type);
            const memory::desc w({16, 16, 3, 3}, type, tag::any);
            const memory::desc b({16}, memory::data_type::f32, tag::x);
            dnnl::post_ops ops;
            ops.append_eltwise(1.f, dnnl::algorithm::eltwise_relu, 0.1f, 0.f);
            dnnl::primitive_attr attr;
            attr.set_post_ops(ops);
            attr.set_scratchpad_mode(dnnl::scratchpad_mode::user);
            dnnl::convolution_forward::desc d(dnnl::prop_kind::forward_inference, dnnl::algorithm::convolution_auto,
                                             x, w, b, x, {1, 1}, {1, 1}, {1, 1});
            const dnnl::convolution_forward::primitive_desc pd(d, attr, CpuEngine());
            const dnnl::primitive made(pd);
            const memory::desc plain({16, 16, 3, 3}, memory::data_type::f32, tag::oihw);
            const dnnl::reorder weights(dnnl::reorder::primitive_desc(CpuEngine(), plain, CpuEngine(), pd.weights_desc()));
        }
    } catch (const dnnl::error&) {
        // A processor without these kernels: the network finds its own way, and says why.
    }
}

int NativeBlock()
{
    // 16 when the library has a real kernel for 16-channel blocks (AVX-512), else 8.
    static const int block = [] {
        try {
            const memory::desc x = DescOf(64, 32, 32, 16);
            const memory::desc w({64, 64, 3, 3}, memory::data_type::f32, tag::any);
            dnnl::convolution_forward::desc d(dnnl::prop_kind::forward_inference, dnnl::algorithm::convolution_direct,
                                             x, w, x, {1, 1}, {1, 1}, {1, 1});
            dnnl::convolution_forward::primitive_desc pd(d, CpuEngine());
            const std::string impl = pd.impl_info_str();
            return impl.find("avx512") != std::string::npos ? 16 : 8;
        } catch (const dnnl::error&) {
            return 8;
        }
    }();
    return block;
}

} // namespace qorx
