/*
 * Decides whether a divider move may redraw, and holds the one replaceable clock behind the drag's
 * ticks.
 */
#include "DividerDrag.h"

#include <utility>

#include "platform/Ticks.h"

namespace viewer {

namespace {
TickSource& CurrentSource()
{
    static TickSource source;
    return source;
}
} // namespace

bool DividerMoveDue(std::uint32_t now, std::uint32_t lastRedraw)
{
    // Across a wrap, now 0x18 less lastRedraw 0xFFFFFFF0 is 0x28, 40, so the move is due.
    return std::uint32_t(now - lastRedraw) >= kDividerRedrawInterval;
}

std::uint32_t DragTickCount()
{
    const TickSource& source = CurrentSource();
    return source ? source() : platform::TickCount();
}

TickSource SetDragTickSource(TickSource source)
{
    return std::exchange(CurrentSource(), std::move(source));
}

} // namespace viewer
