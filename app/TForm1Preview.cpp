// The preview of a region: where it is taken, how the previews of one region are kept and flipped
// between, and their drawing over the source in the comparison view.
#include "TForm1.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCursor>
#include <QLabel>
#include <QShortcut>
#include <algorithm>
#include <cmath>

#include "MethodChoices.h"
#include "Translation.h"
#include "viewer/ComparisonView.h"
#include "viewer/ZoomedView.h"
#include "ViewerLook.h"

namespace {

// The largest region a preview takes, in picture pixels along each side.
constexpr int kPreviewSide = 512;

// What the page shown would run: its method, zoom and soft. Not a picture page: nothing.
struct PageChoice {
    processing::Method method{};
    int zoom = 0;
    bool soft = false;
};

std::optional<PageChoice> ChoiceOfPage(const Ui::TForm1& ui)
{
    QWidget* page = ui.PageControl1->currentWidget();
    if (page == ui.TabSheet1)
        return PageChoice{app::ChosenMethod(ui.MetCombo), app::ChosenZoom(ui.ZoomCombo), ui.CheckBox1->isChecked()};
    if (page == ui.TabSheet2)
        return PageChoice{app::ChosenMethod(ui.MetCombo3), 0, ui.CheckBox3->isChecked()};
    return std::nullopt;
}

bool SameChoice(const PreviewShot& shot, const PageChoice& choice)
{
    return shot.method == choice.method && shot.zoom == choice.zoom && shot.soft == choice.soft;
}

} // namespace

void TForm1::ConnectPreviewHandlers()
{
    connect(ui.PreviewButton, &QPushButton::clicked, this, &TForm1::PreviewClick);
    auto* shortcut = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_P), this);
    connect(shortcut, &QShortcut::activated, this, [this] {
        if (ChoiceOfPage(ui) && ui.PreviewButton->isEnabled())
            PreviewClick();
    });
    // Changing the method, the zoom or soft flips to that choice's preview of the region.
    for (QComboBox* combo : {ui.MetCombo, ui.ZoomCombo, ui.MetCombo3})
        connect(combo, &QComboBox::currentIndexChanged, this, &TForm1::ShowChosenPreview);
    for (QCheckBox* check : {ui.CheckBox1, ui.CheckBox3})
        connect(check, &QCheckBox::toggled, this, &TForm1::ShowChosenPreview);
    connect(ui.PageControl1, &QTabWidget::currentChanged, this, &TForm1::ShowChosenPreview);
    // Unnamed, as the zoom label beside it: its text is made, not designed.
    PreviewLabel = new QLabel(ui.Panel1->parentWidget());
    ui.ZoomSlot1->insertWidget(0, PreviewLabel);
}

QRect TForm1::PreviewRegion() const
{
    const QSize picture = ViewPictureSize();
    if (!ImageLoaded || picture.isEmpty())
        return {};
    // Picture pixels of the view are the result's while a whole result is shown.
    const double toSourceX = double(SourceWidth) / picture.width();
    const double toSourceY = double(SourceHeight) / picture.height();
    const auto toSource = [&](QPointF point) { return QPointF(point.x() * toSourceX, point.y() * toSourceY); };
    QRectF visible(0, 0, SourceWidth, SourceHeight);
    if (Look->zoomed) {
        const QRect panel(QPoint(0, 0), ui.Panel1->size());
        visible &= QRectF(toSource(ViewPicturePoint(panel.topLeft())), toSource(ViewPicturePoint(panel.bottomRight())));
    }
    QPointF centre = visible.center();
    const QPoint pointer = ui.Panel1->mapFromGlobal(QCursor::pos());
    if (ui.Image1->geometry().contains(pointer))
        centre = toSource(ViewPicturePoint(pointer));
    const double width = std::min<double>(kPreviewSide, visible.width());
    const double height = std::min<double>(kPreviewSide, visible.height());
    const double left = std::clamp(centre.x() - width / 2, visible.left(), visible.right() - width);
    const double top = std::clamp(centre.y() - height / 2, visible.top(), visible.bottom() - height);
    return QRect(QPoint(int(std::floor(left)), int(std::floor(top))),
                 QPoint(int(std::ceil(left + width)) - 1, int(std::ceil(top + height)) - 1)) &
           QRect(0, 0, SourceWidth, SourceHeight);
}

void TForm1::ShowPreview(processing::Method Method, int Zoom, bool Soft, QRect Region, QRect InWhole,
                         imaging::ImageBuffer Pixels)
{
    ViewerLook& look = *Look;
    // The previews of one region only: flipping between methods compares like with like.
    if (!look.previews.empty() && look.previews.front().region != Region)
        look.previews.clear();
    const PageChoice choice{Method, Zoom, Soft};
    look.previews.erase(std::remove_if(look.previews.begin(), look.previews.end(),
                                       [&](const PreviewShot& shot) { return SameChoice(shot, choice); }),
                        look.previews.end());
    PreviewShot shot;
    shot.method = Method;
    shot.zoom = Zoom;
    shot.soft = Soft;
    shot.region = Region;
    shot.inWhole = InWhole;
    shot.pixels = std::make_unique<imaging::ImageBuffer>(std::move(Pixels));
    shot.levels = viewer::PictureLevels(shot.pixels.get());
    look.previews.push_back(std::move(shot));

    // The view's picture pixels become the source's: a zoomed view keeps its place on the screen.
    const QSize before = ViewPictureSize();
    look.previewShown = int(look.previews.size()) - 1;
    if (look.zoomed && before.width() > 0 && before.width() != SourceWidth)
        look.placement.zoom *= double(before.width()) / SourceWidth;
    look.layers.Clear();
    if (ui.Image2->isHidden()) {
        // The divider starts on the middle of the region, where before and after meet.
        ui.Image2->show();
        const QRect view = ui.Image1->geometry();
        const double zoom = look.zoomed ? look.placement.zoom : double(view.width()) / std::max(1, SourceWidth);
        const QPointF origin = look.zoomed ? look.placement.origin : QPointF(view.topLeft());
        const int middle = int(origin.x() + (Region.left() + Region.width() / 2.0) * zoom);
        const int left = std::clamp(middle - ui.Image2->width() / 2, 0, std::max(0, ui.Panel1->width() - ui.Image2->width()));
        ui.Image2->move(left, viewer::CentredDivider(ui.Panel1->size(), ui.Image2->size()).y());
    }
    UpdatePreviewLabel();
    RedrawComparison();
}

void TForm1::ShowChosenPreview()
{
    ViewerLook& look = *Look;
    if (look.previews.empty())
        return;
    const std::optional<PageChoice> choice = ChoiceOfPage(ui);
    int shown = -1;
    for (std::size_t i = 0; choice && i < look.previews.size(); ++i)
        if (SameChoice(look.previews[i], *choice))
            shown = int(i);
    if (shown == look.previewShown)
        return;
    look.previewShown = shown;
    look.layers.Clear();
    ui.Image2->setVisible(shown >= 0);
    UpdatePreviewLabel();
    RedrawComparison();
}

void TForm1::DropPreviews()
{
    Look->previews.clear();
    Look->previewShown = -1;
    UpdatePreviewLabel();
}

const imaging::ImageBuffer* TForm1::ShownPreview() const
{
    return Look->previewShown >= 0 ? Look->previews[std::size_t(Look->previewShown)].pixels.get() : nullptr;
}

QRect TForm1::ShownPreviewPlace() const
{
    return Look->previewShown >= 0 ? Look->previews[std::size_t(Look->previewShown)].inWhole : QRect();
}

QString TForm1::PreviewText() const
{
    return PreviewLabel ? PreviewLabel->text() : QString();
}

void TForm1::UpdatePreviewLabel()
{
    if (!PreviewLabel)
        return;
    if (Look->previewShown < 0) {
        PreviewLabel->clear();
        return;
    }
    const PreviewShot& shot = Look->previews[std::size_t(Look->previewShown)];
    QString what = app::TranslateText("Preview") + QStringLiteral(": ") +
                   app::TranslateText(QString::fromUtf8(processing::RowOf(shot.method).text));
    if (shot.zoom > 0)
        what += QStringLiteral(", x%1").arg(shot.zoom);
    if (shot.soft)
        what += QStringLiteral(", ") + app::TranslateText("soft");
    PreviewLabel->setText(what);
}

void TForm1::DrawPreview(QImage& view, QPointF origin, double zoom, int split)
{
    if (Look->previewShown < 0 || zoom <= 0)
        return;
    PreviewShot& shot = Look->previews[std::size_t(Look->previewShown)];
    // The view pixels whose centres the region covers, right of the split.
    const QPointF from = origin + QPointF(shot.region.topLeft()) * zoom;
    const QPointF to = from + QPointF(shot.region.width(), shot.region.height()) * zoom;
    const QRect covered(QPoint(int(std::ceil(from.x() - 0.5)), int(std::ceil(from.y() - 0.5))),
                        QPoint(int(std::ceil(to.x() - 0.5)) - 1, int(std::ceil(to.y() - 0.5)) - 1));
    const QRect right(QPoint(split, 0), QPoint(view.width() - 1, view.height() - 1));
    viewer::DrawLayer(view, covered & right, from, zoom, shot.region.size(), shot.levels);
}
