#pragma once
// One tensor type for every blob between layers: channels x height x width, float32, or
// bfloat16 or int8 between two convolutions that both run in it.
//
// The channels are stored in groups of `block` (1, 8 or 16): element (c, y, x) lives at
// ((c / block * h + y) * w + x) * block + c % block. With block 1 this is the plain
// channel-planar layout; 8 and 16 are the layouts the convolution library runs fastest in, so
// activations stay in them from the first convolution to the last instead of being converted
// around every layer. A block as large as the channel count is the pixel-interleaved layout
// (channels last) that int8 convolutions run in. Lanes of a last, partial group are kept at zero.

#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

namespace qorx {

struct Shape {
    int c = 0;
    int h = 0;
    int w = 0;
    bool operator==(const Shape&) const = default;
};

class BufferPool;

class Tensor {
public:
    Tensor() = default;

    int c = 0;
    int h = 0;
    int w = 0;
    int block = 1;
    // Values held as bfloat16 (the upper half of a float32), two bytes each. Only convolutions
    // read and write such tensors; `at` and `data` are for float32 ones.
    bool bf16 = false;
    // Values held as signed bytes, each standing for itself times `scale`; likewise only between
    // convolutions.
    bool s8 = false;
    float scale = 1.f;

    Shape shape() const { return {c, h, w}; }
    bool empty() const { return !mem_; }
    float* data() const { return mem_.get(); }
    void* raw() const { return mem_.get(); }
    int groups() const { return (c + block - 1) / block; }
    std::size_t plane() const { return std::size_t(h) * std::size_t(w); }
    // Floats held, padding lanes included.
    std::size_t size() const { return std::size_t(groups()) * std::size_t(block) * plane(); }
    std::size_t bytes() const { return size() * (s8 ? 1 : bf16 ? 2 : 4); }
    std::size_t index(int ch, int y, int x) const
    {
        return ((std::size_t(ch / block) * std::size_t(h) + std::size_t(y)) * std::size_t(w) + std::size_t(x))
                   * std::size_t(block)
            + std::size_t(ch % block);
    }
    float at(int ch, int y, int x) const { return mem_.get()[index(ch, y, x)]; }
    float& at(int ch, int y, int x) { return mem_.get()[index(ch, y, x)]; }

    // True when nobody else holds this tensor's memory, so a layer may overwrite it in place.
    bool unique() const { return mem_.use_count() == 1; }
    bool hasPadding() const { return c % block != 0; }

private:
    friend class BufferPool;
    std::shared_ptr<float> mem_;
};

// Hands out 64-byte aligned buffers and takes them back when the last tensor using one goes,
// so that the blobs of one run, and the runs of one tile after another, share a few buffers
// instead of allocating afresh for every layer.
class BufferPool {
public:
    BufferPool();
    ~BufferPool();
    BufferPool(const BufferPool&) = delete;
    BufferPool& operator=(const BufferPool&) = delete;

    // A tensor of the given shape and layout. Its content is undefined, except that the padding
    // lanes of a partial last group are zero.
    Tensor make(int c, int h, int w, int block, bool bf16 = false);
    // The same in signed bytes standing for multiples of `scale`.
    Tensor makeS8(int c, int h, int w, int block, float scale);
    Tensor make(const Shape& s, int block) { return make(s.c, s.h, s.w, block); }

    // Frees the buffers nobody uses.
    void trim();
    std::size_t bytesHeld() const;

private:
    Tensor make(int c, int h, int w, int block, bool bf16, float s8Scale);
    struct State;
    std::shared_ptr<State> state_;
};

// Fills the padding lanes of a partial last channel group with zero.
void ZeroPadding(Tensor& t);

// The same values in another channel layout (and the same number format).
Tensor ConvertLayout(const Tensor& t, int block, BufferPool& pool);

// A bfloat16 or int8 tensor's values as float32, in the same layout; which is exact.
Tensor ToFloat(const Tensor& t, BufferPool& pool);

} // namespace qorx
