// Opening pictures, the before/after comparison view, saving and copying the result.
// The handlers read the controls and hand the work to the viewer library.
#include "TForm1.h"

#include <QClipboard>
#include <QDir>
#include <QFontMetrics>
#include <QLabel>
#include <QStandardPaths>
#include <QWheelEvent>
#include <QEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QScreen>
#include <algorithm>
#include <functional>
#include <utility>

#include "platform/qt/MessageBox.h"
#include "platform/qt/ProgressRing.h"
#include "processing/BatchJob.h"
#include "processing/MethodSuggestion.h"
#include "processing/RegionRuns.h"
#include "processing/ScratchFiles.h"
#include "viewer/ComparisonView.h"
#include "viewer/DisplayBitmap.h"
#include "viewer/DividerDrag.h"
#include "viewer/DividerPicture.h"
#include "viewer/ImageOpening.h"
#include "viewer/ResultExport.h"
#include "viewer/ZoomedView.h"
#include "MethodChoices.h"
#include "platform/qt/WorkThread.h"
#include "SaveQuality.h"
#include "Settings.h"
#include "SpaceMessage.h"
#include "Translation.h"
#include "ViewerLook.h"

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

// The divider's grip: its handle and the band around its line. A left press elsewhere on the
// divider's (mostly transparent) picture pans a zoomed view.
bool OnDividerGrip(QPointF local)
{
    const bool onHandle = local.y() >= 978 && local.y() <= 1022;
    const bool onLine = std::abs(local.x() - 27) <= 6;
    return onHandle || onLine;
}

// The Save as suffix of a result: its zoom against the picture, or the noise method's name.
QString ResultSuffix(int resultWidth, int resultHeight, int sourceWidth, int sourceHeight, processing::Method noiseMethod)
{
    if (sourceWidth > 0 && sourceHeight > 0 && resultWidth % sourceWidth == 0 && resultWidth / sourceWidth >= 2 &&
        std::int64_t(resultHeight) * sourceWidth == std::int64_t(sourceHeight) * resultWidth)
        return QStringLiteral("-x%1").arg(resultWidth / sourceWidth);
    return QStringLiteral("-") + processing::MethodName(noiseMethod);
}

bool WritableFolder(const QString& folder)
{
    const QFileInfo info(folder);
    return !folder.isEmpty() && info.isDir() && info.isWritable();
}

// Mouse and wheel on the view: zoom, pan, and the divider's own drag left to its handlers.
class ViewMouse : public QObject {
public:
    ViewMouse(TForm1& form, QWidget* panel, QWidget* divider)
        : QObject(&form), form_(form), panel_(panel), divider_(divider)
    {
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        auto* widget = qobject_cast<QWidget*>(watched);
        if (!widget)
            return false;
        switch (event->type()) {
        case QEvent::Wheel: {
            auto* wheel = static_cast<QWheelEvent*>(event);
            form_.ViewWheel(wheel->angleDelta().y(), widget->mapTo(panel_, wheel->position()));
            return true;
        }
        case QEvent::MouseButtonPress: {
            auto* mouse = static_cast<QMouseEvent*>(event);
            const bool pan = mouse->button() == Qt::MiddleButton ||
                             (mouse->button() == Qt::LeftButton && form_.ViewZoomed() &&
                              !(widget == divider_ && divider_->isVisible() && OnDividerGrip(mouse->position())));
            if (!pan)
                return false;
            form_.ViewPanPress(mouse->button(), widget->mapTo(panel_, mouse->position().toPoint()));
            return true;
        }
        case QEvent::MouseMove: {
            auto* mouse = static_cast<QMouseEvent*>(event);
            return form_.ViewPanMove(widget->mapTo(panel_, mouse->position().toPoint()));
        }
        case QEvent::MouseButtonRelease: {
            auto* mouse = static_cast<QMouseEvent*>(event);
            return form_.ViewPanRelease(mouse->button());
        }
        default:
            return false;
        }
    }

private:
    TForm1& form_;
    QWidget* panel_;
    QWidget* divider_;
};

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
    // Only the user's own pick counts (activated is not sent for a change made in code).
    connect(ui.MetCombo, &QComboBox::activated, this, [this] { UpscaleMethodPickedByHand = true; });
    connect(ui.Image2, &platform::ImageControl::mousePressed, this, &TForm1::Image2MouseDown);
    connect(ui.Image2, &platform::ImageControl::mouseMoved, this, &TForm1::Image2MouseMove);
    connect(ui.Image2, &platform::ImageControl::mouseReleased, this, &TForm1::Image2MouseUp);
    connect(ui.MenuItem4, &QAction::triggered, this, &TForm1::MenuItem4Click);
    connect(ui.MenuItem7, &QAction::triggered, this, &TForm1::MenuItem7Click);
    connect(ui.MenuItem15, &QAction::triggered, this, &TForm1::MenuItem15Click);

    Look = std::make_shared<ViewerLook>();
    ui.PasteItem->setShortcut(QKeySequence::Paste);
    ui.ZoomInItem->setShortcuts({QKeySequence(Qt::CTRL | Qt::Key_Plus), QKeySequence(Qt::CTRL | Qt::Key_Equal)});
    ui.ZoomOutItem->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Minus));
    ui.ActualPixelsItem->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_1));
    ui.FitItem->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_0));
    connect(ui.PasteItem, &QAction::triggered, this, &TForm1::PasteClick);
    connect(ui.ZoomInItem, &QAction::triggered, this, &TForm1::ZoomInClick);
    connect(ui.ZoomOutItem, &QAction::triggered, this, &TForm1::ZoomOutClick);
    connect(ui.ActualPixelsItem, &QAction::triggered, this, &TForm1::ActualPixelsClick);
    connect(ui.FitItem, &QAction::triggered, this, &TForm1::FitClick);
    connect(QGuiApplication::clipboard(), &QClipboard::dataChanged, this, &TForm1::UpdatePasteItem);
    UpdatePasteItem();
    // Unnamed, so that the translation of the window leaves its number alone. It goes with the
    // panel from page to page, at the right end of the size label's row.
    ZoomLabel = new QLabel(ui.Panel1->parentWidget());
    ZoomLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    ui.ZoomSlot1->addWidget(ZoomLabel);
    connect(ui.PageControl1, &QTabWidget::currentChanged, this, &TForm1::UpdateZoomLabel);
    auto* mouse = new ViewMouse(*this, ui.Panel1, ui.Image2);
    for (QWidget* widget : {static_cast<QWidget*>(ui.Panel1), static_cast<QWidget*>(ui.Image1),
                            static_cast<QWidget*>(ui.Image2)})
        widget->installEventFilter(mouse);

    // The page's layout sizes the panel, on whichever single-image page it is; the view follows.
    ui.Panel1->installEventFilter(new ResizeWatcher(this, [this](QObject*) { Panel1Resize(); }));
}

// --- Opening ---

void TForm1::OpenImage(const QString& FileName, std::function<void(bool Shown)> Opened)
{
    // One picture at a time: another open while one is being read is not taken.
    if (FileName.isEmpty() || OpeningPicture) {
        if (Opened)
            Opened(false);
        return;
    }
    // Everything that can fail comes first, so a file that cannot be read changes nothing. The
    // file is read off the window's thread, which goes on handling events: a 100-megapixel
    // photograph takes seconds to decode.
    const QSize screen = PrimaryScreenPixelSize();
    OpeningPicture = true;
    platform::RunOnWorkThread(
        this, [FileName, screen] { return viewer::OpenPicture(FileName, screen); },
        [this, FileName, Opened](platform::WorkOutcome<viewer::OpenedPicture> outcome) {
            OpeningPicture = false;
            if (outcome.Failed() && Opened)
                Opened(false);
            const bool shown = ShowOpenedPicture(FileName, outcome.Take());
            if (Opened)
                Opened(shown);
        });
}

bool TForm1::ShowOpenedPicture(const QString& FileName, viewer::OpenedPicture opened)
{
    const int width = opened.width;
    const int height = opened.height;
    const std::string damage = opened.damage;
    imaging::ImageBuffer screenCopy = std::move(opened.screenCopy);

    // The running job's result belongs to the picture shown now: that job is stopped, or the
    // picture is not opened. A result nobody has saved goes with the picture it was made of.
    if (PictureJobRunning()) {
        if (!platform::AskYesNo(this, windowTitle(),
                                app::TranslateText("A job is running. Stop it and open the picture?")))
            return false;
        if (PictureJobRunning())
            StopButtonClick();
    } else if (!MayDropResult(QT_TR_NOOP("The result has not been saved. Open the picture anyway?"))) {
        return false;
    }
    ResultUnsaved = false;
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
    DropPreviews();
    // The result kept from the picture before is not this one's to show.
    Look->resultChoice.reset();
    if (auto decode = processing::ForgetRegionSource())
        platform::ReleaseOnWorkThread(std::move(decode));
    SuggestUpscaleMethod(opened.kind.kind);
    UpdateSizeLabels();
    ImageLoaded = true;
    // A new picture is shown whole; its full size is read when the view is first zoomed.
    Look->zoomed = false;
    Look->layers.Clear();
    Look->source = {};
    Look->sourceWhole = {};
    Look->sourceRead = false;
    ui.Image1->setGeometry(viewer::FitPreview(ui.Panel1->size(), QSize(SourceWidth, SourceHeight), ImageLoaded,
                                              ui.Image1->pos()));
    RefreshSourcePreview();
    if (!PastedPicture.isEmpty() && PastedPicture != FileName) {
        processing::ScratchFiles::Delete(PastedPicture);
        PastedPicture.clear();
    }
    SourcePath = FileName;
    ui.Image2->hide();
    RedrawComparison();
    // Shown as far as it could be read, and said so: the processing refuses it.
    if (!damage.empty())
        platform::ShowWarning(
            this, app::TranslateText("Damaged picture"),
            app::TranslateText("This picture is damaged and is shown only as far as it could be read. It cannot be enlarged or cleaned:") +
                "\n" + QString::fromStdString(damage));
    return true;
}

bool TForm1::MayDropResult(const char* question)
{
    // A running picture job replaces the result anyway: the question about the job is the one
    // that counts then.
    if (!ResultUnsaved || PictureJobRunning())
        return true;
    return platform::AskYesNo(this, windowTitle(), app::TranslateText(question));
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
    ShownBatchList()->addItem(FileName);
}

void TForm1::UpdateSizeLabels()
{
    ZoomComboChange();
    MetCombo3Change();
}

void TForm1::ZoomComboChange()
{
    ui.ResLabel->setText(
        viewer::SizeLabelText(SourceWidth, SourceHeight, app::ChosenZoom(ui.ZoomCombo)));
}

namespace {

// What the note beside soft says for each kind of picture: a drawing, text, a photograph.
const char* const kSuggestionNotes[] = {QT_TR_NOOP("Looks like a drawing"), QT_TR_NOOP("Looks like text"),
                                        QT_TR_NOOP("Looks like a photograph")};

} // namespace

void TForm1::SuggestUpscaleMethod(imaging::PictureKind kind)
{
    const char* note = kind == imaging::PictureKind::Drawing ? kSuggestionNotes[0]
                       : kind == imaging::PictureKind::Text  ? kSuggestionNotes[1]
                                                             : kSuggestionNotes[2];
    ui.SuggestionLabel->setText(app::TranslateText(note));
    const std::optional<processing::Method> suggested =
        processing::SuggestedMethod(processing::MethodKind::Upscale, kind, app::ChosenMethod(ui.MetCombo));
    if (suggested && !UpscaleMethodPickedByHand)
        app::ChooseMethod(ui.MetCombo, *suggested);
}

void TForm1::ReserveSuggestionRoom()
{
    QLabel* label = ui.SuggestionLabel;
    const int width = label->contentsRect().width();
    if (width <= 0)
        return;
    const QFontMetrics metrics(label->font());
    int most = 0;
    for (const char* note : kSuggestionNotes)
        most = std::max(most, metrics.boundingRect(QRect(0, 0, width, QWIDGETSIZE_MAX), Qt::TextWordWrap,
                                                   app::TranslateText(note))
                                  .height());
    const QMargins margins = label->contentsMargins();
    const int height = most + margins.top() + margins.bottom();
    if (label->minimumHeight() != height)
        label->setMinimumHeight(height);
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
        // Never the current directory, which is the program's own folder: the folder of the
        // picture in the view (one named on the command line or dropped), else the folder last
        // opened from, else the user's pictures, else home.
        QStringList folders;
        if (!SourcePath.isEmpty() && SourcePath != PastedPicture)
            folders << QFileInfo(SourcePath).absolutePath();
        folders << Look->openFolder << QStandardPaths::writableLocation(QStandardPaths::PicturesLocation)
                << QDir::homePath();
        for (const QString& folder : folders)
            if (!folder.isEmpty() && QFileInfo(folder).isDir()) {
                dialog->setDirectory(folder);
                break;
            }
    }
    // In the language in force, which may have changed since the dialog was made.
    dialog->setNameFilters(app::TranslatedFileFilters(viewer::OpenDialogFilters()));
    if (dialog->exec() != QDialog::Accepted)
        return;
    const QStringList files = dialog->selectedFiles();
    if (files.isEmpty())
        return;
    Look->openFolder = QFileInfo(files.first()).absolutePath();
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
    ResultPreview = ResultScreenCopy(ResultImage, ui.Image1->size());
}

QImage TForm1::ResultScreenCopy(imaging::ImageBuffer& Result, QSize View)
{
    // The previews are resampled with the default filter whatever the job used.
    Result.filter = imaging::ResampleFilter::HalfCosine;
    return PreviewOf(Result, View);
}

void TForm1::ShowResult(imaging::ImageBuffer Result, QImage ScreenCopy)
{
    // A new result is shown whole, from the previews made for the fitted view.
    if (Look->zoomed) {
        Look->zoomed = false;
        ui.Image1->setGeometry(viewer::FitPreview(ui.Panel1->size(), QSize(SourceWidth, SourceHeight), ImageLoaded,
                                                  ui.Image1->pos()));
        ViewBitmap = SourcePreview.isNull() ? QImage() : QImage(SourcePreview.size(), viewer::kDisplayFormat);
    }
    Look->layers.Clear();
    DropPreviews();
    Look->resultChoice = Look->runChoice;
    Look->result = {};
    Look->resultPixels = nullptr;
    Look->resultName = SourcePath == PastedPicture ? QStringLiteral("pasted") : QFileInfo(SourcePath).completeBaseName();
    Look->resultName +=
        ResultSuffix(Result.width, Result.height, SourceWidth, SourceHeight, app::ChosenMethod(ui.MetCombo3));
    Look->resultFolder = SourcePath == PastedPicture ? QString() : QFileInfo(SourcePath).absolutePath();
    // Handing back the memory of a large earlier result takes the system a while.
    constexpr std::size_t kLargeResultBytes = std::size_t(64) << 20;
    imaging::ImageBuffer earlier = std::exchange(ResultImage, std::move(Result));
    ResultUnsaved = true;
    ++resultsShown_;
    if (earlier.pixels.size() >= kLargeResultBytes)
        platform::ReleaseOnWorkThread(std::move(earlier));
    ResultImage.filter = imaging::ResampleFilter::HalfCosine;
    // A screen copy made for another size of the view (it was resized meanwhile) is made anew.
    if (!ScreenCopy.isNull() && ScreenCopy.size() == ui.Image1->size())
        ResultPreview = std::move(ScreenCopy);
    else
        RefreshResultPreview();
    ui.Image2->show();
    ui.Image2->move(viewer::CentredDivider(ui.Panel1->size(), ui.Image2->size()));
}

void TForm1::RedrawComparison()
{
    // Image1 shares ViewBitmap's pixels; letting go of them first lets the composition write in
    // place instead of copying the whole view before overwriting it.
    ui.Image1->setPicture(QImage());
    UpdateZoomLabel();
    if (Look->zoomed && ImageLoaded) {
        RedrawZoomed();
        return;
    }
    if (!ViewBitmap.isNull()) {
        if (ui.Image2->isHidden()) {
            viewer::ComposeSourceOnly(ViewBitmap, SourcePreview);
        } else {
            const int split = viewer::SplitColumn(ui.Image2->x(), ui.Image2->width(), ui.Image1->x(),
                                                  ui.Image1->width(), SourcePreview.width());
            if (Look->previewShown >= 0) {
                // A preview is drawn over the source, right of the divider.
                viewer::ComposeSourceOnly(ViewBitmap, SourcePreview);
                DrawPreview(ViewBitmap, QPointF(0, 0), double(ViewBitmap.width()) / std::max(1, SourceWidth), split);
            } else {
                viewer::ComposeComparison(ViewBitmap, SourcePreview, ResultPreview, split);
            }
        }
    }
    ui.Image1->setPicture(ViewBitmap);
}

void TForm1::Panel1Resize()
{
    ui.Image1->setGeometry(viewer::FitPreview(ui.Panel1->size(), QSize(SourceWidth, SourceHeight), ImageLoaded,
                                              ui.Image1->pos()));
    ui.Image2->move(viewer::CentredDivider(ui.Panel1->size(), ui.Image2->size()));
    if (!ImageLoaded)
        return;
    RefreshSourcePreview();
    if (!ui.Image2->isHidden())
        RefreshResultPreview();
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
    // One save at a time: Ctrl+S again while a large file is written does nothing.
    if (SavingResult)
        return;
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
    // The opened picture's folder, where the user can write there; a pasted picture has none,
    // and the last folder saved to is taken then.
    QString folder = Look->resultFolder;
    if (!WritableFolder(folder))
        folder = Look->saveFolder;
    if (!QFileInfo(folder).isDir())
        folder = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
    if (!QFileInfo(folder).isDir())
        folder = QDir::homePath();
    dialog->setDirectory(folder);
    dialog->selectFile(QDir(folder).filePath(Look->resultName + QStringLiteral(".png")));
    // A No to replacing a file, or a cancelled quality, goes back to the dialog to choose again.
    QString fileName;
    viewer::ExportQuality quality = Look->exportQuality;
    for (;;) {
        if (dialog->exec() != QDialog::Accepted)
            return;
        const QStringList files = dialog->selectedFiles();
        if (files.isEmpty())
            return;
        Look->saveFolder = QFileInfo(files.first()).absolutePath();
        const int filterIndex = int(dialog->nameFilters().indexOf(dialog->selectedNameFilter())) + 1;
        fileName = viewer::SaveFileName(files.first(), filterIndex);
        dialog->selectFile(fileName);
        if (viewer::HasQuality(fileName)) {
            const std::optional<viewer::ExportQuality> chosen = app::AskSaveQuality(this, fileName, Look->exportQuality);
            if (!chosen)
                continue;
            quality = *chosen;
            Look->exportQuality = quality;
        }
        // No file is replaced without a question, the opened picture least of all.
        if (QFileInfo::exists(fileName) &&
            !platform::AskYesNo(this, app::TranslateText("Save as"),
                                app::TranslateText("This file already exists. Replace it?") + "\n" +
                                    QDir::toNativeSeparators(fileName)))
            continue;
        break;
    }
    // The picture is written off the window's thread, which goes on handling events; a picture
    // job may not replace the result meanwhile (SavingResult), and the window does not close
    // until it is written. The room it needs is checked first, so a full disk is told before
    // anything is written. The result is the picture shown now, processed: its EXIF block and
    // colour profile go along.
    const imaging::ImageBuffer* result = &ResultImage;
    const std::uint64_t saving = resultsShown_;
    const QString source = SourcePath;
    const QString targetFolder = QFileInfo(fileName).absolutePath();
    SavingResult = true;
    platform::RunOnWorkThread(
        this,
        [result, fileName, targetFolder, source, quality] {
            const std::uint64_t needed = processing::SavedBytesBound(fileName, std::uint64_t(result->width),
                                                                     std::uint64_t(result->height),
                                                                     result->hasTransparency());
            std::optional<processing::SpaceShortage> missing = processing::CheckFreeSpace(targetFolder, needed);
            if (!missing)
                viewer::ExportResult(*result, fileName, processing::SourceMetadata(source), quality);
            return missing;
        },
        [this, saving](platform::WorkOutcome<std::optional<processing::SpaceShortage>> outcome) {
            SavingResult = false;
            // A close asked for during the save goes ahead now, whatever the save's end.
            if (std::exchange(closeAfterSave_, false))
                QMetaObject::invokeMethod(this, &QWidget::close, Qt::QueuedConnection);
            const std::optional<processing::SpaceShortage> shortage = outcome.Take();
            if (shortage) {
                app::WarnSpaceShortage(this, *shortage);
                return;
            }
            // The result kept is the one written; a new one is unsaved again.
            if (saving == resultsShown_)
                ResultUnsaved = false;
        });
}

void TForm1::MenuItem15Click()
{
    if (ResultImage.empty()) {
        Warn(this, QT_TR_NOOP("No result"), QT_TR_NOOP("There is no result to copy yet."));
        return;
    }
    QGuiApplication::clipboard()->setImage(viewer::ToQImage(ResultImage));
}
