/*
 * Reports an instruction set only when CPUID says the processor has it and XCR0 says the system
 * keeps its registers. On other architectures every feature stays false. Detection runs once, on
 * the first call of ProcessorFeatures, and later calls share the result.
 */
#include "qorx/CpuFeatures.h"

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

namespace qorx {

namespace {

#if defined(__x86_64__) || defined(__i386__)
// Reads XCR0. The instruction faults unless the system has set OSXSAVE, so Detect tests that bit
// first.
unsigned long long EnabledStates()
{
    unsigned eax = 0, edx = 0;
    __asm__ volatile("xgetbv" : "=a"(eax), "=d"(edx) : "c"(0));
    return (static_cast<unsigned long long>(edx) << 32) | eax;
}
#endif

CpuFeatures Detect()
{
    CpuFeatures f;
#if defined(__x86_64__) || defined(__i386__)
    unsigned a, b, c, d;
    if (!__get_cpuid(1, &a, &b, &c, &d))
        return f;
    const bool osxsave = (c >> 27) & 1;
    if (!osxsave)
        return f;
    // The registers the system saves and restores: without them the instructions may not be used.
    const unsigned long long xcr0 = EnabledStates();
    // Bits 1 and 2 are the SSE and AVX registers, bits 5 to 7 the AVX-512 ones, bits 17 and 18 the
    // AMX tiles.
    const bool ymm = (xcr0 & 0x6) == 0x6;
    const bool zmm = ymm && (xcr0 & 0xe0) == 0xe0;
    const bool tiles = (xcr0 & 0x60000) == 0x60000;
    if (__get_cpuid_max(0, nullptr) < 7)
        return f;
    __cpuid_count(7, 0, a, b, c, d);
    // Copied because the next query overwrites a to d.
    const unsigned ebx7 = b, ecx7 = c, edx7 = d;
    __cpuid_count(7, 1, a, b, c, d);
    const unsigned eax71 = a;
    f.avx2 = ymm && ((ebx7 >> 5) & 1);
    const unsigned avx512Core = (1u << 16) | (1u << 17) | (1u << 30) | (1u << 31); // F, DQ, BW, VL
    f.avx512 = zmm && (ebx7 & avx512Core) == avx512Core;
    // Either form will do: the AVX-512 one, or AVX-VNNI on a processor with AVX2 alone.
    f.vnni = (f.avx512 && ((ecx7 >> 11) & 1)) || (f.avx2 && ((eax71 >> 4) & 1));
    f.bf16 = f.avx512 && ((eax71 >> 5) & 1);
    f.amx = tiles && ((edx7 >> 22) & 1) && ((edx7 >> 24) & 1) && ((edx7 >> 25) & 1);
#endif
    return f;
}

} // namespace

const CpuFeatures& ProcessorFeatures()
{
    static const CpuFeatures features = Detect();
    return features;
}

std::string FeatureText(const CpuFeatures& f)
{
    std::string text;
    auto add = [&](bool has, const char* name) {
        if (!has)
            return;
        if (!text.empty())
            text += ' ';
        text += name;
    };
    add(f.avx2, "AVX2");
    add(f.avx512, "AVX-512");
    add(f.vnni, "VNNI");
    add(f.bf16, "BF16");
    add(f.amx, "AMX");
    return text.empty() ? "none of AVX2, AVX-512, VNNI, BF16, AMX" : text;
}

} // namespace qorx
