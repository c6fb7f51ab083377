/*
 * Opens a picture for viewing: the file's extension picks the decoder, and the result is a
 * screen-sized copy together with the picture's size, damage and guessed kind. TIFF files are
 * decoded whole, while the others go through a reduced decoding that is told the least size it may
 * deliver. Both routes end in MakeScreenCopy. The remaining functions supply the accepted
 * extensions, the resolution test and the size label.
 */
#include "ImageOpening.h"

#include <QFileInfo>
#include <cmath>

#include "imaging/ImageCodecs.h"

namespace viewer {

// Only the file name is searched, so a dot in a folder's name does not count. The result keeps its
// dot: "scan.old.TIF" gives ".tif", and a name without a dot gives an empty string.
QString LowerExtension(const QString& path)
{
    const QString name = QFileInfo(path).fileName();
    const qsizetype dot = name.lastIndexOf(u'.');
    return dot < 0 ? QString() : name.mid(dot).toLower();
}

bool IsSupportedFile(const QString& path)
{
    // The same extensions stand in OpenDialogFilters; change both together.
    static const QStringList accepted = {".jpg", ".jpe", ".jpeg", ".jfif", ".jfi", ".png", ".bmp",
                                         ".webp", ".psd", ".tif", ".tiff", ".tga", ".gif"};
    return accepted.contains(LowerExtension(path));
}

bool TakesTiffRoute(const QString& path)
{
    const QString extension = LowerExtension(path);
    return extension == ".tif" || extension == ".tiff";
}

imaging::ImageBuffer DecodePicture(const QString& path)
{
    const std::filesystem::path file = ToFilePath(path);
    return TakesTiffRoute(path) ? imaging::LoadTiffImage(file) : imaging::LoadImage(file);
}

bool IsHighResolution(int width, int height)
{
    // The product is taken in 64 bits, as two large int sides could overflow; a picture of exactly
    // the limit is not high resolution.
    return std::int64_t(width) * std::int64_t(height) > kHighResolutionPixels;
}

imaging::ImageBuffer MakeScreenCopy(imaging::ImageBuffer decoded, QSize screen)
{
    // ResampleForView takes no filter argument; the choice travels in the buffer, so it is set
    // first.
    decoded.filter = imaging::ResampleFilter::HalfCosine;
    return imaging::ResampleForView(decoded, screen.width(), screen.height());
}

OpenedPicture OpenPicture(const QString& path, QSize screen)
{
    OpenedPicture opened;
    if (TakesTiffRoute(path)) {
        imaging::ImageBuffer decoded = DecodePicture(path);
        // Everything needed from the decoded buffer is read before it is moved into
        // MakeScreenCopy.
        opened.width = decoded.width;
        opened.height = decoded.height;
        opened.damage = decoded.damage;
        opened.kind = imaging::GuessPictureKind(decoded);
        opened.screenCopy = MakeScreenCopy(std::move(decoded), screen);
        return opened;
    }
    // The reduced decoding filters as it shrinks, so the fine resampling needs little room
    // after it; half as many pixels again as the screen keeps edges crisp and lands a
    // 24-megapixel photograph on a 1080-line screen on the decoder's fast half scale.
    const auto least = [](int side) { return int(std::ceil(side * 1.5)); };
    // A 1920 x 1080 screen asks for at least 2880 x 1620, which half of 6000 x 4000 still meets.
    imaging::ReducedPicture decoded =
        imaging::LoadImageReduced(ToFilePath(path), least(screen.width()), least(screen.height()));
    // The size is taken from the ReducedPicture, not from its image, which may be smaller.
    opened.width = decoded.width;
    opened.height = decoded.height;
    opened.damage = decoded.image.damage;
    opened.kind = imaging::GuessPictureKind(decoded.image);
    opened.screenCopy = MakeScreenCopy(std::move(decoded.image), screen);
    return opened;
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
        "All supported (*.jpg *.jpe *.jpeg *.jfif *.jfi *.bmp *.png *.webp *.psd *.tiff *.tif *.tga *.gif)",
        "Windows Bitmap (*.bmp)",
        "Portable Network Graphic (*.png)",
        "JPEG Image (*.jpg *.jpe *.jpeg *.jfif *.jfi)",
        "WEBP Image (*.webp)",
        "TGA Image (*.tga)",
        "TIFF Image (*.tiff *.tif)",
        "PSD Image (*.psd)",
        "GIF Image (*.gif)",
    };
}

} // namespace viewer
