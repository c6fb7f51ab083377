#include "RegionRuns.h"

#include <algorithm>
#include <cstring>
#include <numeric>

#include "ScratchFiles.h"

namespace processing {

namespace {

// Rounds down or up to a multiple of step.
int Down(int value, int step)
{
    return value / step * step;
}

int Up(int value, int step)
{
    return (value + step - 1) / step * step;
}

} // namespace

std::optional<RegionRun> PlanRegionRun(const RunPlan& plan, int scale, QSize picture, QRect region)
{
    if (plan.refusal != RunStatus::Done || scale <= 0 || plan.preShrink == 0 || plan.postShrink == 0)
        return std::nullopt;
    const int before = plan.preShrink, after = plan.postShrink;
    // A picture pixel of the engine's input is `before` pixels of the picture; its result starts
    // on a whole result pixel when it is a multiple of `after`.
    const int step = before * std::lcm(after, kRegionGrid);
    const QRect inPicture = region & QRect(QPoint(0, 0), picture);
    if (inPicture.isEmpty())
        return std::nullopt;
    const int x0 = Down(inPicture.left(), step), y0 = Down(inPicture.top(), step);
    const int x1 = std::min(picture.width(), Up(inPicture.right() + 1, step));
    const int y1 = std::min(picture.height(), Up(inPicture.bottom() + 1, step));
    const int context = kRegionContext * before;
    const int cx0 = Down(std::max(0, x0 - context), step), cy0 = Down(std::max(0, y0 - context), step);
    const int cx1 = std::min(picture.width(), x1 + context), cy1 = std::min(picture.height(), y1 + context);

    // In the engine's input pixels (the shrink before keeps whole pixels only), then in the
    // result's: the shrink after the engine keeps whole pixels only too.
    const auto result = [&](int inputPixels) { return inputPixels * scale / after; };
    const int ex0 = x0 / before, ey0 = y0 / before, ex1 = x1 / before, ey1 = y1 / before;
    const int cex0 = cx0 / before, cey0 = cy0 / before;
    RegionRun run;
    run.region = QRect(QPoint(x0, y0), QPoint(x1 - 1, y1 - 1));
    run.crop = QRect(QPoint(cx0, cy0), QPoint(cx1 - 1, cy1 - 1));
    run.inWhole = QRect(QPoint(result(ex0), result(ey0)), QPoint(result(ex1) - 1, result(ey1) - 1));
    run.inCrop = run.inWhole.translated(-result(cex0), -result(cey0));
    if (run.inWhole.isEmpty())
        return std::nullopt;
    return run;
}

imaging::ImageBuffer CopyArea(const imaging::ImageBuffer& picture, QRect area)
{
    area &= QRect(0, 0, picture.width, picture.height);
    imaging::ImageBuffer copy(area.width(), area.height());
    copy.filter = picture.filter;
    for (int y = 0; y < area.height(); ++y)
        std::memcpy(copy.row(y), picture.row(area.top() + y) + std::size_t(area.left()) * 4,
                    std::size_t(area.width()) * 4);
    return copy;
}

void WriteRegionInput(const QString& path, QRect crop, const QString& input)
{
    WriteScratchPicture(CopyArea(LoadPicture(path), crop), input);
}

} // namespace processing
