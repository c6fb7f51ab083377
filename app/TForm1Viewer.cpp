// Opening pictures, the before/after comparison view, saving and copying the result.
// The handlers read the controls and hand the work to the viewer library.
#include "TForm1.h"

#include <QClipboard>
#include <QDir>
#include <QEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QScreen>
#include <algorithm>
#include <functional>

#include "BatchJob.h"
#include "ComparisonView.h"
#include "DisplayBitmap.h"
#include "DividerDrag.h"
#include "DividerPicture.h"
#include "ImageOpening.h"
#include "MessageBox.h"
#include "ProgressRing.h"
#include "ResultExport.h"
#include "Translation.h"

namespace {

// Calls back when the watched page changes size.
class ResizeWatcher : public QObject {
public:
    ResizeWatcher(QObject* parent, std::function<void(QObject*)> onResize)
        : QObject(parent), onResize_(std::move(onResize))
    {
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Resize)
            onResize_(watched);
        return QObject::eventFilter(watched, event);
    }

private:
    std::function<void(QObject*)> onResize_;
};

QSize PrimaryScreenPixelSize()
{
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen)
        return QSize(1920, 1080);
    return screen->size() * screen->devicePixelRatio();
}

QImage PreviewOf(const imaging::ImageBuffer& image, QSize size)
{
    return viewer::ToDisplayBitmap(imaging::Resample(image, size.width(), size.height()));
}

// The texts are marked where they are written, so that the language tables' tool finds them.
void Warn(QWidget* parent, const char* caption, const char* text)
{
    platform::ShowWarning(parent, app::TranslateText(caption), app::TranslateText(text));
}

QFileDialog* MakeFileDialog(QWidget* parent, const char* name)
{
    auto* dialog = new QFileDialog(parent);
    dialog->setObjectName(name);
    return dialog;
}

} // namespace

void TForm1::ConnectViewerHandlers()
{
    // The batch pages' "Choose" buttons share this one folder dialog.
    QFileDialog* folders = MakeFileDialog(this, "SelectDirectoryDialog1");
    folders->setFileMode(QFileDialog::Directory);
    folders->setOption(QFileDialog::ShowDirsOnly);

    const QImage divider = viewer::DividerPicture();
    ui.Image2->setPicture(divider);
    ui.Image2->resize(divider.size());

    connect(ui.ZoomCombo, &QComboBox::currentIndexChanged, this, &TForm1::ZoomComboChange);
    connect(ui.MetCombo3, &QComboBox::currentIndexChanged, this, &TForm1::MetCombo3Change);
    connect(ui.Image2, &platform::ImageControl::mousePressed, this, &TForm1::Image2MouseDown);
    connect(ui.Image2, &platform::ImageControl::mouseMoved, this, &TForm1::Image2MouseMove);
    connect(ui.Image2, &platform::ImageControl::mouseReleased, this, &TForm1::Image2MouseUp);
    connect(ui.MenuItem4, &QAction::triggered, this, &TForm1::MenuItem4Click);
    connect(ui.MenuItem7, &QAction::triggered, this, &TForm1::MenuItem7Click);
    connect(ui.MenuItem15, &QAction::triggered, this, &TForm1::MenuItem15Click);

    // The viewer's panel lives on whichever single-image page was shown last; both pages have
    // one size, so the resize of the page holding it drives the layout. Hidden pages are
    // resized only when shown again.
    auto* watcher = new ResizeWatcher(this, [this](QObject* page) {
        if (page == ui.Panel1->parentWidget())
            TabSheet1Resize();
    });
    ui.TabSheet1->installEventFilter(watcher);
    ui.TabSheet2->installEventFilter(watcher);
}

// --- Opening ---

void TForm1::OpenImage(const QString& FileName)
{
    if (FileName.isEmpty())
        return;
    // Everything that can fail comes first, so a file that cannot be read changes nothing.
    viewer::OpenedPicture opened = viewer::OpenPicture(FileName, PrimaryScreenPixelSize());
    const int width = opened.width;
    const int height = opened.height;
    imaging::ImageBuffer screenCopy = std::move(opened.screenCopy);

    // The running job's result belongs to the picture shown now: that job is stopped, or the
    // picture is not opened.
    if (PictureJobRunning) {
        if (!platform::AskYesNo(this, windowTitle(),
                                app::TranslateText("A job is running. Stop it and open the picture?")))
            return;
        if (PictureJobRunning)
            StopButtonClick();
    }
    ++OpenedPictureSerial;
    // The ring belongs to the previous picture's job.
    ui.Bar1->setValue(0);

    ui.Panel1->setCaptionColor(Qt::black);
    SourceWidth = width;
    SourceHeight = height;
    if (viewer::IsHighResolution(SourceWidth, SourceHeight))
        Warn(this, QT_TR_NOOP("High-resolution"),
             QT_TR_NOOP("You opened a high-resolution. Upscaling it might take a lot of time"));
    SourceImage = std::move(screenCopy);
    UpdateSizeLabels();
    ImageLoaded = true;
    ui.Image1->setGeometry(viewer::FitPreview(ui.Panel1->size(), QSize(SourceWidth, SourceHeight), ImageLoaded,
                                              ui.Image1->pos()));
    RefreshSourcePreview();
    SourcePath = FileName;
    ui.Image2->hide();
    RedrawComparison();
}

void TForm1::FormDropFiles(const QStringList& FileNames)
{
    if (ui.TabSheet8->isVisible() || ui.TabSheet3->isVisible()) {
        AddPicturesToBatch(FileNames);
        return;
    }
    if (FileNames.isEmpty())
        return;
    const QString& first = FileNames.first();
    if (viewer::IsSupportedFile(first)) {
        OpenImage(first);
        return;
    }
    platform::ShowWarning(this, app::TranslateText("Unsupported"),
                          app::TranslateText("Unsupported file: ") + QFileInfo(first).fileName());
}

void TForm1::AddToBatchList(const QString& FileName)
{
    ui.ListBox1->addItem(FileName);
}

void TForm1::UpdateSizeLabels()
{
    ZoomComboChange();
    MetCombo3Change();
}

void TForm1::ZoomComboChange()
{
    ui.ResLabel->setText(
        viewer::SizeLabelText(SourceWidth, SourceHeight, viewer::ZoomFactor(ui.ZoomCombo->currentText())));
}

void TForm1::MetCombo3Change()
{
    ui.ResLabel2->setText(viewer::SizeLabelText(SourceWidth, SourceHeight, 1));
}

void TForm1::MenuItem4Click()
{
    auto* dialog = findChild<QFileDialog*>("OpenDialog1", Qt::FindDirectChildrenOnly);
    if (!dialog) {
        dialog = MakeFileDialog(this, "OpenDialog1");
        dialog->setAcceptMode(QFileDialog::AcceptOpen);
        // A typed name need not exist: opening it then reports the decoder's error.
        dialog->setFileMode(QFileDialog::AnyFile);
        dialog->setNameFilters(viewer::OpenDialogFilters());
    }
    if (dialog->exec() != QDialog::Accepted)
        return;
    const QStringList files = dialog->selectedFiles();
    if (!files.isEmpty())
        OpenImage(files.first());
}

// --- The comparison view ---

void TForm1::RefreshSourcePreview()
{
    SourcePreview = PreviewOf(SourceImage, ui.Image1->size());
    ViewBitmap = SourcePreview.isNull() ? QImage() : QImage(SourcePreview.size(), viewer::kDisplayFormat);
    ui.Image1->show();
}

void TForm1::RefreshResultPreview()
{
    ResultPreview = PreviewOf(ResultImage, ui.Image1->size());
}

void TForm1::ShowResult(const imaging::ImageBuffer& Result)
{
    ResultImage = Result;
    // The previews are resampled with the default filter whatever the job used.
    ResultImage.filter = imaging::ResampleFilter::HalfCosine;
    RefreshResultPreview();
    ui.Image2->show();
    ui.Image2->move(viewer::CentredDivider(ui.Panel1->size(), ui.Image2->size()));
}

void TForm1::RedrawComparison()
{
    // Image1 shares ViewBitmap's pixels; letting go of them first lets the composition write in
    // place instead of copying the whole view before overwriting it.
    ui.Image1->setPicture(QImage());
    if (!ViewBitmap.isNull()) {
        if (ui.Image2->isHidden()) {
            viewer::ComposeSourceOnly(ViewBitmap, SourcePreview);
        } else {
            const int split = viewer::SplitColumn(ui.Image2->x(), ui.Image2->width(), ui.Image1->x(),
                                                  ui.Image1->width(), SourcePreview.width());
            viewer::ComposeComparison(ViewBitmap, SourcePreview, ResultPreview, split);
        }
    }
    ui.Image1->setPicture(ViewBitmap);
}

void TForm1::TabSheet1Resize()
{
    QWidget* page = ui.Panel1->parentWidget();
    // A page narrower or lower than the panel's corner leaves the panel without area.
    ui.Panel1->resize(std::max(0, page->width() - ui.Panel1->x()), std::max(0, page->height() - ui.Panel1->y()));
    ui.Image1->setGeometry(viewer::FitPreview(ui.Panel1->size(), QSize(SourceWidth, SourceHeight), ImageLoaded,
                                              ui.Image1->pos()));
    ui.Image2->move(viewer::CentredDivider(ui.Panel1->size(), ui.Image2->size()));
    if (!ImageLoaded)
        return;
    RefreshSourcePreview();
    if (!ui.Image2->isHidden())
        RefreshResultPreview();
    ui.ResLabel->resize(ui.Panel1->width(), ui.ResLabel->height());
    ui.ResLabel2->resize(ui.Panel1->width(), ui.ResLabel2->height());
    RedrawComparison();
}

void TForm1::Image2MouseDown(QMouseEvent* event)
{
    ui.Image2->setTag(event->position().toPoint().x());
}

void TForm1::Image2MouseMove(QMouseEvent* event)
{
    if (ui.Image2->tag() < 0)
        return;
    if (!viewer::DividerMoveDue(viewer::DragTickCount(), LastDividerMoveTick))
        return;
    ui.Image2->move(ui.Image2->x() + event->position().toPoint().x() - ui.Image2->tag(), ui.Image2->y());
    RedrawComparison();
    LastDividerMoveTick = viewer::DragTickCount();
}

void TForm1::Image2MouseUp(QMouseEvent*)
{
    ui.Image2->setTag(-1);
}

// --- Export ---

void TForm1::MenuItem7Click()
{
    if (ResultImage.empty()) {
        Warn(this, QT_TR_NOOP("No result"), QT_TR_NOOP("There is no result to save yet."));
        return;
    }
    auto* dialog = findChild<QFileDialog*>("SaveDialog1", Qt::FindDirectChildrenOnly);
    if (!dialog) {
        dialog = MakeFileDialog(this, "SaveDialog1");
        dialog->setAcceptMode(QFileDialog::AcceptSave);
        // A name typed without an extension gets the chosen type's (the first, PNG, by default);
        // and the question about replacing a file is asked below, about the name really written.
        dialog->setOption(QFileDialog::DontConfirmOverwrite);
        dialog->setNameFilters(viewer::SaveDialogFilters());
    }
    if (dialog->exec() != QDialog::Accepted)
        return;
    const QStringList files = dialog->selectedFiles();
    if (files.isEmpty())
        return;
    const int filterIndex = int(dialog->nameFilters().indexOf(dialog->selectedNameFilter())) + 1;
    const QString fileName = viewer::SaveFileName(files.first(), filterIndex);
    // No file is replaced without a question, the opened picture least of all.
    if (QFileInfo::exists(fileName) &&
        !platform::AskYesNo(this, app::TranslateText("Save as"),
                            app::TranslateText("This file already exists. Replace it?") + "\n" +
                                QDir::toNativeSeparators(fileName)))
        return;
    // The result is the picture shown now, processed: its EXIF block and colour profile go along.
    viewer::ExportResult(ResultImage, fileName, processing::SourceMetadata(SourcePath));
}

void TForm1::MenuItem15Click()
{
    if (ResultImage.empty()) {
        Warn(this, QT_TR_NOOP("No result"), QT_TR_NOOP("There is no result to copy yet."));
        return;
    }
    QGuiApplication::clipboard()->setImage(viewer::ToQImage(ResultImage));
}
