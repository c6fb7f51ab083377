#include "ResultExport.h"

#include "ImageOpening.h"

namespace viewer {

QStringList SaveDialogFilters()
{
    return {"Portable Network Graphic (*.png)", "JPEG Image (*.jpg)", "Windows Bitmap (*.bmp)"};
}

QString SaveExtensionForFilter(int filterIndex)
{
    switch (filterIndex) {
    case 2: return QStringLiteral(".jpg");
    case 3: return QStringLiteral(".bmp");
    default: return QStringLiteral(".png");
    }
}

namespace {
qsizetype FinalComponentStart(const QString& fileName)
{
#ifdef Q_OS_WIN
    const qsizetype separator = std::max(fileName.lastIndexOf(u'/'), fileName.lastIndexOf(u'\\'));
#else
    const qsizetype separator = fileName.lastIndexOf(u'/');
#endif
    return separator + 1;
}
} // namespace

QString ReplaceExtension(const QString& fileName, const QString& extension)
{
    const qsizetype start = FinalComponentStart(fileName);
    const qsizetype dot = fileName.lastIndexOf(u'.');
    if (dot > start)
        return fileName.left(dot) + extension;
    return fileName + extension;
}

void ExportResult(const imaging::ImageBuffer& image, const QString& fileName)
{
    const std::filesystem::path file = ToFilePath(fileName);
    const QString extension = LowerExtension(fileName);
    if (extension == ".jpg" || extension == ".jpeg")
        imaging::SaveExportJpeg(image, file);
    else if (extension == ".bmp")
        imaging::SaveExportBmp(image, file);
    else if (extension == ".png")
        imaging::SaveExportPng(image, file);
    else
        throw imaging::ImageError("Cannot write the picture \"" + fileName.toStdString() +
                                  "\": no writer for this file type");
}

} // namespace viewer
