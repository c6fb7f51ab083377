#pragma once
#include <cstdint>

namespace platform {
// Milliseconds on a monotonic clock, wrapping at 32 bits like a system tick count.
std::uint32_t TickCount();
}
