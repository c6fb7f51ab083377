#pragma once
// The main window's own state, read and written by nearly every operation of the program.

#include <QImage>
#include <QString>
#include <cstdint>

#include "imaging/ImageBuffer.h"

namespace platform {
class ProgressRing;
}

struct MainWindowState {
    platform::ProgressRing* ActiveProgressBar = nullptr;  // not owned
    std::int32_t SourceWidth = 0;
    std::int32_t SourceHeight = 0;
    QString LanguageCode;
    QString SourcePath;
    QImage ViewBitmap;      // the picture Image1 shows
    QImage SourcePreview;   // the source scaled to the view
    QImage ResultPreview;   // the result scaled to the view
    imaging::ImageBuffer SourceImage;
    imaging::ImageBuffer ResultImage;
    bool ImageLoaded = false;
    std::uint32_t LastDividerMoveTick = 0;
};
