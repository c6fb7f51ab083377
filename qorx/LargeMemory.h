#pragma once
// Memory for the engine's big buffers: the activations between layers and the output band.
//
// A run touches each of these buffers for the first time while the network runs, and every
// 4 KiB page touched first costs the kernel a fault: a 1-megapixel picture enlarged by 4 at
// tile 0 touches about half a gigabyte, which was some 100 ms of a 1.4 s run. On Linux, buffers
// of 4 MiB and more are therefore mapped with their pages brought in at once (one call instead of
// a fault per page), in 2 MiB pages where the system gives them, and a buffer that must grow
// keeps the pages it has (mremap) and brings in the rest at once, so that the memory a passing
// shape touched serves the next one. Elsewhere, and for small buffers, this is an ordinary
// aligned allocation. (2 MiB pages took a 256 x 256 picture's first pass through gen from about
// 155 to 130 ms of processor time on one thread, AVX-512 EPYC.)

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
