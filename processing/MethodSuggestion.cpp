/*
 * Guesses what a picture file shows and maps that look to a method of the wanted kind.
 * GuessFileKind uses the replacement guesser when one is set, and otherwise loads a reduced
 * picture and examines it. The replacement is process-wide state behind a mutex; SuggestedMethod
 * depends on its arguments alone.
 */
#include "MethodSuggestion.h"

#include <exception>
#include <mutex>
#include <utility>

#include "FilePaths.h"
#include "imaging/ImageBuffer.h"

namespace processing {

namespace {

struct Guesser {
    std::mutex mutex;
    FileKindGuesser replaced;
};

Guesser& TheGuesser()
{
    static Guesser guesser;
    return guesser;
}

} // namespace

FileKindGuesser SetFileKindGuesser(FileKindGuesser guesser)
{
    Guesser& held = TheGuesser();
    const std::lock_guard lock(held.mutex);
    return std::exchange(held.replaced, std::move(guesser));
}

std::optional<imaging::PictureKind> GuessFileKind(const QString& path)
{
    // Copied under the lock but called after it is released, so a slow guess holds up no other
    // thread, and a guesser may itself call SetFileKindGuesser without deadlock.
    FileKindGuesser replaced;
    {
        Guesser& held = TheGuesser();
        const std::lock_guard lock(held.mutex);
        replaced = held.replaced;
    }
    if (replaced)
        return replaced(path);
    try {
        // The viewer's reading of a picture for a 1920 x 1080 screen: half as much again as the
        // screen, so that the suggestion matches the one the picture page gives.
        const imaging::ReducedPicture picture = imaging::LoadImageReduced(ToFilePath(path), 2880, 1620);
        return imaging::GuessPictureKind(picture.image).kind;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::optional<Method> SuggestedMethod(MethodKind kind, imaging::PictureKind picture, Method current)
{
    using imaging::PictureKind;
    if (kind == MethodKind::Upscale) {
        switch (picture) {
        case PictureKind::Drawing: return Method::UpscaleCartoon;
        case PictureKind::Photograph: return Method::UpscalePhoto;
        case PictureKind::Text: return Method::UpscaleText;
        }
        return std::nullopt;
    }
    // Tested before the look, so these two methods stand even for a drawing or a photograph.
    if (current == Method::DenoiseJpeg || current == Method::DenoiseDither)
        return std::nullopt;
    switch (picture) {
    case PictureKind::Drawing: return Method::DenoiseCartoon;
    case PictureKind::Photograph: return Method::DenoisePhoto;
    case PictureKind::Text: break;
    }
    return std::nullopt;
}

} // namespace processing
