#pragma once
// Looking into the comparison: the zoom steps, where the zoomed picture lies in the panel, and the
// drawing of its visible part from the full-size pictures or from reduced copies of them, so that
// a redraw after a divider move or a pan costs about one copy of the view whatever the size of
// the pictures.
//
// Coordinates: "picture" pixels are those of the picture the view shows at 100 %: the result
// when there is one, else the source. The source is drawn stretched over the same picture area,
// so source and result stay aligned at every zoom.

#include <QImage>
#include <QPointF>
#include <QRect>
#include <QSize>
#include <QString>
#include <memory>
#include <vector>

#include "imaging/ImageBuffer.h"

namespace viewer {

inline constexpr double kMaxZoom = 32.0;
// From this zoom up pixels are drawn as sharp squares (nearest neighbour); below it, smoothly.
inline constexpr double kSharpZoom = 2.0;

// The zoom at which the picture fits the panel, as FitPreview places it.
double FitZoom(QSize panel, QSize picture);

// One step in `direction` (+1 in, -1 out) from `zoom` along round percentages, with the fit's
// zoom among them. The range is min(fit, 100 %) to max(fit, kMaxZoom); at a limit the zoom stays.
double ZoomStep(double zoom, double fit, int direction);

// The zoom label: "100 %", "12.5 %".
QString ZoomText(double zoom);

bool DrawsSharp(double zoom);

// Where the zoomed picture lies: `origin` is the panel position of the picture's top-left corner.
struct Placement {
    double zoom = 1.0;  // screen pixels per picture pixel
    QPointF origin;
};

// Zooms to `zoom`, keeping the picture point under `anchor` (a panel position) in its place.
Placement ZoomAbout(const Placement& placement, double zoom, QPointF anchor);

// Along each side on which the zoomed picture is larger than the panel, moves it so that it
// covers the panel, by whole pixels only (a pan then never needs the view drawn anew); along a
// side on which it is smaller, centres it.
Placement Confine(const Placement& placement, QSize panel, QSize picture);

// The picture point shown at a panel position.
QPointF PicturePoint(const Placement& placement, QPointF panelPoint);

// The panel pixels whose centres the zoomed picture covers, within the panel.
QRect CoveredPixels(const Placement& placement, QSize panel, QSize picture);

// A picture and its reduced copies, each half the size of the one before (2 x 2 averages), made
// when first needed. The picture itself is not copied: it must stay unchanged while this lives.
class PictureLevels {
public:
    PictureLevels() = default;
    explicit PictureLevels(const imaging::ImageBuffer* picture);

    bool empty() const { return !picture_ || picture_->empty(); }
    QSize size() const { return empty() ? QSize() : QSize(picture_->width, picture_->height); }
    const imaging::ImageBuffer* picture() const { return picture_; }
    bool transparent() const { return transparent_; }
    // Reduced copy `n` (0: the picture itself), or the smallest there is.
    const imaging::ImageBuffer& Level(int n);

private:
    const imaging::ImageBuffer* picture_ = nullptr;
    bool transparent_ = false;
    std::vector<std::unique_ptr<imaging::ImageBuffer>> reduced_;
};

// Draws the part `area` of `target` (kDisplayFormat) from `layer`, stretched over a picture of
// `picture` pixels placed at `origin` (in target pixels) at `zoom`: sharp from kSharpZoom up,
// else smooth, from the reduced copy nearest the view's scale. Transparent pictures are shown
// over a light checkerboard.
void DrawLayer(QImage& target, QRect area, QPointF origin, double zoom, QSize picture, PictureLevels& layer);

// The source and the result drawn over the whole view at one placement, kept between redraws: a
// divider move only composes them; a pan by whole pixels draws only the strips that come into
// view. Each layer is a ring: a pan moves where the view begins in it, never the pixels.
class ZoomedLayers {
public:
    // Brings both layers to the view `view` (panel pixels) at `placement`. `result` may be empty
    // (no result: only the source is drawn).
    void Update(QRect view, const Placement& placement, QSize picture, PictureLevels& source, PictureLevels& result);
    void Clear();
    bool empty() const { return source_.isNull(); }

    // The view (of the layers' size) with the source left of column `split` and the result from
    // it on; without a result, the source alone.
    void Compose(QImage& view, int split) const;
    // Pixels drawn anew by the last Update (a measure for the benchmark).
    qint64 lastDrawn() const { return lastDrawn_; }

private:
    void Draw(QImage& layer, QRect area, QPointF origin, double zoom, QSize picture, PictureLevels& levels) const;

    QImage source_, result_;
    QPoint ring_;  // where the view's top-left pixel lies in the layers
    QRect view_;
    Placement placement_;
    QSize picture_;
    bool hasResult_ = false;
    qint64 lastDrawn_ = 0;
};

} // namespace viewer
