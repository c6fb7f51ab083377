#pragma once
// A run on a region of a picture that gives the very pixels the region has in a run on the whole
// picture. The region goes to the engine with the context that the steps of the run look at around
// each pixel (the shrink before the engine, the network, the shrink after it, the soft blend), and
// it starts on a grid that their steps keep to, so that each of its pixels is made from the same
// source pixels with the same weights as in the whole run.

#include <QRect>
#include <QSize>
#include <optional>

#include "imaging/ImageBuffer.h"
#include "ModelRuns.h"
#include "RegionContext.h"

namespace processing {

struct RegionRun {
    QRect region;   // the region as it is run: widened to the grid, within the picture
    QRect crop;     // the part of the picture, in its pixels, that the run is given
    QRect inCrop;   // where the region's result lies in the crop's result
    QRect inWhole;  // where it lies in the whole picture's result
};

// The run on `region` (picture pixels; widened to the grid and limited to the picture) of a
// picture of `picture` pixels with `plan`, whose model enlarges `scale` times. None when the
// region holds no pixel of the result, or the plan refuses to run.
std::optional<RegionRun> PlanRegionRun(const RunPlan& plan, int scale, QSize picture, QRect region);

// The part `area` of the picture, a copy.
imaging::ImageBuffer CopyArea(const imaging::ImageBuffer& picture, QRect area);

// Writes the picture file's part `crop` to `input`, a new scratch PNG: what the region run hands
// to PrepareRun in place of the picture. A damaged picture fails as the whole run does.
void WriteRegionInput(const QString& path, QRect crop, const QString& input);

} // namespace processing
