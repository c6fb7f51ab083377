#include "BatchJob.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <exception>
#include <functional>
#include <memory>
#include <vector>

#include "FileAccess.h"
#include "FilePaths.h"
#include "ImageCodecs.h"
#include "ScratchFiles.h"

namespace processing {

void WriteBatchOutput(const imaging::ImageBuffer& image, const QString& path)
{
    std::vector<std::uint8_t> bytes;
    try {
        bytes = imaging::EncodePng(image, imaging::PngOptions{image.hasTransparency(), 1});
    } catch (const std::exception& error) {
        throw imaging::ImageError("Cannot write the picture \"" + path.toStdString() + "\": " + error.what());
    }
    // Replaced by rename as Save as replaces its files, flushed to the disk first.
    imaging::WriteFileReplacing(ToFilePath(path), bytes);
}

namespace {

// The work that follows an entry's engine run (loading the engine output, shrinking it, the soft
// blend, writing the output file), held back so that it runs while the engine works on the next
// entry: the engine run lets the window handle its pending events, and this work is one of them.
// It runs on the window's thread like everything else; Finish runs it at once where no event has
// yet. Whatever ends the batch, an entry whose engine run succeeded gets its output file.
class HeldBackOutput {
public:
    explicit HeldBackOutput(BatchWindow& window) : window_(window) {}
    HeldBackOutput(const HeldBackOutput&) = delete;
    HeldBackOutput& operator=(const HeldBackOutput&) = delete;
    ~HeldBackOutput()
    {
        // Leaving by an error of a later entry: the output is still written, and the first error
        // is the one reported.
        if (work_)
            work_->Run();
    }

    // scratchBase: the scratch name whose files the work still needs.
    void Hold(const QString& scratchBase, std::function<void()> work)
    {
        work_ = std::make_shared<Work>();
        work_->run = std::move(work);
        scratchBase_ = scratchBase;
        if (QCoreApplication* application = QCoreApplication::instance()) {
            BatchWindow* window = &window_;
            QMetaObject::invokeMethod(
                application,
                [work = work_, window] {
                    // An output that cannot be written ends the batch: the engine run in progress
                    // is stopped rather than awaited.
                    if (work->Run() && work->error)
                        window->StopRun();
                },
                Qt::QueuedConnection);
        }
    }

    // Runs the held work unless it has run, and passes on its error. True when there was work.
    bool Finish()
    {
        if (!work_)
            return false;
        const std::shared_ptr<Work> work = std::move(work_);
        work->Run();
        if (work->error)
            std::rethrow_exception(work->error);
        return true;
    }

    // The next run's scratch files would take the names of the held ones when it reads the same
    // tick count (engine runs that end within a millisecond): then the held work goes first.
    bool NeedsItsNamesBack() const { return work_ && ScratchName() == scratchBase_; }

private:
    struct Work {
        std::function<void()> run;
        std::exception_ptr error;
        // True when it ran now.
        bool Run()
        {
            if (!run)
                return false;
            const std::function<void()> once = std::move(run);
            run = nullptr;
            try {
                once();
            } catch (...) {
                error = std::current_exception();
            }
            return true;
        }
    };
    BatchWindow& window_;
    std::shared_ptr<Work> work_;
    QString scratchBase_;
};

} // namespace

BatchReport RunBatch(EngineRunner& engine, BatchWindow& window, const BatchSettings& settings)
{
    BatchReport report;
    HeldBackOutput held(window);
    // The entry held back is written by now, or here; an error in it ends the batch.
    const auto writeHeld = [&] {
        if (held.Finish())
            ++report.written;
    };
    const int count = window.EntryCount();
    window.SetPositionMaximum(count - 1);
    for (int i = 0; i < count; ++i) {
        window.SetPosition(i);
        if (window.StopRequested() || i >= window.EntryCount())
            break;
        const QString entry = window.Entry(i);
        const QString output = BatchOutputName(settings.folder, entry);
        const RunPlan plan = settings.kind == BatchKind::Upscale ? UpscaleMethodPlan(settings.method, settings.zoom)
                                                                 : DenoiseMethodPlan(settings.method, settings.soft);
        if (held.NeedsItsNamesBack())
            writeHeld();
        auto run = std::make_shared<StartedRun>(StartRun(engine, plan, entry));
        writeHeld();
        if (run->status != RunStatus::Done) {
            report.status = run->status;
            report.entry = entry;
            break;
        }
        const bool blend = settings.kind == BatchKind::Upscale && settings.soft;
        const QString scratchBase = run->output.left(run->output.lastIndexOf(QLatin1Char('.')));
        held.Hold(scratchBase, [run, blend, entry, output] {
            RunResult result = FinishRun(std::move(*run));
            if (blend)
                SoftBlendWithFile(result.image, entry);
            WriteBatchOutput(result.image, output);
        });
    }
    writeHeld();
    return report;
}

} // namespace processing
