#include "BatchJob.h"

#include "FilePaths.h"

namespace processing {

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
        imaging::SaveImage(run.image, ToFilePath(output));
        ++report.written;
    }
    return report;
}

} // namespace processing
