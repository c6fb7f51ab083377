#include "BatchJob.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <atomic>
#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <thread>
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
// entry. It runs on a thread of its own: a large output takes seconds to write, and on the
// window's thread that froze the window and held up Stop. Whatever ends the batch, an entry whose
// engine run succeeded gets its output file before the batch returns.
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
            work_->thread.join();
        *open_ = false;
    }

    // scratchBase: the scratch name whose files the work still needs.
    void Hold(const QString& scratchBase, std::function<void()> work)
    {
        work_ = std::make_unique<Work>();
        scratchBase_ = scratchBase;
        Work* held = work_.get();
        BatchWindow* window = &window_;
        std::shared_ptr<bool> open = open_;
        held->thread = std::thread([held, window, open, run = std::move(work)] {
            try {
                run();
            } catch (...) {
                held->error = std::current_exception();
            }
            const bool failed = bool(held->error);
            held->done = true;
            // An output that cannot be written ends the batch: the engine run in progress is
            // stopped rather than awaited. The window is asked on its own thread, and only while
            // this batch is still running.
            if (QCoreApplication* application = QCoreApplication::instance(); application && failed)
                QMetaObject::invokeMethod(
                    application,
                    [window, open] {
                        if (*open)
                            window->StopRun();
                    },
                    Qt::QueuedConnection);
        });
    }

    // Waits for the held work, the window's events handled meanwhile, and passes on its error.
    // True when there was work.
    bool Finish()
    {
        if (!work_)
            return false;
        const std::unique_ptr<Work> work = std::move(work_);
        if (QCoreApplication::instance()) {
            while (!work->done) {
                QCoreApplication::processEvents();
                std::this_thread::sleep_for(std::chrono::milliseconds(kWaitSliceMs));
            }
        }
        work->thread.join();
        if (work->error)
            std::rethrow_exception(work->error);
        return true;
    }

    // The next run's scratch files would take the names of the held ones when it reads the same
    // tick count (engine runs that end within a millisecond): then the held work goes first.
    bool NeedsItsNamesBack() const { return work_ && ScratchName() == scratchBase_; }

private:
    static constexpr int kWaitSliceMs = 10;
    struct Work {
        std::thread thread;
        std::exception_ptr error;  // written by the thread before `done`
        std::atomic<bool> done = false;
    };
    BatchWindow& window_;
    std::unique_ptr<Work> work_;
    QString scratchBase_;
    // Read and written on the window's thread only.
    std::shared_ptr<bool> open_ = std::make_shared<bool>(true);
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
    // The position ring counts the entries done, out of all of them.
    window.SetPositionMaximum(count);
    int done = 0;
    for (int i = 0; i < count; ++i) {
        window.SetPosition(done);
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
        done = i + 1;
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
    window.SetPosition(done);
    return report;
}

} // namespace processing
