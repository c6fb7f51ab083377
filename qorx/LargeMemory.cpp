#include "qorx/LargeMemory.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

#ifdef __linux__
#include <fstream>
#include <string>

#include <sys/mman.h>
#include <sys/prctl.h>
#endif

namespace qorx {

namespace {

constexpr std::size_t kPage = 4096;
constexpr std::size_t kHugePage = std::size_t(2) << 20;
constexpr std::size_t kLargeFrom = std::size_t(512) << 10;
constexpr std::size_t kHeader = 64; // keeps the mapping's length, and the 64-byte alignment

#ifdef __linux__
// Brings in the pages of a mapping at once, one call instead of a fault per page.
void Populate(void* p, std::size_t length)
{
    if (madvise(p, length, MADV_POPULATE_WRITE) != 0)
        for (std::size_t at = 0; at < length; at += kPage)
            static_cast<volatile char*>(p)[at] = 0;
}

// Whether the system gives 2 MiB pages to mappings that ask for them. Where it does not, whole
// 2 MiB would only bring in more 4 KiB pages than the buffer needs.
bool HugePages()
{
    static const bool on = [] {
        if (prctl(PR_GET_THP_DISABLE, 0, 0, 0, 0) == 1)
            return false;
        std::ifstream f("/sys/kernel/mm/transparent_hugepage/enabled");
        std::string modes;
        return std::getline(f, modes) && modes.find("[never]") == std::string::npos;
    }();
    return on;
}

// A mapping's length for `bytes` and the header: whole 2 MiB pages where the system has them.
std::size_t MappingLength(std::size_t bytes)
{
    const std::size_t unit = HugePages() ? kHugePage : kPage;
    return (bytes + kHeader + unit - 1) / unit * unit;
}

// `length` bytes (from MappingLength) that start on a 2 MiB boundary where the system has 2 MiB
// pages, not yet brought in: only the part of a mapping that covers whole aligned 2 MiB can be
// given 2 MiB pages, and the system's own choice of address leaves up to 2 MiB at the ends to
// 4 KiB pages.
char* MapAligned(std::size_t length)
{
    if (!HugePages()) {
        void* p = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        return p == MAP_FAILED ? nullptr : static_cast<char*>(p);
    }
    const std::size_t span = length + kHugePage;
    void* raw = mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED)
        return nullptr;
    const auto start = reinterpret_cast<std::uintptr_t>(raw);
    const std::uintptr_t aligned = (start + kHugePage - 1) / kHugePage * kHugePage;
    const std::size_t head = aligned - start;
    if (head > 0)
        munmap(raw, head);
    if (span - head > length)
        munmap(reinterpret_cast<char*>(aligned) + length, span - head - length);
    madvise(reinterpret_cast<void*>(aligned), length, MADV_HUGEPAGE);
    return reinterpret_cast<char*>(aligned);
}
#endif

} // namespace

void* AllocateLarge(std::size_t bytes)
{
#ifdef __linux__
    if (bytes >= kLargeFrom) {
        const std::size_t length = MappingLength(bytes);
        char* p = MapAligned(length);
        if (!p)
            return nullptr;
        Populate(p, length);
        std::memcpy(p, &length, sizeof length);
        return p + kHeader;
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
        const std::size_t grown = MappingLength(bytes);
        if (grown <= length)
            return p;
        // The pages already in move to the start of a new aligned mapping (or stay, where the
        // mapping can grow where it is); only the rest is brought in.
        void* q = mremap(base, length, grown, 0);
        if (q == MAP_FAILED) {
            char* target = MapAligned(grown);
            if (!target)
                return nullptr;
            q = mremap(base, length, length, MREMAP_MAYMOVE | MREMAP_FIXED, target);
            if (q == MAP_FAILED) {
                munmap(target, grown);
                return nullptr;
            }
            if (HugePages())
                madvise(q, grown, MADV_HUGEPAGE);
        }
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
