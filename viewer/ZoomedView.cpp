/*
 * Works out where a zoomed picture lies in its panel and draws the visible part, redrawing only
 * what a move uncovers. ZoomedLayers::Update sends each stale area through DrawLayer, which
 * samples a PictureLevels copy sharply or smoothly into one of two ring-shaped layers; Compose
 * then joins the layers at the divider. Update has to run before Compose, which leaves the view
 * untouched while the layers are empty or of another size. Pixels are handled as 32-bit words with
 * alpha in the top byte.
 */
#include "ZoomedView.h"

#include <QRegion>
#include <algorithm>
#include <cmath>
#include <cstring>

#include "DisplayBitmap.h"

namespace viewer {

namespace {

// Round percentages; the fit's zoom joins them in ZoomStep.
constexpr double kZoomLadder[] = {1.0 / 32, 1.0 / 24, 1.0 / 16, 1.0 / 12, 0.125, 1.0 / 6, 0.25, 1.0 / 3, 0.5,
                                  2.0 / 3,  1.0,      1.5,      2.0,      3.0,   4.0,     6.0,  8.0,  12.0,
                                  16.0,     24.0,     32.0};

// Relative tolerance between zooms, so that two values differing only by rounding count as the
// same step.
constexpr double kSame = 1e-6;

// The largest value of the form k + fraction (k whole) that is at most `limit`, and the smallest
// that is at least it.
double AtMost(double limit, double fraction)
{
    // With limit 0 and fraction 0.3 this gives -0.7, the nearest position at or below 0 that keeps
    // the fraction.
    return std::floor(limit - fraction) + fraction;
}

double AtLeast(double limit, double fraction)
{
    return std::ceil(limit - fraction) + fraction;
}

// Keeps the fraction of `origin`, because ZoomedLayers::Update can reuse its pixels only after a
// whole-pixel move. For a panel of 100, a zoomed side of 250 and an origin of 5.25, the range is
// -149.75 to -0.75, so the origin becomes -0.75, exactly 6 pixels away.
double ConfineSide(double origin, int panel, double zoomed)
{
    if (zoomed <= panel)
        return (panel - zoomed) / 2.0;
    const double fraction = origin - std::floor(origin);
    const double highest = AtMost(0.0, fraction);
    const double lowest = AtLeast(panel - zoomed, fraction);
    // A side less than one pixel longer than the panel may have no position with this fraction in
    // range: 100.5 over 100 with fraction 0.2 gives lowest 0.2 and highest -0.8. std::clamp is
    // undefined for such reversed bounds.
    if (lowest > highest)
        return highest;
    return std::clamp(origin, lowest, highest);
}

// a and b in proportion w : 256 - w, two 8-bit channels at a time in each half of the word.
inline std::uint32_t Lerp(std::uint32_t a, std::uint32_t b, std::uint32_t w)
{
    // `w` must be 0..256. A channel's weighted sum is at most 255 * 256, which fits in 16 bits, so
    // it never carries into its neighbour; 0 gives exactly a and 256 exactly b.
    const std::uint32_t v = 256 - w;
    const std::uint32_t rb = (((a & 0xFF00FFu) * v + (b & 0xFF00FFu) * w) >> 8) & 0xFF00FFu;
    const std::uint32_t ag = (((a >> 8) & 0xFF00FFu) * v + ((b >> 8) & 0xFF00FFu) * w) & 0xFF00FF00u;
    return rb | ag;
}

inline const std::uint32_t* Row(const imaging::ImageBuffer& image, int y)
{
    return reinterpret_cast<const std::uint32_t*>(image.row(y));
}

inline std::uint32_t* Row(QImage& image, int y)
{
    return reinterpret_cast<std::uint32_t*>(image.scanLine(y));
}

// Picture columns or rows for target columns or rows `first`..`first + count`: the sample
// position of each target pixel's centre in the layer, for a layer of `layerSide` pixels over
// a picture side drawn `zoomedSide` target pixels long from `origin`.
struct Taps {
    std::vector<int> near, far;
    std::vector<std::uint32_t> weight;  // of `far`, 0..256
};

Taps SmoothTaps(int first, int count, double origin, double step, int layerSide)
{
    Taps taps;
    taps.near.resize(std::size_t(count));
    taps.far.resize(std::size_t(count));
    taps.weight.resize(std::size_t(count));
    for (int i = 0; i < count; ++i) {
        // The half pixels convert between pixel edges and pixel centres. With origin 0 and step 2,
        // target pixel 0 lands at 0.5, so layer pixels 0 and 1 are mixed with weight 128.
        const double at = (first + i + 0.5 - origin) * step - 0.5;
        const double floorAt = std::floor(at);
        const int near = int(floorAt);
        const std::uint32_t weight = std::uint32_t(std::lround((at - floorAt) * 256.0));
        // Past an edge both taps fall on the same pixel, which repeats the edge colour: position
        // -0.25 has near -1 and far 0, and both become 0.
        taps.near[std::size_t(i)] = std::clamp(near, 0, layerSide - 1);
        taps.far[std::size_t(i)] = std::clamp(near + 1, 0, layerSide - 1);
        taps.weight[std::size_t(i)] = weight;
    }
    return taps;
}

std::vector<int> NearestTaps(int first, int count, double origin, double step, int layerSide)
{
    std::vector<int> taps(static_cast<std::size_t>(count));
    // Half a pixel is not taken off again here, since the layer pixel containing the centre is
    // wanted. At step 0.25, target pixels 0 to 3 give 0.125 to 0.875, all in layer pixel 0.
    for (int i = 0; i < count; ++i)
        taps[std::size_t(i)] = std::clamp(int(std::floor((first + i + 0.5 - origin) * step)), 0, layerSide - 1);
    return taps;
}

void DrawSharp(QImage& target, QRect area, QPointF origin, double stepX, double stepY, const imaging::ImageBuffer& level)
{
    const std::vector<int> columns = NearestTaps(area.left(), area.width(), origin.x(), stepX, level.width);
    const std::vector<int> rows = NearestTaps(area.top(), area.height(), origin.y(), stepY, level.height);
    const std::size_t bytes = std::size_t(area.width()) * 4;
    for (int j = 0; j < area.height(); ++j) {
        std::uint32_t* out = Row(target, area.top() + j) + area.left();
        // Enlarged rows repeat, so the target row just finished is copied instead of being sampled
        // again; at step 0.25 that serves three rows out of four.
        if (j > 0 && rows[std::size_t(j)] == rows[std::size_t(j) - 1]) {
            std::memcpy(out, Row(target, area.top() + j - 1) + area.left(), bytes);
            continue;
        }
        const std::uint32_t* in = Row(level, rows[std::size_t(j)]);
        for (int i = 0; i < area.width(); ++i)
            out[i] = in[columns[std::size_t(i)]];
    }
}

void DrawSmooth(QImage& target, QRect area, QPointF origin, double stepX, double stepY, const imaging::ImageBuffer& level)
{
    const Taps columns = SmoothTaps(area.left(), area.width(), origin.x(), stepX, level.width);
    const Taps rows = SmoothTaps(area.top(), area.height(), origin.y(), stepY, level.height);
    const int width = area.width();
    // Rows of the level interpolated across, kept while consecutive target rows use them.
    std::vector<std::uint32_t> across[2] = {std::vector<std::uint32_t>(std::size_t(width)),
                                            std::vector<std::uint32_t>(std::size_t(width))};
    // The level row each buffer holds; -1 matches none, as the taps are clamped to 0 or more.
    int held[2] = {-1, -1};
    const auto fill = [&](int k, int y) {
        const std::uint32_t* in = Row(level, y);
        std::uint32_t* out = across[k].data();
        for (int i = 0; i < width; ++i)
            out[i] = Lerp(in[columns.near[std::size_t(i)]], in[columns.far[std::size_t(i)]], columns.weight[std::size_t(i)]);
        held[k] = y;
    };
    for (int j = 0; j < area.height(); ++j) {
        const std::size_t r = std::size_t(j);
        std::uint32_t* out = Row(target, area.top() + j) + area.left();
        const int near = rows.near[r];
        const int far = rows.far[r];
        const std::uint32_t w = rows.weight[r];
        // Going from rows 4 and 5 to rows 5 and 6, near row 5 is found in its buffer and only row
        // 6 is computed, over row 4. Each level row is thus usually interpolated once.
        int k = held[0] == near ? 0 : held[1] == near ? 1 : -1;
        if (k < 0) {
            k = held[0] == far ? 1 : 0;  // the far row may be needed as well: keep it
            fill(k, near);
        }
        // One row is enough here, so the far row is not computed and the other buffer keeps what
        // it holds.
        if (w == 0 || far == near) {
            std::memcpy(out, across[k].data(), std::size_t(width) * 4);
            continue;
        }
        const int other = 1 - k;
        if (held[other] != far)
            fill(other, far);
        const std::uint32_t* upper = across[k].data();
        const std::uint32_t* lower = across[other].data();
        for (int i = 0; i < width; ++i)
            out[i] = Lerp(upper[i], lower[i], w);
    }
}

// Straight-alpha pixels made opaque over the checkerboard, whose squares are anchored to the
// picture's corner so that they move with it.
void OverCheckerboard(QImage& target, QRect area, QPoint anchor)
{
    for (int y = area.top(); y <= area.bottom(); ++y) {
        std::uint32_t* out = Row(target, y);
        // Squares are 8 target pixels wide: offsets 0 to 7 fall in square 0, 8 to 15 in square 1.
        // Row and column parity together choose the shade.
        const int rowSquare = ((y - anchor.y()) >> 3) & 1;
        for (int x = area.left(); x <= area.right(); ++x) {
            const std::uint32_t p = out[x];
            const std::uint32_t a = p >> 24;
            const bool dark = ((((x - anchor.x()) >> 3) & 1) ^ rowSquare) != 0;
            const std::uint32_t under = (dark ? kCheckerDark : kCheckerLight) & 0xFFFFFFu;
            // Adding a >> 7 stretches alpha from 0..255 to the 0..256 that Lerp takes: 255 becomes
            // 256, so an opaque pixel keeps its exact colour, and 0 leaves the board alone.
            out[x] = 0xFF000000u | (Lerp(under, p, a + (a >> 7)) & 0xFFFFFFu);
        }
    }
}

// The % operator keeps the sign of `value`, so -3 in a ring of 10 leaves -3, which becomes 7.
// `size` must be positive.
int Wrap(int value, int size)
{
    const int rest = value % size;
    return rest < 0 ? rest + size : rest;
}

// Copies view columns [first, last) of one row from a ring row that begins the view at `start`.
void CopyFromRing(std::uint32_t* to, const std::uint32_t* ring, int width, int start, int first, int last)
{
    if (first >= last)
        return;
    // In a ring of width 10 starting at 7, columns 0 to 9 are copied as 3 pixels from ring column
    // 7 and then 7 from ring column 0.
    const int from = Wrap(start + first, width);
    const int before = std::min(last - first, width - from);
    std::memcpy(to + first, ring + from, std::size_t(before) * 4);
    if (before < last - first)
        std::memcpy(to + first + before, ring, std::size_t(last - first - before) * 4);
}

// The tolerance absorbs the rounding left when two origins are subtracted.
bool Whole(double value)
{
    return std::abs(value - std::round(value)) < 1e-9;
}

} // namespace

double FitZoom(QSize panel, QSize picture)
{
    if (picture.width() <= 0 || picture.height() <= 0 || panel.width() <= 0 || panel.height() <= 0)
        return 1.0;
    // A picture relatively narrower than the panel is bound by the height, otherwise by the width.
    // An 800 x 600 panel gives a 1000 x 500 picture zoom 0.8, drawn 800 x 400.
    const double panelAspect = double(panel.width()) / panel.height();
    const double imageAspect = double(picture.width()) / picture.height();
    return imageAspect < panelAspect ? double(panel.height()) / picture.height()
                                     : double(panel.width()) / picture.width();
}

double ZoomStep(double zoom, double fit, int direction)
{
    // Steps beyond these limits stay in the list but are passed over, and `next` keeps the old
    // zoom when none qualifies. With fit 0.2, a step out from 0.25 gives 0.2; another stays there,
    // as 1/6 is below the lowest. Any direction not above zero steps out.
    const double lowest = std::min(fit, 1.0);
    const double highest = std::max(fit, kMaxZoom);
    std::vector<double> steps(std::begin(kZoomLadder), std::end(kZoomLadder));
    steps.push_back(fit);
    std::sort(steps.begin(), steps.end());
    double next = zoom;
    if (direction > 0) {
        for (double step : steps)
            if (step > zoom * (1 + kSame) && step <= highest * (1 + kSame)) {
                next = step;
                break;
            }
    } else {
        for (auto step = steps.rbegin(); step != steps.rend(); ++step)
            if (*step < zoom * (1 - kSame) && *step >= lowest * (1 - kSame)) {
                next = *step;
                break;
            }
    }
    return next;
}

QString ZoomText(double zoom)
{
    const double percent = zoom * 100.0;
    // From 9.95 up one decimal would round to 10.0, so whole numbers begin there: 9.96 shows as 10
    // %, 9.94 as 9.9 %.
    if (percent >= 10.0 - 0.05)
        return QString::number(std::lround(percent)) + QStringLiteral(" %");
    return QString::number(percent, 'f', 1) + QStringLiteral(" %");
}

bool DrawsSharp(double zoom)
{
    return zoom >= kSharpZoom * (1 - kSame);
}

Placement ZoomAbout(const Placement& placement, double zoom, QPointF anchor)
{
    // Solves anchor = origin + point * zoom for the new origin: from zoom 1 at (0, 0), anchor
    // (100, 50) and zoom 2 give (-100, -50). The result is not confined; Confine does that
    // separately.
    const QPointF point = PicturePoint(placement, anchor);
    return Placement{zoom, anchor - point * zoom};
}

Placement Confine(const Placement& placement, QSize panel, QSize picture)
{
    Placement confined = placement;
    confined.origin.setX(ConfineSide(placement.origin.x(), panel.width(), picture.width() * placement.zoom));
    confined.origin.setY(ConfineSide(placement.origin.y(), panel.height(), picture.height() * placement.zoom));
    return confined;
}

QPointF PicturePoint(const Placement& placement, QPointF panelPoint)
{
    return (panelPoint - placement.origin) / placement.zoom;
}

QRect CoveredPixels(const Placement& placement, QSize panel, QSize picture)
{
    const auto span = [](double origin, double zoomed, int panelSide) {
        // Pixel i counts when i + 0.5 lies from `origin` up to, but not including, the far edge.
        // Origin 10.5 and length 4 give pixels 10 to 13. A picture wholly outside gives an empty
        // span, never a negative one.
        const int first = std::max(0, int(std::ceil(origin - 0.5)));
        const int end = std::min(panelSide, int(std::ceil(origin + zoomed - 0.5)));
        return std::pair<int, int>(first, std::max(first, end));
    };
    const auto [left, right] = span(placement.origin.x(), picture.width() * placement.zoom, panel.width());
    const auto [top, bottom] = span(placement.origin.y(), picture.height() * placement.zoom, panel.height());
    return QRect(left, top, right - left, bottom - top);
}

PictureLevels::PictureLevels(const imaging::ImageBuffer* picture)
    : picture_(picture), transparent_(picture && picture->hasTransparency())
{
}

// Walks down from the picture, building each copy that is still lacking from the one before. Needs
// a picture, so check empty() first. References stay valid while the object lives, because a
// growing vector moves only the pointers to the copies.
const imaging::ImageBuffer& PictureLevels::Level(int n)
{
    const imaging::ImageBuffer* level = picture_;
    for (int i = 0; i < n; ++i) {
        if (level->width <= 1 && level->height <= 1)
            return *level;
        if (std::size_t(i) < reduced_.size()) {
            level = reduced_[std::size_t(i)].get();
            continue;
        }
        const imaging::ImageBuffer& from = *level;
        // Odd sides round up so that the last row or column is not lost: 5 becomes 3, then 2, then
        // 1.
        auto half = std::make_unique<imaging::ImageBuffer>((from.width + 1) / 2, (from.height + 1) / 2);
        // Two channels at a time in each half of a word: four 8-bit values add up to 10 bits.
        const auto average = [](std::uint32_t a, std::uint32_t b, std::uint32_t c, std::uint32_t d) {
            // The added constant puts 2 in each channel's sum, so that dividing by four rounds to
            // nearest: 1, 2, 2 and 2 add up to 7, and 9 / 4 gives 2.
            const std::uint32_t rb = (a & 0xFF00FFu) + (b & 0xFF00FFu) + (c & 0xFF00FFu) + (d & 0xFF00FFu) + 0x20002u;
            const std::uint32_t ag = ((a >> 8) & 0xFF00FFu) + ((b >> 8) & 0xFF00FFu) + ((c >> 8) & 0xFF00FFu) +
                                     ((d >> 8) & 0xFF00FFu) + 0x20002u;
            // Alpha and green were taken 8 bits down; dividing by four and returning them to their
            // bytes comes to 6 bits up.
            return ((rb >> 2) & 0xFF00FFu) | ((ag << 6) & 0xFF00FF00u);
        };
        for (int y = 0; y < half->height; ++y) {
            const std::uint32_t* upper = Row(from, 2 * y);
            // With an odd height the last row is averaged with itself, which avoids reading past
            // the picture.
            const std::uint32_t* lower = Row(from, std::min(2 * y + 1, from.height - 1));
            auto* out = reinterpret_cast<std::uint32_t*>(half->row(y));
            const int pairs = from.width / 2;
            for (int x = 0; x < pairs; ++x)
                out[x] = average(upper[2 * x], upper[2 * x + 1], lower[2 * x], lower[2 * x + 1]);
            if (pairs < half->width)  // an odd last column
                out[pairs] = average(upper[2 * pairs], upper[2 * pairs], lower[2 * pairs], lower[2 * pairs]);
        }
        reduced_.push_back(std::move(half));
        level = reduced_.back().get();
    }
    return *level;
}

void DrawLayer(QImage& target, QRect area, QPointF origin, double zoom, QSize picture, PictureLevels& layer)
{
    // The drawing loops write without bounds checks and rely on this clipping.
    area &= target.rect();
    if (area.isEmpty() || layer.empty() || picture.isEmpty() || zoom <= 0)
        return;
    const QSize full = layer.size();
    // Layer pixels per target pixel along each side.
    const double stepX = full.width() / (picture.width() * zoom);
    const double stepY = full.height() / (picture.height() * zoom);
    if (DrawsSharp(zoom)) {
        DrawSharp(target, area, origin, stepX, stepY, layer.Level(0));
    } else {
        // The reduced copy that still has at least one pixel for each target pixel.
        const double step = std::min(stepX, stepY);
        // The side with fewer layer pixels per target pixel decides. A step of 5 has a log2 of
        // about 2.3, so copy 2, a quarter of the size, is used and still has about 1.25 pixels per
        // target pixel.
        const int n = step >= 2.0 ? int(std::floor(std::log2(step))) : 0;
        const imaging::ImageBuffer& level = layer.Level(n);
        // The steps are taken anew from the copy's real size, since odd sides were rounded up and
        // it is not exactly a power of two smaller.
        DrawSmooth(target, area, origin, level.width / (picture.width() * zoom), level.height / (picture.height() * zoom),
                   level);
    }
    // Comes after sampling, as it overwrites the alpha it needs. The anchor follows the origin, so
    // strips drawn after a whole-pixel pan continue the existing pattern.
    if (layer.transparent())
        OverCheckerboard(target, area, QPoint(int(std::floor(origin.x())), int(std::floor(origin.y()))));
}

void ZoomedLayers::Clear()
{
    // A null source makes the next Update draw everything and Compose do nothing until then.
    source_ = QImage();
    result_ = QImage();
    view_ = QRect();
}

void ZoomedLayers::Draw(QImage& layer, QRect area, QPointF origin, double zoom, QSize picture,
                        PictureLevels& levels) const
{
    // The area in view pixels lies in the ring in up to four pieces.
    const int width = layer.width();
    const int height = layer.height();
    // With width 10, ring start 7 and an area of 5 columns from view column 1, `left` is 8: ring
    // columns 8 and 9 come first, then 0 to 2. An area that does not wrap leaves the other pieces
    // empty.
    const int left = Wrap(area.left() + ring_.x(), width);
    const int top = Wrap(area.top() + ring_.y(), height);
    const int xs[] = {left, std::min(width, left + area.width())};
    const int ys[] = {top, std::min(height, top + area.height())};
    const QRect pieces[] = {
        QRect(QPoint(xs[0], ys[0]), QPoint(xs[1] - 1, ys[1] - 1)),
        QRect(QPoint(0, ys[0]), QPoint(area.width() - (xs[1] - xs[0]) - 1, ys[1] - 1)),
        QRect(QPoint(xs[0], 0), QPoint(xs[1] - 1, area.height() - (ys[1] - ys[0]) - 1)),
        QRect(QPoint(0, 0), QPoint(area.width() - (xs[1] - xs[0]) - 1, area.height() - (ys[1] - ys[0]) - 1)),
    };
    for (int i = 0; i < 4; ++i) {
        if (pieces[i].isEmpty())
            continue;
        // How far the view's pixels are moved to land in this piece.
        const QPoint offset((i & 1) ? xs[0] - area.left() - width : xs[0] - area.left(),
                            (i & 2) ? ys[0] - area.top() - height : ys[0] - area.top());
        // The origin moves with the piece, so the samples are those of an unwrapped view. In the
        // example above the second piece has offset -3: view column 3 lands in ring column 0.
        DrawLayer(layer, pieces[i], origin + QPointF(offset), zoom, picture, levels);
    }
}

void ZoomedLayers::Update(QRect view, const Placement& placement, QSize picture, PictureLevels& source,
                          PictureLevels& result)
{
    lastDrawn_ = 0;
    const bool hasResult = !result.empty();
    const QPointF moved = placement.origin - placement_.origin;
    // A fractional move would change the sampling weights, so it forces a full redraw. Pictures
    // are compared by size and not by content: call Clear when their pixels change.
    const bool movable = !source_.isNull() && view.size() == view_.size() && picture == picture_ &&
                         hasResult == hasResult_ && std::abs(placement.zoom - placement_.zoom) < 1e-12 &&
                         Whole(moved.x()) && Whole(moved.y());
    const QPointF origin = placement.origin - QPointF(view.topLeft());
    QRegion stale(QRect(QPoint(0, 0), view.size()));
    if (movable) {
        // A panel pixel shows after the move what the one `moved` before it showed.
        const QPoint shift = QPoint(int(std::lround(moved.x())), int(std::lround(moved.y()))) + view_.topLeft() -
                             view.topLeft();
        // A shift of 3 to the right in a ring of 10 moves the start from 0 to 7, so view column 3
        // still reads ring column 0. This must precede the drawing, as Draw places its pieces by
        // ring_.
        ring_ = QPoint(Wrap(ring_.x() - shift.x(), view.width()), Wrap(ring_.y() - shift.y(), view.height()));
        // Only what the old view does not cover stays stale, here columns 0 to 2; a shift beyond
        // the view's size removes nothing, and all is drawn.
        stale -= QRect(shift, view.size());
    } else {
        // A new QImage starts with undefined pixels, so `stale` is left covering the whole view.
        source_ = QImage(view.size(), kDisplayFormat);
        result_ = hasResult ? QImage(view.size(), kDisplayFormat) : QImage();
        ring_ = QPoint(0, 0);
    }
    for (const QRect& area : stale) {
        Draw(source_, area, origin, placement.zoom, picture, source);
        if (hasResult)
            Draw(result_, area, origin, placement.zoom, picture, result);
        lastDrawn_ += qint64(area.width()) * area.height();
    }
    // Stored last, because the move above is measured against the previous view and placement.
    view_ = view;
    placement_ = placement;
    picture_ = picture;
    hasResult_ = hasResult;
}

void ZoomedLayers::Compose(QImage& view, int split) const
{
    if (source_.isNull() || view.size() != source_.size())
        return;
    const int width = view.width();
    // Without a result the split sits at the right edge, so the source fills each row. Clamping
    // keeps both copies inside the row when the divider lies beyond the view.
    split = hasResult_ ? std::clamp(split, 0, width) : width;
    for (int y = 0; y < view.height(); ++y) {
        // Both layers share one ring start, so the same row and column offsets serve source and
        // result and keep them aligned.
        const int row = Wrap(y + ring_.y(), view.height());
        std::uint32_t* to = Row(view, y);
        CopyFromRing(to, reinterpret_cast<const std::uint32_t*>(source_.constScanLine(row)), width, ring_.x(), 0, split);
        if (hasResult_)
            CopyFromRing(to, reinterpret_cast<const std::uint32_t*>(result_.constScanLine(row)), width, ring_.x(), split,
                         width);
    }
}

} // namespace viewer
