// Pasting a picture from the clipboard, and the window's place, page and folders kept between runs.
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
    state.sync();
}
