// Pasting a picture from the clipboard, and the window's place, page and folders kept between runs.
#include "MethodChoices.h"
#include "TForm1.h"

#include <QClipboard>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMimeData>
#include <QSettings>
#include <QUrl>
#include <algorithm>

#include "platform/qt/MessageBox.h"
#include "processing/ScratchFiles.h"
#include "viewer/DisplayBitmap.h"
#include "Translation.h"
#include "ViewerLook.h"


void TForm1::UpdatePasteItem()
{
    // Anything on the clipboard can be pasted: a picture, files copied in a file manager, or
    // something else, which is then answered with a message rather than with nothing.
    const QMimeData* data = QGuiApplication::clipboard()->mimeData();
    ui.PasteItem->setEnabled(data && !data->formats().isEmpty());
}

void TForm1::PasteClick()
{
    const QMimeData* data = QGuiApplication::clipboard()->mimeData();
    if (!data)
        return;
    // Files copied in a file manager come as a list of addresses (text/uri-list): they are taken
    // as if dropped, which opens the first or fills the batch list of the page shown.
    QStringList files;
    if (data->hasUrls()) {
        const QList<QUrl> urls = data->urls();
        for (const QUrl& url : urls)
            if (url.isLocalFile())
                files << url.toLocalFile();
    }
    if (!files.isEmpty()) {
        FormDropFiles(files);
        return;
    }
    const QImage image = data->hasImage() ? qvariant_cast<QImage>(data->imageData()) : QImage();
    if (image.isNull()) {
        platform::ShowWarning(this, app::TranslateText("Paste"),
                              app::TranslateText("The clipboard holds no picture and no picture file."));
        return;
    }
    // The engine reads files: the picture goes to a scratch file of ours, opened as any other.
    const QString file = processing::ScratchName() + QStringLiteral(".png");
    processing::WriteScratchPicture(viewer::FromQImage(image), file);
    OpenImage(file, [this, file](bool shown) {
        // Not opened (a running job was left to go on, or it could not be read): it goes.
        if (!shown || SourcePath != file) {
            processing::ScratchFiles::Delete(file);
            return;
        }
        PastedPicture = file;
    });
}

// --- The remembered window ---

namespace {
constexpr char kGeometryKey[] = "geometry";
constexpr char kPageKey[] = "page";
constexpr char kOpenKey[] = "openFolder";
constexpr char kSaveKey[] = "saveFolder";
constexpr char kUpscaleBatchKey[] = "upscaleBatchFolder";
constexpr char kNoiseBatchKey[] = "noiseBatchFolder";
constexpr char kJpegQualityKey[] = "jpegQuality";
constexpr char kWebpQualityKey[] = "webpQuality";
constexpr char kWebpLosslessKey[] = "webpLossless";
constexpr char kAddFilesKey[] = "addFilesFolder";
constexpr char kAddFolderKey[] = "addFolderFolder";
constexpr char kBatchFormatKey[] = "batchFormat";
constexpr char kBatchQualityKey[] = "batchQuality";
constexpr char kBatchLosslessKey[] = "batchLossless";
// Each batch page's output-name template and whether it keeps sub-folders.
constexpr char kUpscaleNamesKey[] = "upscaleBatchNames";
constexpr char kNoiseNamesKey[] = "noiseBatchNames";
constexpr char kUpscaleKeepFoldersKey[] = "upscaleBatchKeepFolders";
constexpr char kNoiseKeepFoldersKey[] = "noiseBatchKeepFolders";

// The pages' method and zoom lists, remembered by the method's name and the zoom.
struct RememberedChoice {
    const char* methodKey;
    const char* zoomKey;  // none for the noise pages
};
const RememberedChoice kUpscalePage{"upscaleMethod", "upscaleZoom"};
const RememberedChoice kNoisePage{"noiseMethod", nullptr};
const RememberedChoice kBatchUpscalePage{"batchUpscaleMethod", "batchUpscaleZoom"};
const RememberedChoice kBatchNoisePage{"batchNoiseMethod", nullptr};

// Chooses what `state` remembers for a page; false when it remembers no method for it.
bool RestoreChoice(const QSettings& state, const RememberedChoice& page, QComboBox* methods, QComboBox* zooms,
                   processing::MethodKind kind)
{
    bool restored = false;
    if (const std::optional<processing::Method> method =
            processing::MethodOfName(kind, state.value(page.methodKey).toString()))
        restored = app::ChooseMethod(methods, *method);
    if (zooms && page.zoomKey) {
        const int index = zooms->findData(state.value(page.zoomKey).toInt(), app::kChoiceRole);
        if (index >= 0)
            zooms->setCurrentIndex(index);
    }
    return restored;
}

void SaveChoice(QSettings& state, const RememberedChoice& page, const QComboBox* methods, const QComboBox* zooms)
{
    state.setValue(page.methodKey, processing::MethodName(app::ChosenMethod(methods)));
    if (zooms && page.zoomKey)
        state.setValue(page.zoomKey, app::ChosenZoom(zooms));
}
} // namespace

void TForm1::RememberWindowIn(const QString& file)
{
    Look->stateFile = file;
    const QSettings state(file, QSettings::IniFormat);
    Look->geometry = QByteArray::fromBase64(state.value(kGeometryKey).toString().toLatin1());
    Look->page = state.value(kPageKey).toString();
    Look->openFolder = state.value(kOpenKey).toString();
    Look->saveFolder = state.value(kSaveKey).toString();
    const viewer::ExportQuality defaults;
    Look->exportQuality.jpegQuality = std::clamp(state.value(kJpegQualityKey, defaults.jpegQuality).toInt(), 1, 100);
    Look->exportQuality.webpQuality = std::clamp(state.value(kWebpQualityKey, defaults.webpQuality).toInt(), 1, 100);
    Look->exportQuality.webpLossless = state.value(kWebpLosslessKey, defaults.webpLossless).toBool();
    // A batch folder that is gone is not offered again.
    const QString upscale = state.value(kUpscaleBatchKey).toString();
    const QString noise = state.value(kNoiseBatchKey).toString();
    if (!upscale.isEmpty() && QFileInfo(upscale).isDir())
        ui.Edit4->setText(upscale);
    if (!noise.isEmpty() && QFileInfo(noise).isDir())
        ui.Edit5->setText(noise);
    if (auto* folders = findChild<QFileDialog*>("SelectDirectoryDialog1", Qt::FindDirectChildrenOnly)) {
        const QString last = !upscale.isEmpty() ? upscale : noise;
        if (QFileInfo(last).isDir())
            folders->setDirectory(last);
    }
    Look->addFilesFolder = state.value(kAddFilesKey).toString();
    Look->addFolderFolder = state.value(kAddFolderKey).toString();
    // The methods, zooms and output format chosen last time; the upscale page's method only when
    // the user picked it, and then it stays theirs over the suggestion for each picture.
    if (RestoreChoice(state, kUpscalePage, ui.MetCombo, ui.ZoomCombo, processing::MethodKind::Upscale))
        UpscaleMethodPickedByHand = true;
    RestoreChoice(state, kNoisePage, ui.MetCombo3, nullptr, processing::MethodKind::Denoise);
    RestoreChoice(state, kBatchUpscalePage, ui.MetCombo1, ui.ZoomCombo1, processing::MethodKind::Upscale);
    RestoreChoice(state, kBatchNoisePage, ui.MetCombo4, nullptr, processing::MethodKind::Denoise);
    ui.FormatCombo->setCurrentIndex(std::clamp(state.value(kBatchFormatKey, 0).toInt(), 0, ui.FormatCombo->count() - 1));
    ui.QualitySpin->setValue(std::clamp(state.value(kBatchQualityKey, ui.QualitySpin->value()).toInt(), 1, 100));
    ui.LosslessCheck->setChecked(state.value(kBatchLosslessKey, ui.LosslessCheck->isChecked()).toBool());
    ui.NameEdit8->setText(state.value(kUpscaleNamesKey, ui.NameEdit8->text()).toString());
    ui.NameEdit3->setText(state.value(kNoiseNamesKey, ui.NameEdit3->text()).toString());
    ui.KeepFoldersCheck8->setChecked(state.value(kUpscaleKeepFoldersKey, false).toBool());
    ui.KeepFoldersCheck3->setChecked(state.value(kNoiseKeepFoldersKey, false).toBool());
    if (auto* page = ui.PageControl1->findChild<QWidget*>(Look->page);
        page && ui.PageControl1->indexOf(page) >= 0 && ui.PageControl1->isTabEnabled(ui.PageControl1->indexOf(page)))
        ui.PageControl1->setCurrentWidget(page);
}

void TForm1::RestoreWindowPlace()
{
    if (!Look->geometry.isEmpty())
        restoreGeometry(Look->geometry);
}

void TForm1::SaveWindowState()
{
    if (Look->stateFile.isEmpty())
        return;
    QDir().mkpath(QFileInfo(Look->stateFile).absolutePath());
    QSettings state(Look->stateFile, QSettings::IniFormat);
    state.setValue(kGeometryKey, QString::fromLatin1(saveGeometry().toBase64()));
    if (ui.PageControl1->isVisibleTo(this) && ui.PageControl1->currentWidget())
        state.setValue(kPageKey, ui.PageControl1->currentWidget()->objectName());
    state.setValue(kOpenKey, Look->openFolder);
    state.setValue(kSaveKey, Look->saveFolder);
    state.setValue(kJpegQualityKey, Look->exportQuality.jpegQuality);
    state.setValue(kWebpQualityKey, Look->exportQuality.webpQuality);
    state.setValue(kWebpLosslessKey, Look->exportQuality.webpLossless);
    state.setValue(kUpscaleBatchKey, ui.Edit4->text());
    state.setValue(kNoiseBatchKey, ui.Edit5->text());
    state.setValue(kAddFilesKey, Look->addFilesFolder);
    state.setValue(kAddFolderKey, Look->addFolderFolder);
    SaveChoice(state, kUpscalePage, ui.MetCombo, ui.ZoomCombo);
    if (!UpscaleMethodPickedByHand)
        state.remove(kUpscalePage.methodKey);
    SaveChoice(state, kNoisePage, ui.MetCombo3, nullptr);
    SaveChoice(state, kBatchUpscalePage, ui.MetCombo1, ui.ZoomCombo1);
    SaveChoice(state, kBatchNoisePage, ui.MetCombo4, nullptr);
    state.setValue(kBatchFormatKey, ui.FormatCombo->currentIndex());
    state.setValue(kBatchQualityKey, ui.QualitySpin->value());
    state.setValue(kBatchLosslessKey, ui.LosslessCheck->isChecked());
    state.setValue(kUpscaleNamesKey, ui.NameEdit8->text());
    state.setValue(kNoiseNamesKey, ui.NameEdit3->text());
    state.setValue(kUpscaleKeepFoldersKey, ui.KeepFoldersCheck8->isChecked());
    state.setValue(kNoiseKeepFoldersKey, ui.KeepFoldersCheck3->isChecked());
    state.sync();
}
