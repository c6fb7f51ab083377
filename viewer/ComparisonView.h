#pragma once
// The before/after view: where the view sits in its panel, where the divider splits it, and the
// composition of the shown picture from the two view-sized previews.

#include <QImage>
#include <QPoint>
#include <QRect>
#include <QSize>

namespace viewer {

// The view's geometry for a picture of `picture` pixels in a panel of `panel` pixels: as wide as
// the panel and centred vertically when the picture is relatively wider (or as wide) as the
// panel, else as high as the panel and centred horizontally. Before any picture is loaded the
// view fills the panel at `currentPos`. A panel or picture without area gives a view without area
// and never divides by zero.
QRect FitPreview(QSize panel, QSize picture, bool imageLoaded, QPoint currentPos);

// The divider's top-left corner that centres it in the panel (halves truncated toward zero).
QPoint CentredDivider(QSize panel, QSize divider);

// The view column at which the result begins: the divider's centre column in view pixels,
// scaled to the source preview's width and limited to 0..previewWidth (a split beyond either
// edge gives the whole picture to one side). A view without width gives 0.
int SplitColumn(int dividerLeft, int dividerWidth, int viewLeft, int viewWidth, int previewWidth);

// The view holding only the source preview. `view` has the source preview's size.
void ComposeSourceOnly(QImage& view, const QImage& source);

// Source preview left of column `split`, result preview from it on. Nothing is resampled: rows
// are copied between bitmaps of the view's size. Should the result preview differ in size, its
// part right of the split is stretched over the view's part, as a rectangle copy would; when
// nothing of it is left to stretch, the view's part is cleared to transparent.
void ComposeComparison(QImage& view, const QImage& source, const QImage& result, int split);

} // namespace viewer
