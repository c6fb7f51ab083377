/*
 * Makes finished output rows directly: the skip's row is written first, then the shuffled body
 * values are added to it and limited. FuseEnlargingTail recognises the four layers by walking back
 * from the output blob and moves them into the new layer. That layer keeps them for their
 * parameters and shape checks, but its forward does their arithmetic itself and never calls
 * theirs.
 */
#include "qorx/layers/EnlargingTail.h"

#include "qorx/layers/Loops.h"

#include <algorithm>
#include <map>

namespace qorx {

EnlargingTailLayer::EnlargingTailLayer(std::unique_ptr<PixelShuffleLayer> shuffle, std::unique_ptr<InterpLayer> resize,
                                       std::unique_ptr<EltwiseLayer> add, std::unique_ptr<ClipLayer> clip)
    : shuffle_(std::move(shuffle)), resize_(std::move(resize)), add_(std::move(add)), clip_(std::move(clip))
{
    type = "EnlargingTail";
}

std::vector<Shape> EnlargingTailLayer::outputShapes(const std::vector<Shape>& in) const
{
    // The shapes pass through the owned layers in the order of the data, so their own checks
    // apply, including the sum's demand that the shuffled body and the skip have equal shapes.
    const Shape shuffled = shuffle_->outputShapes({in[0]})[0];
    const Shape skip = resize_ ? resize_->outputShapes({in[1]})[0] : in[1];
    return clip_->outputShapes(add_->outputShapes({shuffled, skip}));
}

// Shuffling, adding and clipping make an output value from one position of each input, so
// resampling alone contributes a reach here.
FieldEffect EnlargingTailLayer::field() const { return resize_ ? resize_->field() : FieldEffect{}; }

void EnlargingTailLayer::forward(std::vector<Tensor>& in, std::vector<Tensor>& out, RunContext& ctx)
{
    const Tensor& x = in[0]; // the body's channels
    const Tensor& d = in[1]; // the skip, before resampling
    const Shape s = outputShapes({x.shape(), d.shape()})[0];
    // Block 1 keeps a channel's row as W adjacent floats, which the indexing of dst below depends
    // on.
    Tensor y = ctx.make(s, 1);
    const int r = shuffle_->r, oc = s.c, H = s.h, W = s.w;
    const bool channelMajor = shuffle_->order == ShuffleOrder::ChannelMajor;
    const int xb = x.block, db = d.block;
    const std::size_t xplane = x.plane(), dplane = d.plane();
    const float lo = clip_->lo, hi = clip_->hi;
    std::vector<Taps> ty, tx;
    int n = 0;
    if (resize_) {
        ty = ResizeTaps(resize_->type, d.h, H);
        tx = ResizeTaps(resize_->type, d.w, W);
        // The number of taps in use. The loops stop at n, since the entries of Taps beyond it
        // carry zero weight.
        n = resize_->type == ResizeType::Nearest ? 1 : resize_->type == ResizeType::Bilinear ? 2 : 4;
    }
    const float* xs = x.data();
    const float* ds = d.data();
    float* ys = y.data();
#pragma omp parallel if (y.size() > std::size_t(kParallelMin))
    {
        // Skip rows resampled across, kept per thread as InterpLayer keeps them.
        RowCache cache(resize_ ? std::size_t(W) : 0);
        // The key numbers the source rows across all channels: with d.h = 100, row 5 of channel 2
        // has key 205. Without the channel in it, a row of another channel could be returned.
        auto resized = [&](int c, int sy) -> const float* {
            return cache.row(long(c) * d.h + sy, [&](float* row) {
                // Channel c sits in lane c % db of block c / db, and its neighbouring pixels are
                // db floats apart. With db = 16, channel 18 is lane 2 of block 1.
                const float* src = ds + std::size_t(c / db) * dplane * db + std::size_t(sy) * d.w * db + c % db;
                for (int ox = 0; ox < W; ++ox) {
                    const Taps& t = tx[std::size_t(ox)];
                    float v = t.weight[0] * src[std::size_t(t.index[0]) * db];
                    for (int j = 1; j < n; ++j)
                        v += t.weight[j] * src[std::size_t(t.index[j]) * db];
                    row[ox] = v;
                }
            });
        };
#pragma omp for collapse(2) schedule(static)
        // The static schedule hands a thread a run of consecutive rows, which is what lets its
        // RowCache find source rows again.
        for (int c = 0; c < oc; ++c) {
            for (int oy = 0; oy < H; ++oy) {
                float* dst = ys + (std::size_t(c) * H + std::size_t(oy)) * W;
                // The skip, resampled down the rows as InterpLayer does it, or as it is.
                if (resize_) {
                    const Taps& t = ty[std::size_t(oy)];
                    const float* r0 = resized(c, t.index[0]);
                    const float w0 = t.weight[0];
                    for (int i = 0; i < W; ++i)
                        dst[i] = w0 * r0[i];
                    for (int k = 1; k < n; ++k) {
                        const float* rk = resized(c, t.index[k]);
                        const float wk = t.weight[k];
                        for (int i = 0; i < W; ++i)
                            dst[i] += wk * rk[i];
                    }
                } else {
                    const float* src = ds + std::size_t(c / db) * dplane * db + std::size_t(oy) * d.w * db + c % db;
                    for (int i = 0; i < W; ++i)
                        dst[i] = src[std::size_t(i) * db];
                }
                // The body's channels of this row, shuffled into place, added and clipped.
                const int i = oy % r, yy = oy / r;
                for (int j = 0; j < r; ++j) {
                    // The body channel that supplies column offset j of this row. For r = 2, oc =
                    // 3, c = 1, i = 1 and j = 0 it is 4 + 2 + 0 = 6 in channel-major order, and 2
                    // * 3 + 1 = 7 otherwise.
                    const int ic = channelMajor ? c * r * r + i * r + j : (i * r + j) * oc + c;
                    const float* src = xs + std::size_t(ic / xb) * xplane * xb + ic % xb + std::size_t(yy) * x.w * xb;
                    for (int xx = 0; xx < x.w; ++xx) {
                        float& v = dst[std::size_t(xx) * r + j];
                        // v already holds the skip's value, so the skip must be complete for the
                        // row before this loop runs.
                        v = std::min(std::max(src[std::size_t(xx) * xb] + v, lo), hi);
                    }
                }
            }
        }
    }
    out[0] = std::move(y);
}

namespace {

template <class T>
std::unique_ptr<T> Take(std::unique_ptr<Layer>& layer)
{
    // The cast is unchecked: the caller must already know the layer's type. The pointer passed in
    // is left null.
    return std::unique_ptr<T>(static_cast<T*>(layer.release()));
}

} // namespace

bool FuseEnlargingTail(std::vector<std::unique_ptr<Layer>>& layers, int outputBlob)
{
    // readers counts uses, not layers, so a layer that takes the same blob twice counts as two and
    // blocks the fusion. The list itself is not touched until all the tests below have passed, so
    // a false return leaves it as it was.
    std::map<int, int> producer, readers;
    for (std::size_t i = 0; i < layers.size(); ++i) {
        for (int b : layers[i]->outputs)
            producer[b] = int(i);
        for (int b : layers[i]->inputs)
            ++readers[b];
    }
    auto made = [&](int blob) -> Layer* {
        const auto it = producer.find(blob);
        return it == producer.end() ? nullptr : layers[std::size_t(it->second)].get();
    };
    // Read once, by the next layer of the four, and not the network's output.
    auto passing = [&](int blob) { return readers[blob] == 1 && blob != outputBlob; };

    const auto clipAt = producer.find(outputBlob);
    if (clipAt == producer.end())
        return false;
    auto* clip = dynamic_cast<ClipLayer*>(layers[std::size_t(clipAt->second)].get());
    if (!clip || clip->inputs.size() != 1 || clip->outputs.size() != 1 || !passing(clip->inputs[0]))
        return false;
    auto* add = dynamic_cast<EltwiseLayer*>(made(clip->inputs[0]));
    if (!add || add->op != EltwiseOp::Sum || !add->coeffs.empty() || add->inputs.size() != 2
        || add->outputs.size() != 1)
        return false;
    PixelShuffleLayer* shuffle = nullptr;
    int other = -1;
    // The shuffle may be either operand of the sum. The first one that qualifies is taken, and the
    // other operand becomes the skip.
    for (int k = 0; k < 2 && !shuffle; ++k) {
        auto* candidate = dynamic_cast<PixelShuffleLayer*>(made(add->inputs[std::size_t(k)]));
        if (candidate && candidate->inputs.size() == 1 && candidate->outputs.size() == 1
            && passing(add->inputs[std::size_t(k)])) {
            shuffle = candidate;
            other = add->inputs[std::size_t(1 - k)];
        }
    }
    if (!shuffle)
        return false;
    auto* resize = dynamic_cast<InterpLayer*>(made(other));
    // A resampling that takes its size from a second input, or whose result is read elsewhere,
    // stays in the list as its own layer. Its output is then the skip, added as it is.
    if (resize && (resize->inputs.size() != 1 || resize->outputs.size() != 1 || !passing(other)))
        resize = nullptr;
    const int skip = resize ? resize->inputs[0] : other;
    // Refusing this case keeps the new layer's two inputs distinct blobs.
    if (skip == shuffle->inputs[0])
        return false;

    // The new layer takes the clip's place, the last of the four, where both its inputs exist.
    std::unique_ptr<PixelShuffleLayer> ownShuffle;
    std::unique_ptr<InterpLayer> ownResize;
    std::unique_ptr<EltwiseLayer> ownAdd;
    std::unique_ptr<ClipLayer> ownClip;
    std::vector<std::unique_ptr<Layer>> kept;
    std::size_t at = 0;
    for (auto& layer : layers) {
        if (layer.get() == shuffle)
            ownShuffle = Take<PixelShuffleLayer>(layer);
        else if (layer.get() == resize)
            ownResize = Take<InterpLayer>(layer);
        else if (layer.get() == add)
            ownAdd = Take<EltwiseLayer>(layer);
        else if (layer.get() == clip) {
            ownClip = Take<ClipLayer>(layer);
            // Counts the kept layers ahead of the clip. From A, shuffle, resize, add, clip, B the
            // kept list becomes A, B with at = 1, and inserting there gives A, tail, B.
            at = kept.size();
        } else
            kept.push_back(std::move(layer));
    }
    auto tail = std::make_unique<EnlargingTailLayer>(std::move(ownShuffle), std::move(ownResize), std::move(ownAdd),
                                                     std::move(ownClip));
    // clip and shuffle still point at live objects, because tail now owns them.
    tail->name = clip->name;
    tail->line = clip->line;
    tail->inputs = {shuffle->inputs[0], skip};
    tail->outputs = {outputBlob};
    kept.insert(kept.begin() + std::ptrdiff_t(at), std::move(tail));
    layers = std::move(kept);
    return true;
}

} // namespace qorx
