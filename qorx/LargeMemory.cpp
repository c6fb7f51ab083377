#include "qorx/LargeMemory.h"

#include <cstdlib>
#include <cstring>

#ifdef __linux__
#include <sys/mman.h>
#endif

namespace qorx {

namespace {

constexpr std::size_t kPage = 4096;
constexpr std::size_t kLargeFrom = std::size_t(4) << 20;
constexpr std::size_t kHeader = 64; // keeps the mapping's length, and the 64-byte alignment

#ifdef __linux__
// Brings in the pages of a mapping at once, one call instead of a fault per page; in 2 MB pages
// where the mapping asks for them and the system gives them. A fresh process's first network
// pass spent a quarter of its time on the faults of thousands of 4 kB pages.
void Populate(void* p, std::size_t length)
{
    if (madvise(p, length, MADV_POPULATE_WRITE) != 0)
        for (std::size_t at = 0; at < length; at += kPage)
            static_cast<volatile char*>(p)[at] = 0;
}
#endif

} // namespace

void* AllocateLarge(std::size_t bytes)
{
#ifdef __linux__
    if (bytes >= kLargeFrom) {
        const std::size_t length = (bytes + kHeader + kPage - 1) / kPage * kPage;
        void* p = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED)
            return nullptr;
        madvise(p, length, MADV_HUGEPAGE);
        Populate(p, length);
        std::memcpy(p, &length, sizeof length);
        return static_cast<char*>(p) + kHeader;
    }
#endif
    void* p = std::aligned_alloc(64, (bytes + kHeader + 63) / 64 * 64);
    if (!p)
        return nullptr;
    std::memset(p, 0, sizeof(std::size_t));
    return static_cast<char*>(p) + kHeader;
}

void* GrowLarge(void* p, std::size_t bytes)
{
    char* base = static_cast<char*>(p) - kHeader;
    std::size_t length;
    std::memcpy(&length, base, sizeof length);
#ifdef __linux__
    if (length && bytes >= kLargeFrom) {
        const std::size_t grown = (bytes + kHeader + kPage - 1) / kPage * kPage;
        if (grown <= length)
            return p;
        void* q = mremap(base, length, grown, MREMAP_MAYMOVE);
        if (q == MAP_FAILED)
            return nullptr;
        Populate(static_cast<char*>(q) + length, grown - length);
        std::memcpy(q, &grown, sizeof grown);
        return static_cast<char*>(q) + kHeader;
    }
#endif
    void* q = AllocateLarge(bytes);
    if (q)
        FreeLarge(p);
    return q;
}

void FreeLarge(void* p)
{
    if (!p)
        return;
    char* base = static_cast<char*>(p) - kHeader;
    std::size_t length;
    std::memcpy(&length, base, sizeof length);
#ifdef __linux__
    if (length) {
        munmap(base, length);
        return;
    }
#endif
    std::free(base);
}

} // namespace qorx
