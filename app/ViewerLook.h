#pragma once
// The main window's private state for looking into the comparison view: zoom, pan, the pictures
// at full size and reduced, and what the window remembers between runs. Shared by the window's
// viewer, zoom and session sources only.

#include <QByteArray>
#include <QPoint>
#include <QString>
#include <cstdint>
#include <memory>
#include <vector>

#include "imaging/ImageBuffer.h"
#include "processing/Methods.h"
#include "viewer/ResultExport.h"
#include "viewer/ZoomedView.h"
#include "TForm1.h"

// A preview: what one method made of the region of the picture in view, shown over the source.
struct PreviewShot {
    // What made it: the page's method, the zoom (upscaling) and soft.
    processing::Method method{};
    int zoom = 0;
    bool soft = false;
    QRect region;   // in the picture's pixels
    QRect inWhole;  // where its pixels lie in the whole picture's result
    std::unique_ptr<imaging::ImageBuffer> pixels;  // apart, so that `levels` may point to it
    viewer::PictureLevels levels;
};

// What the view needs to look into the pictures, and what the window remembers between runs.
struct TForm1::ViewerLook {
    bool zoomed = false;  // false: the fit, drawn from the previews
    viewer::Placement placement;
    // The opened picture at full size, decoded when the view is first zoomed.
    imaging::ImageBuffer sourceWhole;
    bool sourceRead = false;
    viewer::PictureLevels source, result;
    const std::uint8_t* resultPixels = nullptr;  // what `result` was made from
    viewer::ZoomedLayers layers;
    bool panning = false;
    Qt::MouseButton panButton = Qt::NoButton;
    QPoint panFrom;
    int wheelRest = 0;  // eighths of a degree not yet turned into a step
    // Save as: the picture's name with the result's zoom or method, and the picture's folder.
    QString resultName;
    QString resultFolder;
    // Remembered between runs.
    QString stateFile;
    QByteArray geometry;
    QString page;
    QString openFolder;
    QString saveFolder;
    // Where the batch lists' Add files and Add folder dialogs were last used.
    QString addFilesFolder;
    QString addFolderFolder;
    viewer::ExportQuality exportQuality;  // the last JPEG and WebP choices of Save as
    // The previews of the picture opened, all of one region, one for each method tried on it; the
    // one shown, or -1.
    std::vector<PreviewShot> previews;
    int previewShown = -1;
};