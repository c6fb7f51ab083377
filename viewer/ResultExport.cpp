/*
 * Settles the name a picture is saved under and writes it in the format the name's extension calls
 * for. SaveFileName works out the name first; ExportResult then goes by that name alone, so the
 * chosen filter plays no part in the writing. WriteByExtension hands the picture to a ready export
 * writer, or encodes it in memory, adds the metadata and replaces the file with the finished
 * bytes. Nothing is kept between calls.
 */
#include "ResultExport.h"

#include <algorithm>

#include "imaging/FileAccess.h"
#include "imaging/ImageCodecs.h"
#include "imaging/Metadata.h"

#include "ImageOpening.h"

namespace viewer {

// SaveExtensionForFilter knows these entries only by their 1-based position, so adding or moving
// one here calls for the same change there.
QStringList SaveDialogFilters()
{
    return {"Portable Network Graphic (*.png)", "JPEG Image (*.jpg)", "Windows Bitmap (*.bmp)", "WEBP Image (*.webp)"};
}

QString SaveExtensionForFilter(int filterIndex)
{
    switch (filterIndex) {
    case 2: return QStringLiteral(".jpg");
    case 3: return QStringLiteral(".bmp");
    case 4: return QStringLiteral(".webp");
    default: return QStringLiteral(".png");
    }
}

namespace {

// lastIndexOf gives -1 when there is no separator, so a bare name starts at 0; "a/b.png" gives 2.
qsizetype FinalComponentStart(const QString& fileName)
{
#ifdef Q_OS_WIN
    const qsizetype separator = std::max(fileName.lastIndexOf(u'/'), fileName.lastIndexOf(u'\\'));
#else
    const qsizetype separator = fileName.lastIndexOf(u'/');
#endif
    return separator + 1;
}

// Each writer with the source's EXIF block and colour profile added to what it makes; BMP has no
// place for them. WebP is written as the batches write it.
std::vector<std::uint8_t> EncodeWithMetadata(const imaging::ImageBuffer& image, const QString& extension,
                                             const imaging::PictureMetadata& metadata, const ExportQuality& quality)
{
    if (extension == ".png")
        return imaging::AddPngMetadata(imaging::EncodePng(image, imaging::PngOptions{image.hasTransparency(), 1}),
                                       metadata);
    if (extension == ".webp")
        return imaging::AddWebpMetadata(
            imaging::EncodeWebp(image, quality.webpLossless, std::clamp(quality.webpQuality, 1, 100)), metadata);
    return imaging::AddJpegMetadata(imaging::EncodeJpeg(image, std::clamp(quality.jpegQuality, 1, 100)), metadata);
}

void WriteByExtension(const imaging::ImageBuffer& image, const QString& fileName, const std::filesystem::path& file,
                      const imaging::PictureMetadata& metadata, const ExportQuality& quality)
{
    const QString extension = LowerExtension(fileName);
    const bool jpeg = extension == ".jpg" || extension == ".jpeg";
    if (extension == ".bmp") {
        imaging::SaveExportBmp(image, file);
        return;
    }
    // Without metadata to add, PNG and JPEG at the export writer's own quality go through it.
    if (metadata.empty() && extension == ".png") {
        imaging::SaveExportPng(image, file);
        return;
    }
    if (metadata.empty() && jpeg && quality.jpegQuality == ExportQuality().jpegQuality) {
        imaging::SaveExportJpeg(image, file);
        return;
    }
    // EncodeWithMetadata treats whatever is neither PNG nor WebP as JPEG, so other types must stop
    // here; "photo.gif" would otherwise receive JPEG bytes.
    if (extension != ".png" && extension != ".jpg" && extension != ".jpeg" && extension != ".webp")
        throw imaging::ImageError("Cannot write the picture \"" + fileName.toStdString() +
                                  "\": no writer for this file type");
    std::vector<std::uint8_t> bytes;
    // The whole file is encoded in memory before the disk is touched, so a failing encoder leaves
    // an existing file as it was.
    try {
        bytes = EncodeWithMetadata(image, jpeg ? QStringLiteral(".jpg") : extension, metadata, quality);
    } catch (const std::exception& error) {
        throw imaging::ImageError("Cannot write the picture \"" + fileName.toStdString() + "\": " + error.what());
    }
    imaging::WriteFileReplacing(file, bytes);
}

} // namespace

QString ReplaceExtension(const QString& fileName, const QString& extension)
{
    const qsizetype start = FinalComponentStart(fileName);
    const qsizetype dot = fileName.lastIndexOf(u'.');
    // In "dir.v2/photo" the dot is at 3 and the final component starts at 7, so the extension is
    // appended.
    if (dot > start)
        return fileName.left(dot) + extension;
    return fileName + extension;
}

QString SaveFileName(const QString& typedName, int filterIndex)
{
    static const QStringList known = {".png", ".jpg", ".jpeg", ".bmp", ".webp"};
    // A bare ".png" has a known extension but no name before it, so the dot test sends it on, and
    // filter 1 makes it ".png.png".
    if (typedName.lastIndexOf(u'.') > FinalComponentStart(typedName) && known.contains(LowerExtension(typedName)))
        return typedName;
    return ReplaceExtension(typedName, SaveExtensionForFilter(filterIndex));
}

bool HasQuality(const QString& fileName)
{
    const QString extension = LowerExtension(fileName);
    return extension == ".jpg" || extension == ".jpeg" || extension == ".webp";
}

void ExportResult(const imaging::ImageBuffer& image, const QString& fileName, const imaging::PictureMetadata& metadata,
                  const ExportQuality& quality)
{
    const std::filesystem::path file = ToFilePath(fileName);
    // The file is replaced by a new one, which would otherwise have the default permissions.
    std::error_code noFile;
    // Read before writing, since afterwards the path names the new file. A missing file gives a
    // status that is not a regular file, which skips the permissions step below.
    const std::filesystem::file_status replaced = std::filesystem::status(file, noFile);
    WriteByExtension(image, fileName, file, metadata, quality);
    if (std::filesystem::is_regular_file(replaced)) {
        std::error_code ignored;  // the picture is written; its old permissions are only kept where allowed
        std::filesystem::permissions(file, replaced.permissions(), ignored);
    }
}

} // namespace viewer
