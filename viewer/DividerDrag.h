#pragma once
// The divider drag's redraw throttle. Redraws come at most once per interval, counted from the
// end of the previous redraw; moves in between are dropped, not queued.

#include <cstdint>
#include <functional>

namespace viewer {

inline constexpr std::uint32_t kDividerRedrawInterval = 40;  // milliseconds

// Whether a divider move read at tick `now` may redraw after the last redraw ended at `lastRedraw`.
// Tick counts wrap at 32 bits; the difference is taken modulo 2^32.
bool DividerMoveDue(std::uint32_t now, std::uint32_t lastRedraw);

// The millisecond tick count that the drag reads: the system's, unless a test put its own clock in.
using TickSource = std::function<std::uint32_t()>;
std::uint32_t DragTickCount();
// Replaces the clock and returns the previous one; an empty function restores the system's.
TickSource SetDragTickSource(TickSource source);

} // namespace viewer
