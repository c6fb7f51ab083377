/*
 * Builds the layers of a neural network from their type names and runs them on tensors stored in
 * channel blocks. CreateLayer makes an empty layer; loadParams must then run before loadWeights,
 * whose sizes come from the parameters, and both before forward. outputShapes holds the shape
 * checks, and forward relies on them having passed. Each forward takes its inputs as shared
 * handles, writes over an input when nobody else holds it, and otherwise draws a new tensor from
 * the context's pool. The functions at the end let a caller fold an activation or a sum into a
 * convolution before it runs.
 */
#include "Layer.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <mutex>
#include <stdexcept>
#include <tuple>

namespace qorx {

namespace {

std::runtime_error ShapeError(const Layer& l, const std::string& reason)
{
    return std::runtime_error("line " + std::to_string(l.line) + ": layer \"" + l.name + "\" (" + l.type + "): " + reason);
}

// Sizes are ints; anything a model's parameters can make of them is worked out in 64 bits and
// must come back into range, so that no product or sum wraps round (to 0, a divisor below).
constexpr long long kLargestSize = std::numeric_limits<int>::max();

// Narrows a 64-bit result to int or throws ModelError. This one serves the parameter checks, which
// have no layer at hand to name; ShapeSize below does the same for shapes, with the layer in its
// message.
int CheckedSize(long long value, const char* what)
{
    if (value > kLargestSize || value < -kLargestSize)
        throw ModelError(std::string(what) + " is too large");
    return int(value);
}

// Multiplies from left to right and saturates: as soon as a step overflows, the largest long long
// comes back, which any later comparison with kLargestSize rejects. Two int factors can't overflow
// 64 bits, so callers may add small terms to a product of two; a product of three, such as
// num_output x kw x kh, can saturate and is compared as it is.
long long Product(std::initializer_list<long long> factors)
{
    long long product = 1;
    for (long long f : factors)
        if (__builtin_mul_overflow(product, f, &product))
            return std::numeric_limits<long long>::max();
    return product;
}

// A shape the layer gives, checked the same way.
int ShapeSize(const Layer& l, long long value, const char* what)
{
    // Tests the upper end alone. A size of 0 or less gets through and has to be refused by the
    // layer's own test, as Crop, Interp and the convolutions do.
    if (value > kLargestSize)
        throw ShapeError(l, std::string("the ") + what + " would be too large");
    return int(value);
}

std::string ShapeText(const Shape& s)
{
    return std::to_string(s.c) + " x " + std::to_string(s.h) + " x " + std::to_string(s.w);
}

// Output of an element-wise layer: the input itself when nobody else holds it.
Tensor Writable(Tensor& in, RunContext& ctx)
{
    // Moving leaves the caller's tensor empty. The callers use that as the signal: when in[0] is
    // empty they read from the result itself, which then holds the input's values.
    if (in.unique())
        return std::move(in);
    // The other holders still need the old values, so the result gets its own memory in the same
    // layout, and the caller fills it from the untouched input.
    return ctx.make(in.c, in.h, in.w, in.block);
}

// Below this many values a loop runs on one thread: waking the others costs more than it saves.
constexpr std::ptrdiff_t kParallelMin = 1 << 16;

// Applies f to each stored float without regard to channels, which works in any layout because src
// and dst share shape and block. That includes the unused lanes of the last block: an f that
// doesn't map 0 to 0 must be followed by ZeroPadding. src and dst may be the same memory, since
// value i depends on value i alone.
template <typename F>
void MapFlat(const Tensor& src, Tensor& dst, F f)
{
    const float* s = src.data();
    float* d = dst.data();
    const std::ptrdiff_t n = std::ptrdiff_t(src.size());
#pragma omp parallel for schedule(static) if (n > kParallelMin)
    for (std::ptrdiff_t i = 0; i < n; ++i)
        d[i] = f(s[i]);
}

// ---------------------------------------------------------------------------------------------

class InputLayer : public Layer {
public:
    // Kept as read from the model but not enforced here: outputShapes hands back the shapes it is
    // given, so a run may use another picture size.
    Shape declared;
    void loadParams(const ParamDict& p) override
    {
        declared.w = p.getInt(0, 0);
        declared.h = p.getInt(1, 0);
        declared.c = p.getInt(2, 0);
    }
    std::vector<Shape> outputShapes(const std::vector<Shape>& in) const override { return in; }
    // Copies the handle, not the values; the output shares the input's memory.
    void forward(std::vector<Tensor>& in, std::vector<Tensor>& out, RunContext&) override { out[0] = in[0]; }
};

// Padding forms shared by Convolution and Deconvolution.
struct Pads {
    int left = 0, top = 0, right = 0, bottom = 0;
};

// Markers in place of a padding amount, meaning that it is worked out from the input size. They
// differ in where an odd total puts its extra pixel: after the picture for the first, before it
// for the second.
constexpr int kSamePadAfter = -233;
constexpr int kSamePadBefore = -234;

// Parameters, weights and cached primitives common to both convolution directions. The derived
// classes work out the padding or cropping and call primitiveFor and runTimed. loadWeights has to
// have run before primitiveFor, which dereferences packed.
class ConvolutionBase : public Layer {
public:
    int numOutput = 0, kw = 1, kh = 1, dw = 1, dh = 1, sw = 1, sh = 1;
    int padLeft = 0, padTop = 0, padRight = 0, padBottom = 0;
    float padValue = 0;
    bool biasTerm = false;
    int weightDataSize = 0;
    int inChannels = 0;
    Activation act;
    std::vector<float> bias;
    std::unique_ptr<PackedWeights> packed;

    // Vertical parameters default to their horizontal counterparts, and right and bottom padding
    // to left and top. A model that gives just kernel 3 and padding 1 therefore gets a 3 x 3
    // kernel with 1 pixel on all four sides.
    void loadCommon(const ParamDict& p)
    {
        numOutput = p.getInt(0, 0);
        kw = p.getInt(1, 0);
        kh = p.getInt(11, kw);
        dw = p.getInt(2, 1);
        dh = p.getInt(12, dw);
        sw = p.getInt(3, 1);
        sh = p.getInt(13, sw);
        padLeft = p.getInt(4, 0);
        padTop = p.getInt(14, padLeft);
        padRight = p.getInt(15, padLeft);
        padBottom = p.getInt(16, padTop);
        biasTerm = p.getInt(5, 0) != 0;
        weightDataSize = p.getInt(6, 0);
        // Strides are divisors later on, and the kernel and output count form the divisor for the
        // weight count below, so zeros have to be stopped here.
        if (numOutput <= 0 || kw <= 0 || kh <= 0 || dw <= 0 || dh <= 0 || sw <= 0 || sh <= 0)
            throw ModelError("num_output, kernel, dilation and stride must be positive");
        for (int pad : {padLeft, padTop, padRight, padBottom})
            if (pad < 0 && pad != kSamePadAfter && pad != kSamePadBefore)
                throw ModelError("padding " + std::to_string(pad) + " is not a known form");
        // extentW and extentH repeat this calculation in plain int each time they are called.
        // Checking it once here is what keeps them from overflowing.
        CheckedSize(Product({kw - 1LL, dw}) + 1, "the kernel width with its dilation");
        CheckedSize(Product({kh - 1LL, dh}) + 1, "the kernel height with its dilation");
        // The number of weights per input channel. It has to be a valid positive size before it
        // divides weightDataSize.
        const long long perInput = Product({numOutput, kw, kh});
        if (perInput > kLargestSize)
            throw ModelError("num_output x kernel size (" + std::to_string(numOutput) + " x " + std::to_string(kw) +
                             " x " + std::to_string(kh) + ") is too large");
        if (weightDataSize <= 0 || weightDataSize % perInput != 0)
            throw ModelError("weight_data_size " + std::to_string(weightDataSize)
                             + " is not a multiple of num_output x kernel size");
        // The model doesn't state its input channels; they follow from the weight count. With 64
        // outputs, a 3 x 3 kernel and 36864 weights, perInput is 576 and inChannels is 36864 / 576
        // = 64. checkInput holds the inputs to this number.
        inChannels = int(weightDataSize / perInput);

        const int actType = p.getInt(9, 0);
        const auto ap = p.getArray(10);
        switch (actType) {
        case 0:
            act.kind = Activation::None;
            break;
        case 1:
            act.kind = Activation::ReLU;
            break;
        case 2:
            act.kind = Activation::LeakyReLU;
            // A missing slope counts as 0, which makes the activation behave like a plain ReLU.
            act.a = ap.empty() ? 0.f : ap[0];
            break;
        case 3:
            // Unlike the slope above, the bounds have no default here, and ap[1] would be read
            // past the end of a shorter array.
            if (ap.size() < 2)
                throw ModelError("activation Clip needs two parameters, min and max");
            act.kind = Activation::Clip;
            act.a = ap[0];
            act.b = ap[1];
            break;
        case 4:
            act.kind = Activation::Sigmoid;
            break;
        default:
            throw ModelError("activation_type " + std::to_string(actType) + " is not supported");
        }
    }

    void loadWeights(WeightReader& r) override
    {
        // The reader moves forward through the file, so weights come first and bias second, and
        // each must be taken in full for the next layer to start at the right place. The weights
        // go through tagged, the bias through raw.
        std::vector<float> weights = r.tagged(std::size_t(weightDataSize), name);
        if (biasTerm)
            bias = r.raw(std::size_t(numOutput), name);
        // Caught here rather than as a picture full of noise.
        auto finite = [](const std::vector<float>& v) {
            return std::all_of(v.begin(), v.end(), [](float x) { return std::isfinite(x); });
        };
        // Without a bias term the vector is empty and passes the test.
        if (!finite(weights) || !finite(bias))
            throw ModelError("layer \"" + name + "\" has weights that are not numbers");
        // The weights are moved away because only the packed form is used from here on. bias stays
        // as a member, since Deconvolution reads it again to fill its output padding.
        packed = std::make_unique<PackedWeights>(std::move(weights), bias);
    }

    // The span the kernel covers once dilated: 3 taps at dilation 2 reach over (3 - 1) * 2 + 1 = 5
    // pixels.
    int extentW() const { return (kw - 1) * dw + 1; }
    int extentH() const { return (kh - 1) * dh + 1; }

    void checkInput(const Shape& s) const
    {
        if (s.c != inChannels)
            throw ShapeError(*this, "expects " + std::to_string(inChannels) + " input channels, gets "
                                        + ShapeText(s));
    }

    // Primitives by input size and layout; a handful of tile sizes in practice. Tiles may run on
    // several threads at once, hence the lock and the shared ownership.
    std::map<std::tuple<int, int, int>, std::shared_ptr<ConvPrimitive>> cache;
    // Guards the map alone, not the running of a primitive.
    std::mutex cacheLock;

    // Finds or builds the primitive for one input size and layout. The key leaves out geometry,
    // activation and accumulate because these are fixed for a layer once the size is known:
    // padding is a function of h and w. Whatever changes the activation or the sum later must
    // clear the cache, as FuseActivation and FuseSum do, or old primitives would be returned.
    std::shared_ptr<ConvPrimitive> primitiveFor(const ConvGeometry& g, bool transposed, bool accumulate, int h, int w,
                                                int block)
    {
        std::lock_guard lock(cacheLock);
        auto key = std::make_tuple(h, w, block);
        auto it = cache.find(key);
        if (it != cache.end())
            return it->second;
        // Bounds the memory spent on sizes no longer used, by starting over instead of tracking
        // age. A thread still running a dropped primitive is unaffected, as its shared_ptr keeps
        // that primitive alive.
        if (cache.size() >= 24)
            cache.clear();
        // Built while the lock is held, so two threads that ask for the same new size don't both
        // build it; the second waits and finds it in the map.
        auto prim = std::make_shared<ConvPrimitive>(g, transposed, *packed, act, accumulate, h, w, block);
        return cache.emplace(key, std::move(prim)).first->second;
    }

    // Measures no time itself. It runs the primitive and, when profiling, adds its multiply count
    // to the context's total.
    void runTimed(ConvPrimitive& prim, const Tensor& x, Tensor& y, RunContext& ctx)
    {
        prim.run(x, y);
        if (ctx.profile)
            ctx.convMacs += prim.macs();
    }
};

} // namespace

// Kept outside the unnamed namespace because AsConvolution, FuseActivation and FuseSum pass
// pointers to it across files. With fusedSum set it takes a second input, the tensor its result is
// added to.
class ConvolutionLayer : public ConvolutionBase {
public:
    bool fusedSum = false;

    void loadParams(const ParamDict& p) override
    {
        loadCommon(p);
        padValue = p.getFloat(18, 0.f);
    }

    // "Same" padding resolves against the input size: the total that keeps ceil(size / stride).
    Pads resolvePads(int h, int w) const
    {
        Pads p{padLeft, padTop, padRight, padBottom};
        auto same = [](int size, int extent, int stride, int form, int& before, int& after) {
            // The last kernel position starts at (size - 1) / stride * stride, and the total is
            // what the kernel lacks from there. For size 6, extent 3 and stride 2 that is 3 + 4 -
            // 6 = 1, so the output is (6 + 1 - 3) / 2 + 1 = 3, the ceiling of 6 / 2. A stride
            // wider than the kernel can give a negative number, hence the max with 0.
            const int total = int(std::max(0LL, extent + (long long)(size - 1) / stride * stride - size));
            if (form == kSamePadAfter) {
                before = total / 2;
                after = total - total / 2;
            } else {
                before = total - total / 2;
                after = total / 2;
            }
        };
        // The left value chooses the form for both sides of the width, and the top value for both
        // sides of the height; the amounts worked out replace all of p's entries for that axis.
        if (padLeft < 0)
            same(w, extentW(), sw, padLeft, p.left, p.right);
        if (padTop < 0)
            same(h, extentH(), sh, padTop, p.top, p.bottom);
        return p;
    }

    std::vector<Shape> outputShapes(const std::vector<Shape>& in) const override
    {
        if (in.size() != (fusedSum ? 2u : 1u))
            throw ShapeError(*this, "takes one input");
        checkInput(in[0]);
        const Pads p = resolvePads(in[0].h, in[0].w);
        // Summed in 64 bits because a large input plus large padding can exceed int; ShapeSize
        // then refuses such sums before they are narrowed.
        const long long ph = (long long)in[0].h + p.top + p.bottom, pw = (long long)in[0].w + p.left + p.right;
        ShapeSize(*this, ph, "padded input");
        ShapeSize(*this, pw, "padded input");
        // Also protects the division below: a negative difference would round towards 0 and could
        // yield a size of 1 from an input that holds no whole kernel.
        if (ph < extentH() || pw < extentW())
            throw ShapeError(*this, "input " + ShapeText(in[0]) + " is smaller than the kernel");
        // Positions that don't fit a whole stride are dropped. Height 8 with padding 1 and 1,
        // extent 3 and stride 2 gives (10 - 3) / 2 + 1 = 4.
        Shape out{numOutput, int((ph - extentH()) / sh + 1), int((pw - extentW()) / sw + 1)};
        // A fused sum writes into the second input's memory, so that input must have exactly the
        // output's shape; the per-channel form BinaryOp accepts isn't possible here.
        if (fusedSum && in[1] != out)
            throw ShapeError(*this, "cannot add " + ShapeText(in[1]) + " to " + ShapeText(out));
        return {out};
    }

    FieldEffect field() const override
    {
        // The farther of the two sides the kernel reaches to from its output pixel. Extent 3 with
        // padding 1 reaches 1 both ways; with padding 0 it reaches 0 back and 2 ahead, so 2. For
        // the size-dependent forms the kernel is taken as centred.
        auto reach = [](int pad, int extent) {
            const int before = pad < 0 ? extent / 2 : pad;
            return std::max(before, extent - 1 - before);
        };
        return {double(std::max(reach(padLeft, extentW()), reach(padTop, extentH())))};
    }

    void forward(std::vector<Tensor>& in, std::vector<Tensor>& out, RunContext& ctx) override
    {
        // Taking the handle out of `in` means this function holds no second reference, so the old
        // memory is let go as soon as x is replaced by a padded or converted tensor.
        Tensor x = std::move(in[0]);
        Pads p = resolvePads(x.h, x.w);
        // The primitive is given padding amounts but no value, so a value other than 0 has to be
        // written into a larger copy first. p is then cleared, or the border would be added twice.
        if (padValue != 0.f && (p.left || p.top || p.right || p.bottom)) {
            x = padWith(x, p, ctx);
            p = Pads{};
        }
        ConvGeometry g{inChannels, numOutput, kh, kw, sh, sw, dh, dw, p.top, p.left, p.bottom, p.right};
        // Asked for with the layout x has now; the primitive may still prefer another one, which
        // is why srcBlock is compared afterwards. The shared_ptr must live until the run ends, as
        // another thread may empty the cache meanwhile.
        const auto shared = primitiveFor(g, false, fusedSum, x.h, x.w, x.block);
        ConvPrimitive& prim = *shared;
        if (x.block != prim.srcBlock())
            x = ConvertLayout(x, prim.srcBlock(), *ctx.pool);
        Tensor y;
        if (fusedSum) {
            y = std::move(in[1]);
            // The primitive adds to what y already holds. y therefore needs the primitive's output
            // layout, and no other reader may be left that still expects the old values; otherwise
            // the result of ConvertLayout is used instead.
            if (y.block != prim.dstBlock() || !y.unique())
                y = ConvertLayout(y, prim.dstBlock(), *ctx.pool);
        } else {
            y = ctx.make(numOutput, prim.outH(), prim.outW(), prim.dstBlock());
        }
        runTimed(prim, x, y, ctx);
        out[0] = std::move(y);
    }

private:
    Tensor padWith(const Tensor& x, const Pads& p, RunContext& ctx) const
    {
        Tensor t = ctx.make(x.c, x.h + p.top + p.bottom, x.w + p.left + p.right, x.block);
        const std::ptrdiff_t n = std::ptrdiff_t(t.size());
        float* d = t.data();
        // Fills everything, unused lanes included, because that needs no channel arithmetic. The
        // picture is then copied into the middle, and ZeroPadding at the end restores the unused
        // lanes to 0.
        for (std::ptrdiff_t i = 0; i < n; ++i)
            d[i] = padValue;
        for (int ch = 0; ch < x.c; ++ch)
            for (int y = 0; y < x.h; ++y)
                for (int xx = 0; xx < x.w; ++xx)
                    t.at(ch, y + p.top, xx + p.left) = x.at(ch, y, xx);
        ZeroPadding(t);
        return t;
    }
};

namespace {

// Transposed convolution in two steps: the primitive scatters the input to its full size without
// any padding, then cutFor says which window of that result is the output.
class DeconvolutionLayer : public ConvolutionBase {
public:
    int outputPadRight = 0, outputPadBottom = 0, outputW = 0, outputH = 0;

    void loadParams(const ParamDict& p) override
    {
        loadCommon(p);
        outputPadRight = p.getInt(18, 0);
        outputPadBottom = p.getInt(19, outputPadRight);
        outputW = p.getInt(20, 0);
        outputH = p.getInt(21, outputW);
        if (outputPadRight < 0 || outputPadBottom < 0 || outputW < 0 || outputH < 0)
            throw ModelError("output padding and output size cannot be negative");
        // The scatter's input channels come from the weights: [out][in][kh][kw].
    }

    // The window to keep, in coordinates of the scattered result. A negative fullW or fullH marks
    // a result too large for int, and a w or h of 0 or less marks a crop that leaves nothing;
    // outputShapes turns the two into different errors.
    struct Cut {
        int fullH, fullW; // scattered size plus output padding
        int top, left, h, w;
    };

    Cut cutFor(int inH, int inW) const
    {
        Cut c{};
        // The scattered width before cropping. Input width 4, stride 2 and extent 4 give 3 * 2 + 4
        // = 10, plus any output padding.
        const long long fullW = Product({inW - 1LL, sw}) + extentW() + outputPadRight;
        const long long fullH = Product({inH - 1LL, sh}) + extentH() + outputPadBottom;
        if (fullW > kLargestSize || fullH > kLargestSize) {
            c.w = c.h = -1;
            c.fullW = c.fullH = -1;
            return c;
        }
        c.fullW = int(fullW);
        c.fullH = int(fullH);
        // Three cases in order of precedence: any positive padding crops by those amounts, else a
        // requested output size crops the surplus, else nothing is cropped. A requested size is
        // thus ignored when padding is given.
        const bool explicitPads = padLeft > 0 || padRight > 0 || padTop > 0 || padBottom > 0;
        if (explicitPads) {
            c.left = std::max(padLeft, 0);
            c.top = std::max(padTop, 0);
            // Full width 10 with padding 1 and 1 leaves 8. The floor of -1 keeps a huge padding
            // from leaving int range while still reading as an empty crop.
            c.w = int(std::max<long long>(-1, (long long)c.fullW - c.left - std::max(padRight, 0)));
            c.h = int(std::max<long long>(-1, (long long)c.fullH - c.top - std::max(padBottom, 0)));
        } else if (outputW > 0 && outputH > 0) {
            const int wcut = c.fullW - outputW, hcut = c.fullH - outputH;
            const bool before = padLeft == kSamePadBefore || padTop == kSamePadBefore;
            // An odd surplus can't be halved evenly. From 10 down to 7 the surplus is 3: the
            // "before" form cuts 2 at the start and 1 at the end, the other form 1 and 2. Either
            // marker on one axis decides for both.
            c.left = before ? wcut - wcut / 2 : wcut / 2;
            c.top = before ? hcut - hcut / 2 : hcut / 2;
            c.w = outputW;
            c.h = outputH;
            // A requested size larger than the scattered result can't be reached by cutting, so it
            // is reported as an empty crop.
            if (wcut < 0 || hcut < 0)
                c.w = c.h = -1;
        } else {
            c.left = c.top = 0;
            c.w = c.fullW;
            c.h = c.fullH;
        }
        return c;
    }

    std::vector<Shape> outputShapes(const std::vector<Shape>& in) const override
    {
        if (in.size() != 1)
            throw ShapeError(*this, "takes one input");
        checkInput(in[0]);
        const Cut c = cutFor(in[0].h, in[0].w);
        if (c.fullW < 0)
            throw ShapeError(*this, "the output for input " + ShapeText(in[0]) + " would be too large");
        if (c.w <= 0 || c.h <= 0)
            throw ShapeError(*this, "the cropping leaves no output for input " + ShapeText(in[0]));
        return {Shape{numOutput, c.h, c.w}};
    }

    FieldEffect field() const override
    {
        // In input pixels: the kernel extent divided by the stride, rounded up, plus 1. Extent 4
        // at stride 2 gives (4 + 1) / 2 + 1 = 3. The larger extent and the smaller stride are
        // combined, so the one figure covers both axes.
        return {double((std::max(extentW(), extentH()) + std::min(sw, sh) - 1) / std::min(sw, sh) + 1)};
    }

    void forward(std::vector<Tensor>& in, std::vector<Tensor>& out, RunContext& ctx) override
    {
        Tensor x = std::move(in[0]);
        ConvGeometry g{inChannels, numOutput, kh, kw, sh, sw, dh, dw, 0, 0, 0, 0};
        const auto shared = primitiveFor(g, true, false, x.h, x.w, x.block);
        ConvPrimitive& prim = *shared;
        if (x.block != prim.srcBlock())
            x = ConvertLayout(x, prim.srcBlock(), *ctx.pool);
        Tensor full = ctx.make(numOutput, prim.outH(), prim.outW(), prim.dstBlock());
        runTimed(prim, x, full, ctx);
        const Cut c = cutFor(x.h, x.w);
        // Nothing to cut and no output padding, so the scattered tensor is handed on without a
        // copy. Output padding makes c.h or c.w differ from full and takes the slow path.
        if (c.top == 0 && c.left == 0 && c.h == full.h && c.w == full.w) {
            out[0] = std::move(full);
            return;
        }
        // Output padding reaches past the scatter: there only the bias (and activation) lands.
        Tensor y = ctx.make(numOutput, c.h, c.w, full.block);
        for (int ch = 0; ch < numOutput; ++ch) {
            // The value for positions the scatter never reached: a sum with no contributions is
            // just the bias, passed through the same activation the primitive applies elsewhere.
            const float edge = Activate(act, biasTerm ? bias[ch] : 0.f);
            for (int yy = 0; yy < c.h; ++yy) {
                // Translates an output row to a scattered row. With full width 10, output padding
                // 1 and no crop, column 10 lies past the scatter and takes the edge value.
                const int sy = yy + c.top;
                for (int xx = 0; xx < c.w; ++xx) {
                    const int sx = xx + c.left;
                    y.at(ch, yy, xx) = (sy < full.h && sx < full.w) ? full.at(ch, sy, sx) : edge;
                }
            }
        }
        out[0] = std::move(y);
    }
};

// Needs no ZeroPadding, unlike Clip and Sigmoid, because both of its formulas map 0 to 0 and so
// keep zero lanes at zero.
class ReLULayer : public Layer {
public:
    float slope = 0;
    void loadParams(const ParamDict& p) override { slope = p.getFloat(0, 0.f); }
    std::vector<Shape> outputShapes(const std::vector<Shape>& in) const override
    {
        if (in.size() != 1)
            throw ShapeError(*this, "takes one input");
        return in;
    }
    void forward(std::vector<Tensor>& in, std::vector<Tensor>& out, RunContext& ctx) override
    {
        Tensor y = Writable(in[0], ctx);
        const float s = slope;
        if (s == 0.f)
            MapFlat(in[0].empty() ? y : in[0], y, [](float v) { return v > 0.f ? v : 0.f; });
        else
            MapFlat(in[0].empty() ? y : in[0], y, [s](float v) { return v > 0.f ? v : v * s; });
        out[0] = std::move(y);
    }
};

class ClipLayer : public Layer {
public:
    float lo = 0, hi = 0;
    void loadParams(const ParamDict& p) override
    {
        // A missing bound becomes infinite, so that side doesn't limit. ActivationOf refuses to
        // fuse such a layer.
        lo = p.getFloat(0, -INFINITY);
        hi = p.getFloat(1, INFINITY);
    }
    std::vector<Shape> outputShapes(const std::vector<Shape>& in) const override
    {
        if (in.size() != 1)
            throw ShapeError(*this, "takes one input");
        return in;
    }
    void forward(std::vector<Tensor>& in, std::vector<Tensor>& out, RunContext& ctx) override
    {
        Tensor y = Writable(in[0], ctx);
        const float a = lo, b = hi;
        MapFlat(in[0].empty() ? y : in[0], y, [a, b](float v) { return std::min(std::max(v, a), b); });
        // A lower bound above 0 or an upper bound below 0 would otherwise leave nonzero values in
        // the unused lanes.
        ZeroPadding(y);
        out[0] = std::move(y);
    }
};

class SigmoidLayer : public Layer {
public:
    std::vector<Shape> outputShapes(const std::vector<Shape>& in) const override
    {
        if (in.size() != 1)
            throw ShapeError(*this, "takes one input");
        return in;
    }
    void forward(std::vector<Tensor>& in, std::vector<Tensor>& out, RunContext& ctx) override
    {
        Tensor y = Writable(in[0], ctx);
        MapFlat(in[0].empty() ? y : in[0], y, [](float v) { return 1.f / (1.f + std::exp(-v)); });
        // The sigmoid of 0 is 0.5, which the flat loop has just written into the unused lanes.
        ZeroPadding(y);
        out[0] = std::move(y);
    }
};

class PReLULayer : public Layer {
public:
    int numSlope = 0;
    std::vector<float> slopes;
    void loadParams(const ParamDict& p) override
    {
        numSlope = p.getInt(0, 0);
        if (numSlope <= 0)
            throw ModelError("num_slope must be positive");
    }
    void loadWeights(WeightReader& r) override { slopes = r.raw(std::size_t(numSlope), name); }
    std::vector<Shape> outputShapes(const std::vector<Shape>& in) const override
    {
        if (in.size() != 1)
            throw ShapeError(*this, "takes one input");
        // Either one slope shared by all channels or one per channel; anything else would index
        // past the slopes in forward.
        if (numSlope != 1 && numSlope != in[0].c)
            throw ShapeError(*this, std::to_string(numSlope) + " slopes for " + std::to_string(in[0].c) + " channels");
        return in;
    }
    void forward(std::vector<Tensor>& in, std::vector<Tensor>& out, RunContext& ctx) override
    {
        Tensor& x = in[0];
        // The uniqueness test comes before the handle is copied; afterwards x and y both hold the
        // memory and unique() would be false. When shared this way, src and dst below are the same
        // addresses, which is fine as each value is read before it is written.
        Tensor y = x.unique() ? x : ctx.make(x.c, x.h, x.w, x.block);
        const std::size_t plane = x.plane();
        const int b = x.block;
#pragma omp parallel for schedule(static)
        for (int ch = 0; ch < x.c; ++ch) {
            const float s = slopes[numSlope == 1 ? 0 : ch];
            // Start of one channel in blocked storage: blocks of b channels follow each other, and
            // within a block the b channels alternate float by float. With b = 16, channel 20 sits
            // in block 1, lane 4, so it starts at plane * 16 + 4 and its pixels are 16 floats
            // apart. The same arithmetic returns in BinaryOp, Concat and PixelShuffle.
            const float* src = x.data() + std::size_t(ch / b) * plane * b + ch % b;
            float* dst = y.data() + std::size_t(ch / b) * plane * b + ch % b;
            for (std::size_t i = 0; i < plane; ++i) {
                const float v = src[i * b];
                dst[i * b] = v > 0.f ? v : v * s;
            }
        }
        out[0] = std::move(y);
    }
};

// One value pair at a time, for the scalar and per-channel cases. The numbering must agree with
// BinaryFlat below; 5 is the default case, and loadParams keeps other numbers out.
float ApplyOp(int op, float a, float b)
{
    switch (op) {
    case 0:
        return a + b;
    case 1:
        return a - b;
    case 2:
        return a * b;
    case 3:
        return a / b;
    case 4:
        return std::max(a, b);
    default:
        return std::min(a, b);
    }
}

// The operation is a template argument, so each instance has a plain loop with no choice inside
// it. d may be the same memory as a, which is how the callers run in place.
template <int Op>
void BinaryFlat(const float* a, const float* b, float* d, std::ptrdiff_t n)
{
#pragma omp parallel for schedule(static) if (n > kParallelMin)
    for (std::ptrdiff_t i = 0; i < n; ++i) {
        if constexpr (Op == 0)
            d[i] = a[i] + b[i];
        else if constexpr (Op == 1)
            d[i] = a[i] - b[i];
        else if constexpr (Op == 2)
            d[i] = a[i] * b[i];
        else if constexpr (Op == 3)
            d[i] = a[i] / b[i];
        else if constexpr (Op == 4)
            d[i] = std::max(a[i], b[i]);
        else
            d[i] = std::min(a[i], b[i]);
    }
}

// Turns the run-time number into one of the compiled loops, once per call instead of once per
// value.
void BinaryFlat(int op, const float* a, const float* b, float* d, std::ptrdiff_t n)
{
    switch (op) {
    case 0:
        return BinaryFlat<0>(a, b, d, n);
    case 1:
        return BinaryFlat<1>(a, b, d, n);
    case 2:
        return BinaryFlat<2>(a, b, d, n);
    case 3:
        return BinaryFlat<3>(a, b, d, n);
    case 4:
        return BinaryFlat<4>(a, b, d, n);
    default:
        return BinaryFlat<5>(a, b, d, n);
    }
}

} // namespace

// Combines its first input with a constant, an equal-shaped tensor, or one value per channel. The
// result takes the first input's shape and layout, so only the second input can be the smaller
// one.
class BinaryOpLayer : public Layer {
public:
    int op = 0;
    bool withScalar = false;
    float scalar = 0;
    void loadParams(const ParamDict& p) override
    {
        op = p.getInt(0, 0);
        withScalar = p.getInt(1, 0) != 0;
        scalar = p.getFloat(2, 0.f);
        if (op < 0 || op > 5)
            throw ModelError("op_type " + std::to_string(op) + " is not supported");
    }
    std::vector<Shape> outputShapes(const std::vector<Shape>& in) const override
    {
        if (withScalar) {
            if (in.size() != 1)
                throw ShapeError(*this, "with a scalar takes one input");
            return in;
        }
        if (in.size() != 2)
            throw ShapeError(*this, "takes two inputs");
        const Shape& a = in[0];
        const Shape& b = in[1];
        // A 1 x 1 second input with matching channels applies one value to each channel's whole
        // plane; with a single channel it applies one value to everything.
        const bool perChannel = b.h == 1 && b.w == 1 && (b.c == a.c || b.c == 1);
        if (a != b && !perChannel)
            throw ShapeError(*this, "cannot combine " + ShapeText(a) + " with " + ShapeText(b));
        return {a};
    }
    void forward(std::vector<Tensor>& in, std::vector<Tensor>& out, RunContext& ctx) override
    {
        Tensor& a = in[0];
        Tensor y = a.unique() ? a : ctx.make(a.c, a.h, a.w, a.block);
        const std::ptrdiff_t n = std::ptrdiff_t(a.size());
        if (withScalar) {
            const float s = scalar;
            const int o = op;
            MapFlat(a, y, [o, s](float v) { return ApplyOp(o, v, s); });
        } else if (in[1].shape() == a.shape()) {
            // The flat loop pairs floats by position, which matches the same pixels only when both
            // tensors have the same block. The per-channel case below reads through at() and needs
            // no conversion.
            Tensor b = in[1].block == a.block ? in[1] : ConvertLayout(in[1], a.block, *ctx.pool);
            BinaryFlat(op, a.data(), b.data(), y.data(), n);
        } else {
            const Tensor& b = in[1];
            const std::size_t plane = a.plane();
            const int bl = a.block;
            for (int ch = 0; ch < a.c; ++ch) {
                const float s = b.at(b.c == 1 ? 0 : ch, 0, 0);
                const float* src = a.data() + std::size_t(ch / bl) * plane * bl + ch % bl;
                float* dst = y.data() + std::size_t(ch / bl) * plane * bl + ch % bl;
                for (std::size_t i = 0; i < plane; ++i)
                    dst[i * bl] = ApplyOp(op, src[i * bl], s);
            }
        }
        // Clears what the flat loops made of the unused lanes, such as 0 + scalar or 0 / 0, and
        // those lanes of a new tensor that the per-channel loop didn't write.
        ZeroPadding(y);
        out[0] = std::move(y);
    }
};

// Folds two or more equal-shaped inputs into one by product, sum or maximum. Coefficients count
// for the sum only and are ignored by the other two.
class EltwiseLayer : public Layer {
public:
    int op = 1;
    std::vector<float> coeffs;
    void loadParams(const ParamDict& p) override
    {
        op = p.getInt(0, 0);
        coeffs = p.getArray(1);
        if (op < 0 || op > 2)
            throw ModelError("op_type " + std::to_string(op) + " is not supported");
    }
    std::vector<Shape> outputShapes(const std::vector<Shape>& in) const override
    {
        if (in.size() < 2)
            throw ShapeError(*this, "takes at least two inputs");
        for (const auto& s : in)
            if (s != in[0])
                throw ShapeError(*this, "cannot combine " + ShapeText(in[0]) + " with " + ShapeText(s));
        if (!coeffs.empty() && coeffs.size() != in.size())
            throw ShapeError(*this, std::to_string(coeffs.size()) + " coefficients for " + std::to_string(in.size())
                                        + " inputs");
        return {in[0]};
    }
    // Also true for an empty list, since a sum without coefficients weights each input by 1.
    // IsPlainSum relies on that.
    bool unitCoefficients() const
    {
        return std::all_of(coeffs.begin(), coeffs.end(), [](float v) { return v == 1.f; });
    }
    void forward(std::vector<Tensor>& in, std::vector<Tensor>& out, RunContext& ctx) override
    {
        const int block = in[0].block;
        for (auto& t : in)
            if (t.block != block)
                t = ConvertLayout(t, block, *ctx.pool);
        // Overwriting the first input is sound because being unique also rules out that a later
        // input is the same tensor, as in x + x; that one would be read after it had been
        // overwritten.
        Tensor y = in[0].unique() ? in[0] : ctx.make(in[0].c, in[0].h, in[0].w, block);
        const std::ptrdiff_t n = std::ptrdiff_t(y.size());
        float* d = y.data();
        const float* a = in[0].data();
        // The first pass assigns and the later ones add, so a new tensor's previous content never
        // matters and an in-place first input is read before it changes. No ZeroPadding follows:
        // sums, products and maxima of zero lanes stay 0.
        if (op == 1 && !coeffs.empty()) {
            const float c0 = coeffs[0];
#pragma omp parallel for schedule(static) if (n > kParallelMin)
            for (std::ptrdiff_t i = 0; i < n; ++i)
                d[i] = a[i] * c0;
            for (std::size_t k = 1; k < in.size(); ++k) {
                const float ck = coeffs[k];
                const float* b = in[k].data();
#pragma omp parallel for schedule(static) if (n > kParallelMin)
                for (std::ptrdiff_t i = 0; i < n; ++i)
                    d[i] += b[i] * ck;
            }
        } else {
            // Maps this layer's numbering to BinaryFlat's: product is 2 there, sum 0 and maximum
            // 4.
            const int binary = op == 0 ? 2 : op == 1 ? 0 : 4;
            BinaryFlat(binary, a, in[1].data(), d, n);
            for (std::size_t k = 2; k < in.size(); ++k)
                BinaryFlat(binary, d, in[k].data(), d, n);
        }
        out[0] = std::move(y);
    }
};

namespace {

// Joins tensors along channels (0), height (1) or width (2). The inputs may come in different
// layouts; the output takes the first one's.
class ConcatLayer : public Layer {
public:
    int axis = 0;
    void loadParams(const ParamDict& p) override
    {
        axis = p.getInt(0, 0);
        // Negative axes count from the end, so -1 becomes 2, the width.
        if (axis < 0)
            axis += 3;
        if (axis < 0 || axis > 2)
            throw ModelError("axis " + std::to_string(p.getInt(0, 0)) + " is not supported");
    }
    std::vector<Shape> outputShapes(const std::vector<Shape>& in) const override
    {
        if (in.empty())
            throw ShapeError(*this, "takes at least one input");
        Shape out = in[0];
        for (std::size_t i = 1; i < in.size(); ++i) {
            const Shape& s = in[i];
            // Compared with the shape joined so far, which still equals the first input in the two
            // sizes that aren't being joined.
            const bool fits = (axis == 0 && s.h == out.h && s.w == out.w) || (axis == 1 && s.c == out.c && s.w == out.w)
                || (axis == 2 && s.c == out.c && s.h == out.h);
            if (!fits)
                throw ShapeError(*this, "cannot join " + ShapeText(out) + " with " + ShapeText(s));
            int& joined = axis == 0 ? out.c : axis == 1 ? out.h : out.w;
            joined = ShapeSize(*this, (long long)joined + (axis == 0 ? s.c : axis == 1 ? s.h : s.w), "joined size");
        }
        return {out};
    }
    void forward(std::vector<Tensor>& in, std::vector<Tensor>& out, RunContext& ctx) override
    {
        const Shape s = outputShapes([&] {
            std::vector<Shape> v;
            for (auto& t : in)
                v.push_back(t.shape());
            return v;
        }())[0];
        Tensor y = ctx.make(s, in[0].block);
        int offset = 0;
        for (auto& t : in) {
            const std::size_t plane = t.plane();
            const int tb = t.block, yb = y.block;
            // Channels can be joined with strided copies between two layouts. If 20 channels come
            // first and the block is 16, the next tensor's channel 0 becomes channel 20: block 1,
            // lane 4 of the output. The height and width cases go through at() pixel by pixel
            // instead.
            if (axis == 0) {
#pragma omp parallel for schedule(static)
                for (int ch = 0; ch < t.c; ++ch) {
                    const int oc = ch + offset;
                    const float* src = t.data() + std::size_t(ch / tb) * plane * tb + ch % tb;
                    float* dst = y.data() + std::size_t(oc / yb) * plane * yb + oc % yb;
                    for (std::size_t i = 0; i < plane; ++i)
                        dst[i * yb] = src[i * tb];
                }
                offset += t.c;
            } else {
                for (int ch = 0; ch < t.c; ++ch)
                    for (int yy = 0; yy < t.h; ++yy)
                        for (int xx = 0; xx < t.w; ++xx)
                            y.at(ch, axis == 1 ? yy + offset : yy, axis == 2 ? xx + offset : xx) = t.at(ch, yy, xx);
                offset += axis == 1 ? t.h : t.w;
            }
        }
        out[0] = std::move(y);
    }
};

// Gives out the input's memory several times without copying. The extra handles make unique()
// false for the readers, which is what stops an element-wise layer from overwriting values another
// branch still needs.
class SplitLayer : public Layer {
public:
    std::vector<Shape> outputShapes(const std::vector<Shape>& in) const override
    {
        if (in.size() != 1)
            throw ShapeError(*this, "takes one input");
        return std::vector<Shape>(outputs.size(), in[0]);
    }
    void forward(std::vector<Tensor>& in, std::vector<Tensor>& out, RunContext&) override
    {
        for (auto& o : out)
            o = in[0];
    }
};

// Blobs with few channels stay plain: a block of 16 lanes for 3 channels would mostly carry zeros.
int BlockForChannels(int channels, int inputBlock) { return channels >= 8 ? inputBlock : 1; }

// Trades channels for resolution: each group of r x r channels supplies the r x r pixels of one
// output channel's cell.
class PixelShuffleLayer : public Layer {
public:
    int r = 1;
    int mode = 0;
    void loadParams(const ParamDict& p) override
    {
        r = p.getInt(0, 1);
        mode = p.getInt(1, 0);
        if (r <= 0)
            throw ModelError("upscale_factor must be positive");
        // r x r channels make one: r x r must be a size, or the channel test below divides by 0.
        if (Product({r, r}) > kLargestSize)
            throw ModelError("upscale_factor " + std::to_string(r) + " is too large");
        if (mode != 0 && mode != 1)
            throw ModelError("mode " + std::to_string(mode) + " is not supported");
    }
    std::vector<Shape> outputShapes(const std::vector<Shape>& in) const override
    {
        if (in.size() != 1)
            throw ShapeError(*this, "takes one input");
        if (in[0].c % (r * r) != 0)
            throw ShapeError(*this, std::to_string(in[0].c) + " channels do not divide by " + std::to_string(r * r));
        return {Shape{in[0].c / (r * r), ShapeSize(*this, Product({in[0].h, r}), "height"),
                      ShapeSize(*this, Product({in[0].w, r}), "width")}};
    }
    void forward(std::vector<Tensor>& in, std::vector<Tensor>& out, RunContext& ctx) override
    {
        const Tensor& x = in[0];
        const int oc = x.c / (r * r);
        // The output can drop to the plain layout while the input stays blocked: 48 channels at r
        // = 4 leave 3. Hence the separate xb and yb strides below.
        Tensor y = ctx.make(oc, x.h * r, x.w * r, BlockForChannels(oc, x.block));
        const int xb = x.block, yb = y.block, rr = r, md = mode;
        const int h = x.h, w = x.w;
        const std::size_t xplane = x.plane(), yplane = y.plane();
        const int yw = y.w;
#pragma omp parallel for collapse(2) schedule(static) if (y.size() > std::size_t(kParallelMin))
        // Each pair of c and yy writes r output rows of one channel, so no two iterations touch
        // the same float, even where channels share a block.
        for (int c = 0; c < oc; ++c) {
            for (int yy = 0; yy < h; ++yy) {
                float* dstPlane = y.data() + std::size_t(c / yb) * yplane * yb + c % yb;
                for (int i = 0; i < rr; ++i) {
                    float* dst = dstPlane + (std::size_t(yy * rr + i) * yw) * yb;
                    for (int j = 0; j < rr; ++j) {
                        // The two channel orders. In mode 0 the r x r channels of one output
                        // channel lie together; in mode 1 the output channels alternate. With r =
                        // 2, oc = 3, c = 1, i = 1 and j = 0, mode 0 reads channel 4 + 2 = 6 and
                        // mode 1 reads 2 * 3 + 1 = 7.
                        const int ic = md == 0 ? c * rr * rr + i * rr + j : (i * rr + j) * oc + c;
                        const float* src = x.data() + std::size_t(ic / xb) * xplane * xb + ic % xb
                            + std::size_t(yy) * w * xb;
                        for (int xx = 0; xx < w; ++xx)
                            dst[std::size_t(xx * rr + j) * yb] = src[std::size_t(xx) * xb];
                    }
                }
            }
        }
        out[0] = std::move(y);
    }
};

} // namespace

// For each output position along one axis, the source positions to read and their weights: one for
// type 1, two for type 2, four for any other type. Unused entries stay at index 0 and weight 0.
// Both sizes must be positive, and the scale comes from them, not from the layer's scale
// parameters.
std::vector<Taps> ResizeTaps(int type, int inSize, int outSize)
{
    auto taps = std::vector<Taps>(std::size_t(outSize));
    const double scale = double(inSize) / double(outSize);
    for (int o = 0; o < outSize; ++o) {
        Taps& t = taps[std::size_t(o)];
        for (int k = 0; k < 4; ++k) {
            t.index[k] = 0;
            t.weight[k] = 0.f;
        }
        if (type == 1) {
            t.index[0] = std::min(int(std::floor(o * scale)), inSize - 1);
            t.weight[0] = 1.f;
        } else if (type == 2) {
            // Maps pixel centres, not corners. From 4 to 8 pixels, o = 1 lands at 1.5 * 0.5 - 0.5
            // = 0.25, so it takes 0.75 of pixel 0 and 0.25 of pixel 1. o = 0 lands at -0.25 and is
            // pulled to 0.
            double f = (o + 0.5) * scale - 0.5;
            if (f < 0)
                f = 0;
            const int s = std::min(int(std::floor(f)), inSize - 1);
            const float l = float(f - s);
            t.index[0] = s;
            // At the far edge both taps name the last pixel and their weights still add up to 1,
            // so the edge value is repeated.
            t.index[1] = std::min(s + 1, inSize - 1);
            t.weight[0] = 1.f - l;
            t.weight[1] = l;
        } else {
            const double f = (o + 0.5) * scale - 0.5;
            // Not pulled to 0 here, so s can be -1; clamping each index below repeats the edge
            // pixels instead.
            const int s = int(std::floor(f));
            const double x = f - s;
            const double A = -0.75;
            // The two pieces of the cubic convolution kernel: near for distances up to 1, far for
            // 1 to 2. Halfway between pixels the weights are -0.09375, 0.59375, 0.59375 and
            // -0.09375, which add up to 1. The negative ones mean results can overshoot the
            // input's range.
            auto near = [A](double d) { return ((A + 2) * d - (A + 3)) * d * d + 1; };
            auto far = [A](double d) { return ((A * d - 5 * A) * d + 8 * A) * d - 4 * A; };
            const double w[4] = {far(x + 1), near(x), near(1 - x), far(2 - x)};
            for (int k = 0; k < 4; ++k) {
                t.index[k] = std::clamp(s - 1 + k, 0, inSize - 1);
                t.weight[k] = float(w[k]);
            }
        }
    }
    return taps;
}

namespace {

class InterpLayer : public Layer {
public:
    int type = 2;
    float scaleH = 1, scaleW = 1;
    int outH = 0, outW = 0;
    void loadParams(const ParamDict& p) override
    {
        type = p.getInt(0, 0);
        scaleH = p.getFloat(1, 1.f);
        scaleW = p.getFloat(2, 1.f);
        outH = p.getInt(3, 0);
        outW = p.getInt(4, 0);
        if (type < 1 || type > 3)
            throw ModelError("resize_type " + std::to_string(type) + " is not supported");
        // Written as a negated comparison so that a scale that is not a number is refused as well.
        if (!(scaleH > 0) || !(scaleW > 0) || outH < 0 || outW < 0)
            throw ModelError("scales and sizes must be positive");
    }
    // The order of precedence for the output size: the second input's height and width, then fixed
    // sizes when both are given, then the scales. The second input's values are not read.
    Shape target(const std::vector<Shape>& in) const
    {
        if (in.size() == 2)
            return {in[0].c, in[1].h, in[1].w};
        if (outH > 0 && outW > 0)
            return {in[0].c, outH, outW};
        const double h = double(in[0].h) * scaleH, w = double(in[0].w) * scaleW;
        // Tested before the conversion, since turning a double outside int range into an int is
        // undefined. The negated form also catches infinity and values that are not numbers.
        if (!(h < double(kLargestSize)) || !(w < double(kLargestSize)))
            throw ShapeError(*this, "resizes " + ShapeText(in[0]) + " to a size that is too large");
        // Rounds down: height 5 at scale 1.5 gives 7.5 and so 7.
        return {in[0].c, int(h), int(w)};
    }
    std::vector<Shape> outputShapes(const std::vector<Shape>& in) const override
    {
        if (in.empty() || in.size() > 2)
            throw ShapeError(*this, "takes one input, or two where the second gives the size");
        const Shape s = target(in);
        if (s.h <= 0 || s.w <= 0)
            throw ShapeError(*this, "resizes " + ShapeText(in[0]) + " to nothing");
        return {s};
    }
    FieldEffect field() const override { return {type == 3 ? 2.0 : 1.0}; }

    // Resizes in two passes: source rows are first resized across, then blended down the height.
    // The weights are the same for all lanes of a block, so blocked data is handled a whole block
    // at a time and zero lanes stay zero.
    void forward(std::vector<Tensor>& in, std::vector<Tensor>& out, RunContext& ctx) override
    {
        std::vector<Shape> shapes;
        for (auto& t : in)
            shapes.push_back(t.shape());
        const Shape s = target(shapes);
        const Tensor& x = in[0];
        Tensor y = ctx.make(s, x.block);
        const auto ty = ResizeTaps(type, x.h, s.h);
        const auto tx = ResizeTaps(type, x.w, s.w);
        const int n = type == 1 ? 1 : type == 2 ? 2 : 4;
        const int b = x.block, groups = x.groups();
        const int inW = x.w, outH = s.h, outW = s.w;
        const std::size_t len = std::size_t(outW) * std::size_t(b);
        const std::size_t xplane = x.plane(), yplane = y.plane();
        const float* src = x.data();
        float* dstBase = y.data();
#pragma omp parallel if (y.size() > std::size_t(kParallelMin))
        {
            // Source rows resized across, kept per thread: consecutive output rows share most of
            // their source rows, so each is resized once.
            constexpr int kSlots = 5;
            // Room for five rows exceeds the four a cubic output row needs, so all rows of one
            // output row can stay cached together. Each thread has its own, so no lock is needed.
            std::vector<float> cache(kSlots * len);
            long cachedRow[kSlots];
            for (auto& r : cachedRow)
                r = -1;
            int nextSlot = 0;
            auto resized = [&](int g, int sy) -> const float* {
                // Unique over block groups as well as rows, so a row of one group is never
                // mistaken for the same row of the next. Keys start at 0, so the initial -1
                // matches nothing.
                const long key = long(g) * x.h + sy;
                for (int k = 0; k < kSlots; ++k)
                    if (cachedRow[k] == key)
                        return cache.data() + std::size_t(k) * len;
                // Slots are reused in turn, oldest filled first. A returned pointer is good until
                // its slot comes round again; the loop below finishes with each row before asking
                // for the next.
                const int slot = nextSlot;
                nextSlot = (nextSlot + 1) % kSlots;
                cachedRow[slot] = key;
                float* row = cache.data() + std::size_t(slot) * len;
                const float* in = src + std::size_t(g) * xplane * b + std::size_t(sy) * inW * b;
                if (b == 1) {
                    for (int ox = 0; ox < outW; ++ox) {
                        const Taps& t = tx[std::size_t(ox)];
                        float v = t.weight[0] * in[t.index[0]];
                        for (int j = 1; j < n; ++j)
                            v += t.weight[j] * in[t.index[j]];
                        row[ox] = v;
                    }
                } else {
                    for (int ox = 0; ox < outW; ++ox) {
                        const Taps& t = tx[std::size_t(ox)];
                        float* o = row + std::size_t(ox) * b;
                        const float* p0 = in + std::size_t(t.index[0]) * b;
                        for (int l = 0; l < b; ++l)
                            o[l] = t.weight[0] * p0[l];
                        for (int j = 1; j < n; ++j) {
                            const float* p = in + std::size_t(t.index[j]) * b;
                            const float wj = t.weight[j];
                            for (int l = 0; l < b; ++l)
                                o[l] += wj * p[l];
                        }
                    }
                }
                return row;
            };
#pragma omp for collapse(2) schedule(static)
            for (int g = 0; g < groups; ++g) {
                for (int oy = 0; oy < outH; ++oy) {
                    const Taps& t = ty[std::size_t(oy)];
                    float* dst = dstBase + std::size_t(g) * yplane * b + std::size_t(oy) * len;
                    const float* r0 = resized(g, t.index[0]);
                    const float w0 = t.weight[0];
                    // The first row assigns and the others add, so the new tensor's previous
                    // content doesn't matter.
                    for (std::size_t i = 0; i < len; ++i)
                        dst[i] = w0 * r0[i];
                    for (int k = 1; k < n; ++k) {
                        const float* rk = resized(g, t.index[k]);
                        const float wk = t.weight[k];
                        for (std::size_t i = 0; i < len; ++i)
                            dst[i] += wk * rk[i];
                    }
                }
            }
        }
        out[0] = std::move(y);
    }
};

class CropLayer : public Layer {
public:
    int woff = 0, hoff = 0, coff = 0, ow = 0, oh = 0, oc = 0;
    void loadParams(const ParamDict& p) override
    {
        woff = p.getInt(0, 0);
        hoff = p.getInt(1, 0);
        coff = p.getInt(2, 0);
        ow = p.getInt(3, 0);
        oh = p.getInt(4, 0);
        oc = p.getInt(5, 0);
        if (woff < 0 || hoff < 0 || coff < 0)
            throw ModelError("offsets cannot be negative");
    }
    // Clips the wanted size to what is left after the offset: offset 60 of 64 with 16 wanted gives
    // 4. An offset at or past the end gives 0 or less, which outputShapes refuses.
    Shape region(const Shape& s) const
    {
        // A size of 0 (or the "to the end" marker -233) keeps everything after the offset.
        auto size = [](int want, int total, int off) { return want > 0 ? std::min(want, total - off) : total - off; };
        return {size(oc, s.c, coff), size(oh, s.h, hoff), size(ow, s.w, woff)};
    }
    std::vector<Shape> outputShapes(const std::vector<Shape>& in) const override
    {
        if (in.size() != 1)
            throw ShapeError(*this, "takes one input");
        const Shape r = region(in[0]);
        if (r.c <= 0 || r.h <= 0 || r.w <= 0)
            throw ShapeError(*this, "crops " + ShapeText(in[0]) + " to nothing");
        return {r};
    }
    void forward(std::vector<Tensor>& in, std::vector<Tensor>& out, RunContext& ctx) override
    {
        const Tensor& x = in[0];
        const Shape r = region(x.shape());
        // Cropping can leave few channels and so switch to the plain layout. Reading and writing
        // through at() covers the differing blocks and a channel offset that isn't a multiple of
        // the block.
        Tensor y = ctx.make(r, BlockForChannels(r.c, x.block));
#pragma omp parallel for schedule(static)
        for (int ch = 0; ch < r.c; ++ch)
            for (int yy = 0; yy < r.h; ++yy)
                for (int xx = 0; xx < r.w; ++xx)
                    y.at(ch, yy, xx) = x.at(ch + coff, yy + hoff, xx + woff);
        out[0] = std::move(y);
    }
};

// Gives each layer type a function of the same signature, so the registry can store plain
// pointers.
template <typename T>
std::unique_ptr<Layer> Make()
{
    return std::make_unique<T>();
}

} // namespace

// The activation for a single value. Its formulas have to agree with ReLULayer, ClipLayer and
// SigmoidLayer, since fusing replaces those layers by an Activation; Deconvolution uses it for its
// edge values.
float Activate(const Activation& act, float v)
{
    switch (act.kind) {
    case Activation::ReLU:
        return v > 0.f ? v : 0.f;
    case Activation::LeakyReLU:
        return v > 0.f ? v : v * act.a;
    case Activation::Clip:
        return std::min(std::max(v, act.a), act.b);
    case Activation::Sigmoid:
        return 1.f / (1.f + std::exp(-v));
    case Activation::None:
        break;
    }
    return v;
}

std::unique_ptr<Layer> CreateLayer(const std::string& type)
{
    // Built on the first call and only read afterwards.
    static const std::map<std::string, std::unique_ptr<Layer> (*)()> registry{
        {"Input", &Make<InputLayer>},
        {"Convolution", &Make<ConvolutionLayer>},
        {"Deconvolution", &Make<DeconvolutionLayer>},
        {"ReLU", &Make<ReLULayer>},
        {"PReLU", &Make<PReLULayer>},
        {"Clip", &Make<ClipLayer>},
        {"Sigmoid", &Make<SigmoidLayer>},
        {"BinaryOp", &Make<BinaryOpLayer>},
        {"Eltwise", &Make<EltwiseLayer>},
        {"Concat", &Make<ConcatLayer>},
        {"Split", &Make<SplitLayer>},
        {"PixelShuffle", &Make<PixelShuffleLayer>},
        {"Interp", &Make<InterpLayer>},
        {"Crop", &Make<CropLayer>},
    };
    auto it = registry.find(type);
    if (it == registry.end())
        return nullptr;
    // Sets the type alone. Name, line, inputs and outputs are left for the caller, and the error
    // messages and Split depend on them.
    auto layer = it->second();
    layer->type = type;
    return layer;
}

// nullptr when the layer is of another type, Deconvolution included.
ConvolutionLayer* AsConvolution(Layer* layer) { return dynamic_cast<ConvolutionLayer*>(layer); }

// Folds a following activation into the convolution. It refuses when there already is one, as act
// holds just one, and when a sum is fused, so an activation has to be fused before a sum.
bool FuseActivation(ConvolutionLayer* conv, const Activation& act)
{
    if (conv->act.kind != Activation::None || conv->fusedSum)
        return false;
    conv->act = act;
    // Cached primitives were built with the old activation, and the key wouldn't tell them apart.
    // The cache lock isn't taken, so fusing belongs before any thread runs the layer.
    conv->cache.clear();
    return true;
}

// Makes the convolution expect the tensor to add as its second input; the caller has to supply it
// in `inputs`. Nothing is checked here, and the cache is cleared because accumulate is built into
// the primitives.
void FuseSum(ConvolutionLayer* conv)
{
    conv->fusedSum = true;
    conv->cache.clear();
}

// Describes an activation layer in the form FuseActivation takes. PReLU isn't covered, as its
// slopes can differ by channel while Activation has one. act may be changed even when the answer
// is false.
bool ActivationOf(const Layer* layer, Activation& act)
{
    if (auto r = dynamic_cast<const ReLULayer*>(layer)) {
        act.kind = r->slope == 0.f ? Activation::ReLU : Activation::LeakyReLU;
        act.a = r->slope;
        return true;
    }
    if (auto c = dynamic_cast<const ClipLayer*>(layer)) {
        act.kind = Activation::Clip;
        act.a = c->lo;
        act.b = c->hi;
        // A clip open on one side stays a layer of its own.
        return std::isfinite(c->lo) && std::isfinite(c->hi);
    }
    if (dynamic_cast<const SigmoidLayer*>(layer)) {
        act.kind = Activation::Sigmoid;
        return true;
    }
    return false;
}

// Whether the layer does nothing but add two tensors with weight 1, the case FuseSum can take
// over. It says nothing about shapes: a BinaryOp with a per-channel second input also qualifies,
// while a fused convolution accepts equal shapes only.
bool IsPlainSum(const Layer* layer)
{
    if (layer->inputs.size() != 2)
        return false;
    if (auto b = dynamic_cast<const BinaryOpLayer*>(layer))
        return b->op == 0 && !b->withScalar;
    if (auto e = dynamic_cast<const EltwiseLayer*>(layer))
        return e->op == 1 && e->unitCoefficients();
    return false;
}

} // namespace qorx
