#pragma once
// What a picture looks like: a photograph, a drawing, or text (screenshots and scanned pages),
// so that the application can offer the method that fits it. A handful of measurable cues of the
// picture at its own scale (how much of it is flat, how much is soft gradient, how many colours it
// holds, how much of it two colours make up, whether it changes in ramps and clean edges or in
// grain and fine texture) are weighed by a few tiny networks fitted by tools/train/suggest.py on
// the training pictures' own sorting.

#include <array>

#include "imaging/ImageBuffer.h"

namespace imaging {

enum class PictureKind { Drawing, Photograph, Text };

constexpr int kPictureCueCount = 18;
using PictureCues = std::array<float, kPictureCueCount>;

// The cues, each between 0 and 1, measured on the whole picture when it is small and on up to
// sixteen windows of 128 x 128 spread over it otherwise (at the picture's own scale: shrinking
// would blur the flat areas and hard edges that tell a drawing). Transparent pixels are seen
// over white, as the picture is shown.
PictureCues MeasurePictureCues(const imaging::ImageBuffer& picture);

struct PictureKindGuess {
    PictureKind kind = PictureKind::Photograph;
    float confidence = 0;  // the classifier's probability for `kind`
};

// The kind of an opened picture. An empty picture is a photograph, the most common case.
PictureKindGuess GuessPictureKind(const imaging::ImageBuffer& picture);

} // namespace imaging
