#include "ComparisonView.h"

#include "platform/Rounding.h"

#include <QPainter>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace viewer {

namespace {

// whole * numerator / denominator to the nearest integer; 0 when the denominator is 0, which
// only a picture without area gives.
int ScaledSide(int whole, int numerator, int denominator)
{
    if (denominator == 0)
        return 0;
    const double product = double(std::int64_t(whole) * std::int64_t(numerator));
    return std::max(0, platform::RoundHalfEven(product / double(denominator)));
}

void CopyColumns(QImage& to, const QImage& from, int first, int last)
{
    if (first >= last)
        return;
    Q_ASSERT(to.depth() == 32 && from.depth() == 32);
    const std::size_t offset = std::size_t(first) * 4;
    const std::size_t bytes = std::size_t(last - first) * 4;
    const int rows = std::min(to.height(), from.height());
    for (int y = 0; y < rows; ++y)
        std::memcpy(to.scanLine(y) + offset, from.constScanLine(y) + offset, bytes);
}

} // namespace

QRect FitPreview(QSize panel, QSize picture, bool imageLoaded, QPoint currentPos)
{
    const int pw = panel.width();
    const int ph = panel.height();
    if (!imageLoaded)
        return QRect(currentPos, QSize(pw, ph));
    const double panelAspect = double(pw) / double(ph);
    const double imageAspect = double(picture.width()) / double(picture.height());
    // An undefined comparison (0 / 0 on either side) fits to width, as "not taller" does.
    const bool fitToWidth = !(imageAspect < panelAspect);
    if (fitToWidth) {
        const int height = ScaledSide(pw, picture.height(), picture.width());
        return QRect(0, (ph - height) / 2, pw, height);
    }
    const int width = ScaledSide(ph, picture.width(), picture.height());
    return QRect((pw - width) / 2, 0, width, ph);
}

QPoint CentredDivider(QSize panel, QSize divider)
{
    return QPoint((panel.width() - divider.width()) / 2, (panel.height() - divider.height()) / 2);
}

int SplitColumn(int dividerLeft, int dividerWidth, int viewLeft, int viewWidth, int previewWidth)
{
    if (viewWidth <= 0 || previewWidth <= 0)
        return 0;
    const double split = double(dividerLeft) + double(dividerWidth / 2) - double(viewLeft);
    const double column = double(previewWidth) * (split / double(viewWidth));
    if (!(column > 0))
        return 0;
    if (column >= double(previewWidth))
        return previewWidth;
    return platform::RoundHalfEven(column);
}

void ComposeSourceOnly(QImage& view, const QImage& source)
{
    CopyColumns(view, source, 0, std::min(view.width(), source.width()));
}

void ComposeComparison(QImage& view, const QImage& source, const QImage& result, int split)
{
    const int width = view.width();
    split = std::clamp(split, 0, width);
    CopyColumns(view, source, 0, std::min(split, source.width()));
    if (result.size() == view.size()) {
        CopyColumns(view, result, split, width);
        return;
    }
    // Only reached when the result preview was not refreshed with the view: never on the drag path.
    if (split >= width)
        return;
    if (split >= result.width() || result.height() <= 0) {
        // Nothing of the result reaches the view: clear its part rather than leave stale pixels.
        for (int y = 0; y < view.height(); ++y)
            std::memset(view.scanLine(y) + std::size_t(split) * 4, 0, std::size_t(width - split) * 4);
        return;
    }
    QPainter painter(&view);
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.drawImage(QRect(split, 0, width - split, view.height()), result,
                      QRect(split, 0, result.width() - split, result.height()));
}

} // namespace viewer
