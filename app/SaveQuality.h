#pragma once
// The quality of a picture saved as JPEG or WebP, asked after the Save as dialog: a JPEG quality,
// or for WebP lossless or a quality. Tests replace the presenter to answer without a modal box.

#include <QString>
#include <functional>
#include <optional>

#include "viewer/ResultExport.h"

class QWidget;

namespace app {

// Asks for the quality of `fileName` (a ".jpg", ".jpeg" or ".webp" name), starting from `initial`;
// the answer with the choice for that format changed, or nothing when the user cancels.
std::optional<viewer::ExportQuality> AskSaveQuality(QWidget* parent, const QString& fileName,
                                                    const viewer::ExportQuality& initial);

using SaveQualityPresenter = std::function<std::optional<viewer::ExportQuality>(
    QWidget* parent, const QString& fileName, const viewer::ExportQuality& initial)>;

// Replaces the presenter; returns the previous one. An empty function restores the dialog.
SaveQualityPresenter SetSaveQualityPresenter(SaveQualityPresenter presenter);

} // namespace app
