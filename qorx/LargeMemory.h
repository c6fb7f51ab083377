#pragma once
// Memory for the engine's big buffers: the activations between layers, the output band, the
// convolutions' scratch and the output file's buffer.
//
// A run touches each of these buffers for the first time while the network runs, and every
// 4 KiB page touched first costs the kernel a fault: a 1-megapixel picture enlarged by 4 at
// tile 0 touches about half a gigabyte, which was some 100 ms of a 1.4 s run, and in a virtual
// machine a fault costs far more (about 16 us each on the AMD EPYC machines these figures come
// from, where 12 MB touched in 4 KiB pages took 50 ms and in 2 MiB pages 1 ms). On Linux, buffers
// of 512 KiB and more are therefore mapped in whole 2 MiB pages, starting on a 2 MiB boundary so
// that none of the mapping is left to 4 KiB pages, with their pages brought in at once (one call
// instead of a fault per page); a buffer that must grow keeps the pages it has (mremap) and
// brings in the rest at once, so that the memory a passing shape touched serves the next one.
// Elsewhere, and for small buffers, this is an ordinary aligned allocation.

#include <cstddef>

namespace qorx {

// At least `bytes` bytes aligned to 64, or nullptr when the system has no memory to give.
// Free with FreeLarge.
void* AllocateLarge(std::size_t bytes);
void FreeLarge(void* p);
// p, from AllocateLarge, made at least `bytes` long, keeping its pages where the system can;
// its content is not kept in every case. nullptr, with p still valid, when there is no memory.
void* GrowLarge(void* p, std::size_t bytes);

} // namespace qorx
