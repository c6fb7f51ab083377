#include "BatchJob.h"

#include <vector>

#include "FileAccess.h"
#include "FilePaths.h"
#include "ImageCodecs.h"

namespace processing {

void WriteBatchOutput(const imaging::ImageBuffer& image, const QString& path)
{
    std::vector<std::uint8_t> bytes;
    try {
        bytes = imaging::EncodePng(image, imaging::PngOptions{image.hasTransparency(), 1});
    } catch (const std::exception& error) {
        throw imaging::ImageError("Cannot write the picture \"" + path.toStdString() + "\": " + error.what());
    }
    // Replaced by rename as Save as replaces its files, without a wait for the disk on every
    // output of the batch.
    imaging::WriteFileReplacing(ToFilePath(path), bytes);
}

BatchReport RunBatch(EngineRunner& engine, BatchWindow& window, const BatchSettings& settings)
{
    BatchReport report;
    const int count = window.EntryCount();
    window.SetPositionMaximum(count - 1);
    for (int i = 0; i < count; ++i) {
        window.SetPosition(i);
        if (window.StopRequested() || i >= window.EntryCount())
            break;
        const QString entry = window.Entry(i);
        const QString output = BatchOutputName(settings.folder, entry);
        RunResult run = settings.kind == BatchKind::Upscale
                            ? RunUpscaleMethod(engine, settings.method, settings.zoom, entry)
                            : RunDenoiseMethod(engine, settings.method, settings.soft, entry);
        if (!run) {
            report.status = run.status;
            report.entry = entry;
            break;
        }
        if (settings.kind == BatchKind::Upscale && settings.soft)
            SoftBlendWithFile(run.image, entry);
        WriteBatchOutput(run.image, output);
        ++report.written;
    }
    return report;
}

} // namespace processing
