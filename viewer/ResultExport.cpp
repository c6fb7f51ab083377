#include "ResultExport.h"

#include "imaging/FileAccess.h"
#include "imaging/ImageCodecs.h"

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

// PNG and JPEG with the source's EXIF block and colour profile added to what the export writer
// makes; BMP has no place for them.
void WriteWithMetadata(const imaging::ImageBuffer& image, const QString& fileName, const std::filesystem::path& file,
                       const imaging::PictureMetadata& metadata)
{
    const QString extension = LowerExtension(fileName);
    std::vector<std::uint8_t> bytes;
    try {
        if (extension == ".png")
            bytes = imaging::AddPngMetadata(imaging::EncodePng(image, imaging::PngOptions{image.hasTransparency(), 1}),
                                            metadata);
        else
            bytes = imaging::AddJpegMetadata(imaging::EncodeJpeg(image, 90), metadata);
    } catch (const std::exception& error) {
        throw imaging::ImageError("Cannot write the picture \"" + fileName.toStdString() + "\": " + error.what());
    }
    imaging::WriteFileReplacing(file, bytes);
}

void WriteByExtension(const imaging::ImageBuffer& image, const QString& fileName, const std::filesystem::path& file,
                      const imaging::PictureMetadata& metadata)
{
    const QString extension = LowerExtension(fileName);
    if (!metadata.empty() && (extension == ".png" || extension == ".jpg" || extension == ".jpeg"))
        WriteWithMetadata(image, fileName, file, metadata);
    else if (extension == ".jpg" || extension == ".jpeg")
        imaging::SaveExportJpeg(image, file);
    else if (extension == ".bmp")
        imaging::SaveExportBmp(image, file);
    else if (extension == ".png")
        imaging::SaveExportPng(image, file);
    else
        throw imaging::ImageError("Cannot write the picture \"" + fileName.toStdString() +
                                  "\": no writer for this file type");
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

QString SaveFileName(const QString& typedName, int filterIndex)
{
    static const QStringList known = {".png", ".jpg", ".jpeg", ".bmp"};
    if (typedName.lastIndexOf(u'.') > FinalComponentStart(typedName) && known.contains(LowerExtension(typedName)))
        return typedName;
    return ReplaceExtension(typedName, SaveExtensionForFilter(filterIndex));
}

void ExportResult(const imaging::ImageBuffer& image, const QString& fileName, const imaging::PictureMetadata& metadata)
{
    const std::filesystem::path file = ToFilePath(fileName);
    // The file is replaced by a new one, which would otherwise have the default permissions.
    std::error_code noFile;
    const std::filesystem::file_status replaced = std::filesystem::status(file, noFile);
    WriteByExtension(image, fileName, file, metadata);
    if (std::filesystem::is_regular_file(replaced)) {
        std::error_code ignored;  // the picture is written; its old permissions are only kept where allowed
        std::filesystem::permissions(file, replaced.permissions(), ignored);
    }
}

} // namespace viewer
