#pragma once
// The method suggested for a picture file: what the picture looks like (imaging::GuessPictureKind)
// turned into a method of a page's kind, so that each entry of a batch starts with the method
// that fits it.

#include <QString>
#include <functional>
#include <optional>

#include "imaging/PictureKind.h"
#include "Methods.h"

namespace processing {

// What the picture in the file looks like, read as the viewer reads a picture for a 1080-line
// screen (a large JPEG at a reduced scale), so that a batch entry gets the suggestion its picture
// gets when opened. None for a file that cannot be read. Runs off the window's thread.
std::optional<imaging::PictureKind> GuessFileKind(const QString& path);

// Tests replace the guess, to choose what each file looks like; an empty one gives back the
// real guess. Returns the one replaced.
using FileKindGuesser = std::function<std::optional<imaging::PictureKind>(const QString& path)>;
FileKindGuesser SetFileKindGuesser(FileKindGuesser guesser);

// The method of a kind that fits a picture of that look. Upscaling: drawings the cartoon model,
// photographs the photo model, text the text model. Noise removal tells photographs from drawings
// only: none for text, where `current` (the page's method) stands, and none for any picture while
// `current` is the JPEG or the dither method, which no look of a picture calls for.
std::optional<Method> SuggestedMethod(MethodKind kind, imaging::PictureKind picture, Method current);

} // namespace processing
