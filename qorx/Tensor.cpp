/*
 * Hands out tensor memory from a pool of reusable buffers and copies tensors into another channel
 * layout or into float32. A request looks for a free buffer first and allocates only when none
 * fits or can be grown. The tensor's shared pointer carries a deleter that puts the buffer back on
 * the free list once the last copy of the tensor goes. ConvertLayout and ToFloat draw their
 * results from the same pool.
 */
#include "qorx/Tensor.h"

#include "qorx/LargeMemory.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

namespace qorx {

// Owned by the pool and also by the deleter of each buffer in use, so a tensor may outlive its
// BufferPool. Capacities count floats, whatever number format the buffer last held.
struct BufferPool::State {
    struct Free {
        float* ptr;
        std::size_t capacity;
    };
    std::mutex mutex;
    std::vector<Free> free;
    std::size_t held = 0; // bytes, in use and free

    // Runs on whichever thread drops the last tensor, hence the lock. `held` stays as it is, since
    // it counts free buffers too.
    void giveBack(float* p, std::size_t capacity)
    {
        std::lock_guard lock(mutex);
        free.push_back({p, capacity});
    }

    // No lock: the last owner is gone, so no buffer is in use and the free list holds them all.
    ~State()
    {
        for (auto& f : free)
            FreeLarge(f.ptr);
    }
};

BufferPool::BufferPool() : state_(std::make_shared<State>()) {}
BufferPool::~BufferPool() = default;

Tensor BufferPool::makeS8(int c, int h, int w, int block, float scale)
{
    return make(c, h, w, block, false, scale);
}

Tensor BufferPool::make(int c, int h, int w, int block, bool bf16)
{
    return make(c, h, w, block, bf16, 0.f);
}

// An s8Scale above 0 selects int8 and takes precedence over bf16; the public make passes 0 for the
// other formats.
Tensor BufferPool::make(int c, int h, int w, int block, bool bf16, float s8Scale)
{
    Tensor t;
    t.c = c;
    t.h = h;
    t.w = w;
    t.block = block;
    t.bf16 = bf16;
    t.s8 = s8Scale > 0.f;
    t.scale = t.s8 ? s8Scale : 1.f;
    // In floats; rounded up so that tiles of nearly the same size find each other's buffers.
    const std::size_t need = std::max<std::size_t>((t.bytes() + 3) / 4, 1);
    // For example, 3 x 100 x 100 in int8 with block 16 takes 160000 bytes, so need is 40000 floats
    // and capacity 40960.
    const std::size_t capacity = (need + 1023) / 1024 * 1024;

    float* ptr = nullptr;
    std::size_t got = 0;
    {
        std::lock_guard lock(state_->mutex);
        auto& fl = state_->free;
        // Best fit: the smallest free buffer that is large enough, which leaves larger ones for
        // larger requests.
        auto best = fl.end();
        for (auto it = fl.begin(); it != fl.end(); ++it)
            if (it->capacity >= need && (best == fl.end() || it->capacity < best->capacity))
                best = it;
        if (best != fl.end()) {
            ptr = best->ptr;
            got = best->capacity;
            fl.erase(best);
        } else {
            // Nothing fits: the smaller free buffers are of a shape that has passed. The largest
            // of them grows into the new one, so that the memory it has already touched serves
            // again; the others go.
            auto largest = fl.end();
            for (auto it = fl.begin(); it != fl.end(); ++it)
                if (largest == fl.end() || it->capacity > largest->capacity)
                    largest = it;
            if (largest != fl.end()) {
                // Every free capacity is below need here, so the difference added to `held` cannot
                // wrap. If growing fails, the entry stays in the list and the loop below frees it.
                if (void* grown = GrowLarge(largest->ptr, capacity * sizeof(float))) {
                    ptr = static_cast<float*>(grown);
                    got = capacity;
                    state_->held += (capacity - largest->capacity) * sizeof(float);
                    fl.erase(largest);
                }
            }
            for (auto it = fl.begin(); it != fl.end();) {
                if (it->capacity < need) {
                    state_->held -= it->capacity * sizeof(float);
                    FreeLarge(it->ptr);
                    it = fl.erase(it);
                } else {
                    ++it;
                }
            }
        }
    }
    // Allocated outside the lock, so other threads can take and return buffers meanwhile.
    if (!ptr) {
        ptr = static_cast<float*>(AllocateLarge(capacity * sizeof(float)));
        if (!ptr)
            throw std::bad_alloc();
        got = capacity;
        std::lock_guard lock(state_->mutex);
        state_->held += capacity * sizeof(float);
    }
    // The deleter keeps the buffer's real capacity, not the size asked for, so a large buffer lent
    // to a small tensor comes back at full size.
    auto state = state_;
    t.mem_ = std::shared_ptr<float>(ptr, [state, got](float* p) { state->giveBack(p, got); });
    // A reused buffer still holds old values, and layers may fill the real channels only.
    if (t.hasPadding())
        std::memset(ptr, 0, t.bytes());
    return t;
}

void BufferPool::trim()
{
    std::lock_guard lock(state_->mutex);
    for (auto& f : state_->free) {
        state_->held -= f.capacity * sizeof(float);
        FreeLarge(f.ptr);
    }
    state_->free.clear();
}

std::size_t BufferPool::bytesHeld() const
{
    std::lock_guard lock(state_->mutex);
    return state_->held;
}

// With 20 channels in blocks of 16, the last group is number 1 and its lanes 4 to 15 are cleared
// at every pixel.
void ZeroPadding(Tensor& t)
{
    if (!t.hasPadding())
        return;
    if (t.s8) {
        const int g = t.groups() - 1;
        auto* base = static_cast<std::int8_t*>(t.raw()) + std::size_t(g) * t.plane() * t.block;
        for (std::size_t p = 0; p < t.plane(); ++p)
            for (int l = t.c % t.block; l < t.block; ++l)
                base[p * t.block + l] = 0;
        return;
    }
    if (t.bf16) {
        const int g = t.groups() - 1;
        auto* base = static_cast<std::uint16_t*>(t.raw()) + std::size_t(g) * t.plane() * t.block;
        for (std::size_t p = 0; p < t.plane(); ++p)
            for (int l = t.c % t.block; l < t.block; ++l)
                base[p * t.block + l] = 0;
        return;
    }
    const int g = t.groups() - 1;
    const int first = t.c % t.block;
    float* base = t.data() + std::size_t(g) * t.plane() * t.block;
    for (std::size_t p = 0; p < t.plane(); ++p)
        for (int l = first; l < t.block; ++l)
            base[p * t.block + l] = 0.f;
}

namespace {

// Value only sets the element width; bits are copied unchanged. Going from block 8 to 16, channel
// 10 moves from group 1, lane 2 to group 0, lane 10. Only real channels are visited, so the
// padding keeps the zeros that make wrote.
template <class Value>
void CopyLayout(const Tensor& t, Tensor& out)
{
    const int c = t.c, sb = t.block, block = out.block;
    const std::size_t plane = t.plane();
    const Value* src = static_cast<const Value*>(t.raw());
    Value* dst = static_cast<Value*>(out.raw());
#pragma omp parallel for schedule(static) if (out.size() > (1u << 16))
    for (int ch = 0; ch < c; ++ch) {
        const Value* s = src + std::size_t(ch / sb) * plane * sb + ch % sb;
        Value* d = dst + std::size_t(ch / block) * plane * block + ch % block;
        for (std::size_t p = 0; p < plane; ++p)
            d[p * block] = s[p * sb];
    }
}

} // namespace

Tensor ConvertLayout(const Tensor& t, int block, BufferPool& pool)
{
    Tensor out = t.s8 ? pool.makeS8(t.c, t.h, t.w, block, t.scale) : pool.make(t.c, t.h, t.w, block, t.bf16);
    if (t.s8)
        CopyLayout<std::int8_t>(t, out);
    else if (t.bf16)
        CopyLayout<std::uint16_t>(t, out);
    else
        CopyLayout<float>(t, out);
    return out;
}

// A float32 tensor comes back sharing its memory, so neither copy is unique() while both live.
Tensor ToFloat(const Tensor& t, BufferPool& pool)
{
    if (!t.bf16 && !t.s8)
        return t;
    Tensor out = pool.make(t.c, t.h, t.w, t.block);
    const std::ptrdiff_t n = std::ptrdiff_t(t.size());
    if (t.s8) {
        const auto* src = static_cast<const std::int8_t*>(t.raw());
        float* dst = out.data();
        const float scale = t.scale;
#pragma omp parallel for schedule(static) if (n > (1 << 16))
        for (std::ptrdiff_t i = 0; i < n; ++i)
            dst[i] = float(src[i]) * scale;
        return out;
    }
    const auto* src = static_cast<const std::uint16_t*>(t.raw());
    float* dst = out.data();
#pragma omp parallel for schedule(static) if (n > (1 << 16))
    for (std::ptrdiff_t i = 0; i < n; ++i) {
        // The lower 16 bits become zero: 0x3F80 turns into 0x3F800000, which is 1.0.
        const std::uint32_t bits = std::uint32_t(src[i]) << 16;
        std::memcpy(dst + i, &bits, 4);
    }
    return out;
}

} // namespace qorx
