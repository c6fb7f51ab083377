#pragma once
// What the processor offers the convolutions, read once from the processor itself (and from what
// the system has switched on for this process).

#include <string>

namespace qorx {

struct CpuFeatures {
    bool avx2 = false;
    bool avx512 = false; // AVX-512 F, BW, VL and DQ: what the library's AVX-512 kernels need
    bool vnni = false;   // AVX-512 VNNI or AVX-VNNI: byte multiply-adds for int8
    bool bf16 = false;   // AVX-512 BF16
    bool amx = false;    // AMX tiles with bfloat16 and int8
};

const CpuFeatures& ProcessorFeatures();

// "AVX2 AVX-512 VNNI BF16", in that order; "none of AVX2, AVX-512, VNNI, BF16, AMX" without any.
std::string FeatureText(const CpuFeatures& f);

} // namespace qorx
