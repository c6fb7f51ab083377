// Looking into the comparison view: zoom about a point, actual pixels, fit, and panning, drawn
// from the full-size pictures or their reduced copies.
#include "TForm1.h"

#include <QPointer>
#include <QThreadPool>
#include <algorithm>
#include <cmath>

#include "viewer/ComparisonView.h"
#include "viewer/DisplayBitmap.h"
#include "viewer/ImageOpening.h"
#include "viewer/ZoomedView.h"
#include "ViewerLook.h"

// While a result is on show the view counts in the result's pixels, so a zoom of 1 then means one
// result pixel to a screen pixel.
QSize TForm1::ViewPictureSize() const
{
    // A preview is drawn over the source, in the source's pixels.
    if (!ui.Image2->isHidden() && !ResultImage.empty() && Look->previewShown < 0)
        return QSize(ResultImage.width, ResultImage.height);
    return QSize(SourceWidth, SourceHeight);
}

bool TForm1::ViewZoomed() const
{
    return Look->zoomed;
}

double TForm1::ViewZoom() const
{
    return Look->zoomed ? Look->placement.zoom : viewer::FitZoom(ui.Panel1->size(), ViewPictureSize());
}

// Works from the placement when zoomed, else from where Image1 lies in the panel. With the view at
// x 100, 400 wide, and a picture 1600 wide, panel x 200 gives (200 - 100) * 1600 / 400 = 400.
// Points outside the view are not clamped.
QPointF TForm1::ViewPicturePoint(QPointF panelPoint) const
{
    if (Look->zoomed)
        return viewer::PicturePoint(Look->placement, panelPoint);
    const QRect view = ui.Image1->geometry();
    const QSize picture = ViewPictureSize();
    if (view.isEmpty())
        return QPointF();
    return QPointF((panelPoint.x() - view.x()) * picture.width() / double(view.width()),
                   (panelPoint.y() - view.y()) * picture.height() / double(view.height()));
}

void TForm1::ZoomViewTo(double zoom, QPointF anchor)
{
    if (!ImageLoaded || ui.Panel1->width() <= 0 || ui.Panel1->height() <= 0)
        return;
    const QSize panel = ui.Panel1->size();
    const QSize picture = ViewPictureSize();
    if (picture.isEmpty())
        return;
    const double fit = viewer::FitZoom(panel, picture);
    // The fit is a state of its own, not a placement: reaching it, within a relative tolerance for
    // rounding, leaves the zoomed state. At the fit already, FitView does nothing.
    if (std::abs(zoom - fit) <= 1e-9 * fit) {
        FitView();
        return;
    }
    viewer::Placement from = Look->placement;
    // The stored placement does not describe the fit, so the start is read from Image1: 400 wide
    // for a picture 1600 wide is a zoom of 0.25.
    if (!Look->zoomed) {
        const QRect view = ui.Image1->geometry();
        from.zoom = double(view.width()) / picture.width();
        from.origin = QPointF(view.topLeft());
    }
    viewer::Placement to = viewer::ZoomAbout(from, zoom, anchor);
    // At 100 % every screen pixel shows one picture pixel only when the picture lies on whole pixels.
    if (std::abs(zoom - 1.0) < 1e-9)
        to.origin = QPointF(std::round(to.origin.x()), std::round(to.origin.y()));
    Look->placement = viewer::Confine(to, panel, picture);
    Look->zoomed = true;
    RedrawComparison();
}

void TForm1::FitView()
{
    if (!Look->zoomed)
        return;
    Look->zoomed = false;
    Look->layers.Clear();
    // RedrawZoomed gave Image1 the covered area as its geometry; it goes back to the fitted one
    // before its size is compared with the preview's.
    ui.Image1->setGeometry(viewer::FitPreview(ui.Panel1->size(), QSize(SourceWidth, SourceHeight), ImageLoaded,
                                              ui.Image1->pos()));
    if (ImageLoaded && SourcePreview.size() != ui.Image1->size()) {
        RefreshSourcePreview();
        if (!ui.Image2->isHidden())
            RefreshResultPreview();
    }
    ViewBitmap = SourcePreview.isNull() ? QImage() : QImage(SourcePreview.size(), viewer::kDisplayFormat);
    RedrawComparison();
}

void TForm1::PanView(QPoint by)
{
    if (!Look->zoomed || by.isNull())
        return;
    // The origin is in panel pixels, so the movement is added without dividing by the zoom.
    // RedrawZoomed confines it.
    Look->placement.origin += QPointF(by);
    RedrawComparison();
}

void TForm1::RedrawZoomed()
{
    ViewerLook& look = *Look;
    const QSize panel = ui.Panel1->size();
    const QSize picture = ViewPictureSize();
    look.placement = viewer::Confine(look.placement, panel, picture);
    const QRect covered = viewer::CoveredPixels(look.placement, panel, picture);
    ui.Image1->setGeometry(covered);
    if (covered.isEmpty()) {
        ViewBitmap = QImage();
        ui.Image1->setPicture(ViewBitmap);
        return;
    }
    if (!look.sourceRead) {
        // The picture at full size is read on a worker; until it is there, the screen copy stands
        // in for it. Should the file have changed or gone since it was opened, it stays so.
        look.sourceRead = true;
        look.source = viewer::PictureLevels(&SourceImage);
        look.layers.Clear();
        // The form may be gone when the worker ends, so only a QPointer goes along, and it is
        // tested on the application's thread. The serial is copied now, to tell later whether this
        // picture is still the open one.
        QPointer<TForm1> form(this);
        const QString path = SourcePath;
        const std::uint64_t serial = OpenedPictureSerial;
        QThreadPool::globalInstance()->start([form, path, serial] {
            auto whole = std::make_shared<imaging::ImageBuffer>();
            try {
                *whole = viewer::DecodePicture(path);
            } catch (const imaging::ImageError&) {
                return;
            }
            QMetaObject::invokeMethod(qApp, [form, whole, serial] {
                if (form)
                    form->TakeWholeSource(std::move(*whole), serial);
            });
        });
    }
    const bool previewing = Look->previewShown >= 0;
    const bool comparing = !ui.Image2->isHidden() && !ResultImage.empty() && !previewing;
    // ResultImage keeps its address when a new result is put in it, so its pixel pointer is
    // compared as well.
    if (comparing && (look.result.picture() != &ResultImage || look.resultPixels != ResultImage.pixels.data())) {
        look.result = viewer::PictureLevels(&ResultImage);
        look.resultPixels = ResultImage.pixels.data();
        look.layers.Clear();
    }
    viewer::PictureLevels none;
    look.layers.Update(covered, look.placement, picture, look.source, comparing ? look.result : none);
    if (ViewBitmap.size() != covered.size())
        ViewBitmap = QImage(covered.size(), viewer::kDisplayFormat);
    const int split = comparing || previewing ? viewer::SplitColumn(ui.Image2->x(), ui.Image2->width(),
                                                                     ui.Image1->x(), ui.Image1->width(),
                                                                     ViewBitmap.width())
                                              : ViewBitmap.width();
    // During a preview the source fills the whole width, and DrawPreview then draws over it with
    // the split.
    look.layers.Compose(ViewBitmap, comparing ? split : ViewBitmap.width());
    // The bitmap starts at the covered area's corner, not the panel's: an origin of (-50, 20) with
    // the area at (0, 20) becomes (-50, 0).
    if (previewing)
        DrawPreview(ViewBitmap, look.placement.origin - QPointF(covered.topLeft()), look.placement.zoom, split);
    ui.Image1->setPicture(ViewBitmap);
}

void TForm1::TakeWholeSource(imaging::ImageBuffer Picture, std::uint64_t PictureSerial)
{
    // A picture read for one that is no longer open is dropped.
    if (PictureSerial != OpenedPictureSerial || Picture.empty())
        return;
    // The levels are made from the buffer's address, so the picture must be in its final place
    // first. Layers drawn from the screen copy are then out of date.
    Look->sourceWhole = std::move(Picture);
    Look->source = viewer::PictureLevels(&Look->sourceWhole);
    Look->layers.Clear();
    if (Look->zoomed)
        RedrawComparison();
}

bool TForm1::ViewHasWholeSource() const
{
    // The full picture may be held while the levels still point to SourceImage, so both are
    // checked.
    return !Look->sourceWhole.empty() && Look->source.picture() == &Look->sourceWhole;
}

void TForm1::UpdateZoomLabel()
{
    if (!ZoomLabel)
        return;
    ZoomLabel->setText(ImageLoaded ? viewer::ZoomText(ViewZoom()) : QString());
    const Qt::CursorShape hand = Look->panning ? Qt::ClosedHandCursor : Look->zoomed ? Qt::OpenHandCursor : Qt::ArrowCursor;
    ui.Image1->setCursor(hand);
}

void TForm1::ViewWheel(int eighthsOfDegree, QPointF panelPoint)
{
    // A wheel notch is 120 eighths; touchpads send less at a time.
    Look->wheelRest += eighthsOfDegree;
    while (std::abs(Look->wheelRest) >= 120) {
        const int direction = Look->wheelRest > 0 ? 1 : -1;
        // The rest carries over: 50 then 80 makes one step and leaves 10; -250 makes two steps out
        // and leaves -10. ViewZoom is read in each pass, so each step starts from the last.
        Look->wheelRest -= direction * 120;
        const double fit = viewer::FitZoom(ui.Panel1->size(), ViewPictureSize());
        ZoomViewTo(viewer::ZoomStep(ViewZoom(), fit, direction), panelPoint);
    }
}

void TForm1::ViewPanPress(Qt::MouseButton button, QPoint panelPoint)
{
    Look->panning = true;
    Look->panButton = button;
    Look->panFrom = panelPoint;
    UpdateZoomLabel();
}

bool TForm1::ViewPanMove(QPoint panelPoint)
{
    if (!Look->panning)
        return false;
    // Measured from the last move, not from the press: a drag from 10 to 15 to 22 pans by 5, then
    // 7.
    const QPoint by = panelPoint - Look->panFrom;
    Look->panFrom = panelPoint;
    PanView(by);
    return true;
}

bool TForm1::ViewPanRelease(Qt::MouseButton button)
{
    // Another button let go during a pan leaves it running but still reports true; without a pan
    // the answer is false.
    if (!Look->panning || button != Look->panButton)
        return Look->panning;
    Look->panning = false;
    UpdateZoomLabel();
    return true;
}

namespace {

QPointF PanelCentre(const QWidget* panel)
{
    // A panel 801 wide has its centre at 400.5; whole-number division would lose the half.
    return QPointF(panel->width() / 2.0, panel->height() / 2.0);
}

} // namespace

void TForm1::ZoomInClick()
{
    const double fit = viewer::FitZoom(ui.Panel1->size(), ViewPictureSize());
    ZoomViewTo(viewer::ZoomStep(ViewZoom(), fit, 1), PanelCentre(ui.Panel1));
}

void TForm1::ZoomOutClick()
{
    const double fit = viewer::FitZoom(ui.Panel1->size(), ViewPictureSize());
    ZoomViewTo(viewer::ZoomStep(ViewZoom(), fit, -1), PanelCentre(ui.Panel1));
}

void TForm1::ActualPixelsClick()
{
    ZoomViewTo(1.0, PanelCentre(ui.Panel1));
}

void TForm1::FitClick()
{
    FitView();
}
