#include "BatchJob.h"

#include <QCoreApplication>
#include <QDirIterator>
#include <QFile>
#include <QTimer>
#include <QFileInfo>
#include <QSet>
#include <atomic>
#include <chrono>
#include <exception>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "imaging/FileAccess.h"
#include "imaging/ImageCodecs.h"
#include "FilePaths.h"
#include "ScratchFiles.h"

namespace processing {

namespace {

QString Translated(const BatchSettings& settings, const QString& text)
{
    return settings.translate ? settings.translate(text) : text;
}

QString FormatExtension(OutputFormat format)
{
    switch (format) {
    case OutputFormat::Jpeg: return QStringLiteral(".jpg");
    case OutputFormat::WebP: return QStringLiteral(".webp");
    case OutputFormat::Png: break;
    }
    return QStringLiteral(".png");
}

// The work that follows an entry's engine run (loading the engine output, the soft blend, writing
// the output file), held back so that it runs while the engine works on the next entry. It runs
// on a thread of its own: a large output takes seconds to write, and on the window's thread that
// froze the window and held up Stop. Whatever ends the batch, an entry whose engine run succeeded
// gets its output file, or its failure, before the batch returns.
class HeldBackOutput {
public:
    HeldBackOutput() = default;
    HeldBackOutput(const HeldBackOutput&) = delete;
    HeldBackOutput& operator=(const HeldBackOutput&) = delete;
    ~HeldBackOutput()
    {
        if (work_)
            work_->thread.join();
    }

    // output: the file the work writes.
    void Hold(int index, const QString& entry, const QString& output, std::function<void()> work)
    {
        work_ = std::make_unique<Work>();
        work_->index = index;
        work_->entry = entry;
        work_->output = output;
        Work* held = work_.get();
        held->thread = std::thread([held, run = std::move(work)] {
            try {
                run();
            } catch (const std::exception& error) {
                held->error = QString::fromUtf8(error.what());
                held->failed = true;
            } catch (...) {
                held->failed = true;
            }
            held->done = true;
        });
    }

    struct Outcome {
        int index = -1;  // -1: nothing was held
        QString entry;
        QString output;
        bool failed = false;
        QString error;
    };

    // Waits for the held work, the application's events handled meanwhile.
    Outcome Finish()
    {
        if (!work_)
            return {};
        const std::unique_ptr<Work> work = std::move(work_);
        if (QCoreApplication::instance()) {
            while (!work->done) {
                QCoreApplication::processEvents();
                std::this_thread::sleep_for(std::chrono::milliseconds(kWaitSliceMs));
            }
        }
        work->thread.join();
        return {work->index, work->entry, work->output, work->failed, work->error};
    }

    // The held work has ended: Finish takes it without waiting.
    bool Ready() const { return work_ && work_->done; }

private:
    static constexpr int kWaitSliceMs = 10;
    struct Work {
        std::thread thread;
        int index = -1;
        QString entry;
        QString output;
        QString error;  // written by the thread before `done`
        bool failed = false;
        std::atomic<bool> done = false;
    };
    std::unique_ptr<Work> work_;
};

// How often a batch looks whether the output held back has been written.
constexpr int kHeldWatchMs = 50;

QString RunFailureReason(RunStatus status, EngineRunner& engine, const BatchSettings& settings)
{
    switch (status) {
    case RunStatus::EngineFailed: {
        const QString reason = engine.FailureReason();
        return reason.isEmpty() ? Translated(settings, QString::fromUtf8(QT_TR_NOOP("The engine could not process this picture."))) : reason;
    }
    case RunStatus::TooSmall:
        return Translated(settings, QString::fromUtf8(QT_TR_NOOP("This picture is too small for the chosen method.")));
    case RunStatus::NoMethod:
        return Translated(settings, QString::fromUtf8(QT_TR_NOOP("No such method.")));
    case RunStatus::Done: break;
    }
    return {};
}

// The files under `folder` (sub-folders included, links to folders not followed) whose path holds
// a name that the system's encoding cannot turn into text. Qt's listing passes over them without
// a word, and over everything in a folder of such a name.
int UndecodableFilesUnder(const QString& folder)
{
#ifdef _WIN32
    Q_UNUSED(folder);
    return 0;
#else
    namespace fs = std::filesystem;
    int count = 0;
    std::error_code error;
    fs::recursive_directory_iterator walk(ToFilePath(folder), fs::directory_options::skip_permission_denied, error);
    for (; !error && walk != fs::recursive_directory_iterator(); walk.increment(error)) {
        std::error_code notFile;
        if (!walk->is_regular_file(notFile))
            continue;
        const QByteArray bytes = QByteArray::fromStdString(walk->path().native());
        if (QFile::encodeName(QFile::decodeName(bytes)) != bytes)
            ++count;
    }
    return count;
#endif
}

} // namespace

QString BatchOutputEnding(const BatchSettings& settings)
{
    QString ending = QLatin1Char('-') + MethodName(settings.method);
    if (settings.kind == BatchKind::Upscale)
        ending += QStringLiteral("-x") + QString::number(settings.zoom);
    if (settings.soft && SoftChangesResult(settings.method))
        ending += QStringLiteral("-soft");
    return ending + FormatExtension(settings.format);
}

QString BatchOutputFile(const BatchSettings& settings, const QString& entry)
{
    return BatchOutputName(settings.folder, entry, BatchOutputEnding(settings));
}

BatchOutputs::BatchOutputs(const QStringList& entries, const BatchSettings& settings)
    : folder_(settings.folder), ending_(BatchOutputEnding(settings))
{
    for (const QString& entry : entries)
        pictures_.insert(DirectoryEntryKey(entry).toCaseFolded());
    for (const QString& entry : entries)
        Of(entry);
}

QString BatchOutputs::Of(const QString& entry)
{
    const QString key = DirectoryEntryKey(entry);
    if (const auto named = outputs_.constFind(key); named != outputs_.cend())
        return *named;
    pictures_.insert(key.toCaseFolded());
    // Names are compared in one letter case: the output folder may lie on a file system that
    // ignores it, where "Cat-photo-x2.png" would replace "cat-photo-x2.png".
    const QString plain = BatchOutputName(folder_, entry, ending_);
    QString output = plain;
    QString outputKey = DirectoryEntryKey(output).toCaseFolded();
    for (int number = 2; taken_.contains(outputKey) || pictures_.contains(outputKey); ++number) {
        output = NumberedOutputName(plain, number);
        outputKey = DirectoryEntryKey(output).toCaseFolded();
    }
    taken_.insert(outputKey);
    outputs_.insert(key, output);
    return output;
}

QStringList EntriesWithOutputs(const QStringList& entries, const BatchSettings& settings)
{
    BatchOutputs outputs(entries, settings);
    QStringList found;
    for (const QString& entry : entries)
        if (QFileInfo::exists(outputs.Of(entry)))
            found << entry;
    return found;
}

namespace {
struct WrittenOutputs {
    std::mutex mutex;
    QSet<QString> paths;  // as the system resolves them
};
WrittenOutputs& WrittenByBatches()
{
    static WrittenOutputs written;
    return written;
}
} // namespace

void RememberBatchOutput(const QString& path)
{
    const QString resolved = QFileInfo(path).canonicalFilePath();
    if (resolved.isEmpty())
        return;
    WrittenOutputs& written = WrittenByBatches();
    const std::lock_guard lock(written.mutex);
    written.paths.insert(resolved);
}

bool IsBatchOutput(const QString& path)
{
    const QString resolved = QFileInfo(path).canonicalFilePath();
    WrittenOutputs& written = WrittenByBatches();
    const std::lock_guard lock(written.mutex);
    return !resolved.isEmpty() && written.paths.contains(resolved);
}

imaging::PictureMetadata SourceMetadata(const QString& path)
{
    try {
        const std::vector<std::uint8_t> bytes = imaging::ReadWholeFile(ToFilePath(path));
        imaging::PictureMetadata metadata = imaging::ReadMetadata(bytes.data(), bytes.size());
        // The decoder turns JPEGs upright by their orientation, so their outputs are upright; PNG
        // and WebP pixels are taken as stored, and their orientation still applies to the output.
        if (imaging::DetectFormat(bytes.data(), bytes.size()) == imaging::ImageFormat::Jpeg)
            imaging::ResetExifOrientation(metadata.exif);
        return metadata;
    } catch (const std::exception&) {
        return {};
    }
}

void WriteBatchOutput(const imaging::ImageBuffer& image, const QString& path, const OutputOptions& options,
                      const imaging::PictureMetadata& metadata)
{
    std::vector<std::uint8_t> bytes;
    try {
        switch (options.format) {
        case OutputFormat::Png:
            bytes = imaging::AddPngMetadata(imaging::EncodePng(image, imaging::PngOptions{image.hasTransparency(), 1}),
                                            metadata);
            break;
        case OutputFormat::Jpeg:
            bytes = imaging::AddJpegMetadata(imaging::EncodeJpeg(image, std::clamp(options.quality, 1, 100)), metadata);
            break;
        case OutputFormat::WebP:
            bytes = imaging::AddWebpMetadata(imaging::EncodeWebp(image, options.lossless, options.quality), metadata);
            break;
        }
    } catch (const std::exception& error) {
        throw imaging::ImageError("Cannot write the picture \"" + path.toStdString() + "\": " + error.what());
    }
    // Replaced by rename as Save as replaces its files, flushed to the disk first.
    imaging::WriteFileReplacing(ToFilePath(path), bytes);
}

BatchReport RunBatch(EngineRunner& engine, BatchWindow& window, const BatchSettings& settings)
{
    BatchReport report;
    HeldBackOutput held;
    const auto fail = [&](int index, const QString& entry, const QString& reason) {
        ++report.failed;
        report.failures.append({entry, reason});
        window.SetEntryState(index, EntryState::Failed, reason);
    };
    // The entry held back is written by now, or here.
    const auto finishHeld = [&] {
        const HeldBackOutput::Outcome outcome = held.Finish();
        if (outcome.index < 0)
            return;
        if (outcome.failed) {
            fail(outcome.index, outcome.entry, outcome.error);
        } else {
            ++report.written;
            RememberBatchOutput(outcome.output);
            window.SetEntryState(outcome.index, EntryState::Done, outcome.output);
        }
    };
    // An entry whose output is written is told done at once, not only when the engine has ended
    // on the next one: the events handled while the engine runs include this timer's.
    std::unique_ptr<QTimer> heldWatch;
    if (QCoreApplication::instance()) {
        heldWatch = std::make_unique<QTimer>();
        QObject::connect(heldWatch.get(), &QTimer::timeout, [&] {
            if (held.Ready())
                finishHeld();
        });
        heldWatch->start(kHeldWatchMs);
    }
    if (!settings.folder.isEmpty()) {
        // Made here once; a folder that cannot be made fails each entry with the writer's reason.
        std::error_code ignored;
        std::filesystem::create_directories(ToFilePath(settings.folder), ignored);
    }
    const OutputOptions options{settings.format, settings.quality, settings.lossless};
    const bool blend = settings.kind == BatchKind::Upscale && settings.soft;
    const RunPlan plan = settings.kind == BatchKind::Upscale ? UpscaleMethodPlan(settings.method, settings.zoom)
                                                             : DenoiseMethodPlan(settings.method, settings.soft);
    const int count = window.EntryCount();
    QStringList entries;
    for (int i = 0; i < count; ++i)
        entries << window.Entry(i);
    BatchOutputs outputs(entries, settings);
    // The position ring counts the entries finished, out of all of them.
    window.SetPositionMaximum(count);
    int finished = 0;

    QSet<QString> produced;
    // The entry the engine has in hand.
    struct InHand {
        int index = 0;
        QString entry;
        QString output;
        std::shared_ptr<StartedRun> run;
    };
    std::optional<InHand> inHand;
    int next = 0;
    EngineListEvents events;
    events.stopRequested = [&window] { return window.StopRequested(); };
    // The entries are taken one by one as the engine asks, so that Stop and changes to the list
    // are seen before each.
    events.next = [&]() -> std::optional<EngineListItem> {
        for (; next < count; ++next) {
            const int i = next;
            window.SetPosition(finished);
            if (window.StopRequested()) {
                report.stopped = true;
                break;
            }
            if (i >= window.EntryCount())
                break;
            const QString entry = window.Entry(i);
            const QString output = outputs.Of(entry);
            // An output an earlier entry of this batch makes (one picture listed twice) counts as
            // existing too, even while it is still being written.
            const bool exists = produced.contains(output) || QFileInfo::exists(output);
            produced.insert(output);
            if (settings.existing == ExistingOutputs::Skip && exists) {
                ++report.skipped;
                finished = i + 1;
                window.SetEntryState(i, EntryState::Skipped, Translated(settings, QString::fromUtf8(QT_TR_NOOP("The output exists already."))));
                continue;
            }
            window.SetEntryState(i, EntryState::Working, {});
            std::shared_ptr<StartedRun> run;
            try {
                run = std::make_shared<StartedRun>(PrepareRun(plan, entry));
            } catch (const std::exception& error) {
                fail(i, entry, QString::fromUtf8(error.what()));
                finished = i + 1;
                continue;
            }
            if (run->status != RunStatus::Done) {
                fail(i, entry, RunFailureReason(run->status, engine, settings));
                finished = i + 1;
                continue;
            }
            ++next;
            inHand = InHand{i, entry, output, run};
            return EngineListItem{run->input, run->output};
        }
        next = count;
        return std::nullopt;
    };
    events.ended = [&](bool succeeded) {
        const InHand p = std::move(*inHand);
        inHand.reset();
        finishHeld();
        if (!succeeded) {
            if (window.StopRequested()) {
                // Stopped, not failed: the entry was not processed.
                window.SetEntryState(p.index, EntryState::Stopped, {});
                report.stopped = true;
                next = count;
                return;
            }
            fail(p.index, p.entry, RunFailureReason(RunStatus::EngineFailed, engine, settings));
            finished = p.index + 1;
            return;
        }
        if (p.run->inputPrepared)
            ScratchFiles::Delete(p.run->input);
        finished = p.index + 1;
        held.Hold(p.index, p.entry, p.output, [run = p.run, blend, entry = p.entry, output = p.output, options] {
            RunResult result = FinishRun(std::move(*run));
            if (blend)
                SoftBlendWithFile(result.image, entry);
            WriteBatchOutput(result.image, output, options, SourceMetadata(entry));
        });
        // One entry at a time is shown in the engine's hands.
        window.SetEntryState(p.index, EntryState::Writing, {});
    };
    for (;;) {
        try {
            engine.RunEngineList(plan.model, plan.postShrink, events);
            break;
        } catch (const std::exception& error) {
            // An engine that cannot be started fails the entry in hand, and the batch goes on.
            if (!inHand)
                throw;
            fail(inHand->index, inHand->entry, QString::fromUtf8(error.what()));
            finished = inHand->index + 1;
            inHand.reset();
        }
    }
    finishHeld();
    window.SetPosition(finished);
    return report;
}

QString BatchSummary(const BatchReport& report, const std::function<QString(const QString&)>& translate)
{
    const QString format = QString::fromUtf8(QT_TR_NOOP("%1 written, %2 failed, %3 skipped"));
    return (translate ? translate(format) : format).arg(report.written).arg(report.failed).arg(report.skipped);
}

bool IsPictureName(const QString& path)
{
    static const QStringList accepted = {".jpg", ".jpe", ".jpeg", ".jfif", ".jfi", ".png", ".bmp",
                                         ".webp", ".psd", ".tif", ".tiff", ".tga", ".gif"};
    const QString name = QFileInfo(path).fileName();
    const qsizetype dot = name.lastIndexOf(u'.');
    return dot >= 0 && accepted.contains(name.mid(dot).toLower());
}

CollectedPictures CollectPictures(const QStringList& paths, const QStringList& present)
{
    CollectedPictures collected;
    QSet<QString> seen;
    for (const QString& path : present)
        seen.insert(QFileInfo(path).absoluteFilePath());
    const auto take = [&](const QString& file) {
        if (!IsPictureName(file)) {
            ++collected.unsupported;
            return;
        }
        const QString key = QFileInfo(file).absoluteFilePath();
        if (seen.contains(key)) {
            ++collected.duplicates;
            return;
        }
        seen.insert(key);
        collected.pictures << file;
    };
    for (const QString& path : paths) {
        const QFileInfo info(path);
        if (!info.exists()) {
            collected.missing << path;
            continue;
        }
        if (!info.isDir()) {
            take(path);
            continue;
        }
        collected.undecodable += UndecodableFilesUnder(path);
        QStringList files;
        QDirIterator walk(path, QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
        while (walk.hasNext())
            files << walk.next();
        // The order people expect in a list: by path, as the file manager shows a folder.
        std::sort(files.begin(), files.end(), [](const QString& a, const QString& b) {
            return QString::compare(a, b, Qt::CaseInsensitive) < 0;
        });
        for (const QString& file : files) {
            if (IsBatchOutput(file)) {
                ++collected.outputs;
                continue;
            }
            take(file);
        }
    }
    return collected;
}

} // namespace processing
