#include "ImageOpening.h"

#include <QFile>
#include <QFileInfo>

#include "ImageCodecs.h"

namespace viewer {

QString LowerExtension(const QString& path)
{
    const QString name = QFileInfo(path).fileName();
    const qsizetype dot = name.lastIndexOf(u'.');
    return dot < 0 ? QString() : name.mid(dot).toLower();
}

bool IsSupportedFile(const QString& path)
{
    static const QStringList accepted = {".jpg", ".jpe", ".jpeg", ".jfif", ".jfi", ".png", ".bmp",
                                         ".webp", ".psd", ".tif", ".tiff", ".tga", ".gif"};
    return accepted.contains(LowerExtension(path));
}

bool TakesTiffRoute(const QString& path)
{
    const QString extension = LowerExtension(path);
    return extension == ".tif" || extension == ".tiff";
}

std::filesystem::path ToFilePath(const QString& path)
{
#ifdef Q_OS_WIN
    return std::filesystem::path(path.toStdWString());
#else
    return std::filesystem::path(QFile::encodeName(path).toStdString());
#endif
}

imaging::ImageBuffer DecodePicture(const QString& path)
{
    const std::filesystem::path file = ToFilePath(path);
    return TakesTiffRoute(path) ? imaging::LoadTiffImage(file) : imaging::LoadImage(file);
}

bool IsHighResolution(int width, int height)
{
    return std::int64_t(width) * std::int64_t(height) > kHighResolutionPixels;
}

imaging::ImageBuffer MakeScreenCopy(imaging::ImageBuffer decoded, QSize screen)
{
    decoded.filter = imaging::ResampleFilter::HalfCosine;
    return imaging::Resample(decoded, screen.width(), screen.height());
}

int ZoomFactor(const QString& zoomText)
{
    return zoomText == QStringLiteral("x2") ? 2 : 4;
}

QString SizeLabelText(int width, int height, int factor)
{
    return QStringLiteral("%1 x %2 px \u2192 %3 x %4 px")
        .arg(width)
        .arg(height)
        .arg(std::int64_t(width) * factor)
        .arg(std::int64_t(height) * factor);
}

QStringList OpenDialogFilters()
{
    return {
        "All supported (*.jpg *.jpe *.jpeg *.jfif *.jfi *.bmp *.png *.webp *.psd *.tiff *.tif *.tga)",
        "Windows Bitmap (*.bmp)",
        "Portable Network Graphic (*.png)",
        "JPEG Image (*.jpg *.jpe *.jpeg *.jfif *.jfi)",
        "WEBP Image (*.webp)",
        "TGA Image (*.tga)",
        "TIFF Image (*.tiff *.tif)",
        "PSD Image (*.psd)",
    };
}

} // namespace viewer
