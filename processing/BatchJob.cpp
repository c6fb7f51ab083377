#include "BatchJob.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <algorithm>
#include <atomic>
#include <deque>
#include <exception>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "imaging/FileAccess.h"
#include "platform/qt/WorkThread.h"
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

QString RunFailureReason(RunStatus status, ListEngine& engine, const BatchSettings& settings)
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

namespace {

QString MethodPart(Method method)
{
    return QLatin1Char('-') + MethodName(method);
}

QString ZoomPart(const BatchSettings& settings)
{
    return settings.kind == BatchKind::Upscale ? QStringLiteral("-x") + QString::number(settings.zoom) : QString();
}

QString ExtensionPart(const BatchSettings& settings, Method method)
{
    const QString soft = settings.soft && SoftChangesResult(method) ? QStringLiteral("-soft") : QString();
    return soft + FormatExtension(settings.format);
}

const QStringList& TemplateFields()
{
    static const QStringList fields = {QStringLiteral("{name}"), QStringLiteral("{method}"), QStringLiteral("{zoom}"),
                                       QStringLiteral("{ext}")};
    return fields;
}

// The field that starts at `at` (a "{"), or none.
std::optional<QString> FieldAt(const QString& text, qsizetype at)
{
    for (const QString& field : TemplateFields())
        if (QStringView(text).mid(at).startsWith(field))
            return field;
    return std::nullopt;
}

} // namespace

QString BatchOutputEnding(const BatchSettings& settings)
{
    return MethodPart(settings.method) + ZoomPart(settings) + ExtensionPart(settings, settings.method);
}

std::optional<NameTemplateProblem> CheckNameTemplate(const QString& nameTemplate)
{
    if (nameTemplate.trimmed().isEmpty())
        return NameTemplateProblem{QT_TR_NOOP("The output name template is empty."), {}};
    const bool onlyDots = std::all_of(nameTemplate.begin(), nameTemplate.end(), [](QChar c) { return c == u'.'; });
    const bool control = std::any_of(nameTemplate.begin(), nameTemplate.end(), [](QChar c) {
        return c.category() == QChar::Other_Control || c.category() == QChar::Separator_Line ||
               c.category() == QChar::Separator_Paragraph;
    });
    if (onlyDots || control || nameTemplate.contains(u'/') || nameTemplate.contains(u'\\') ||
        nameTemplate.contains(QLatin1String("..")))
        return NameTemplateProblem{
            QT_TR_NOOP("The output name template would make a path: it names a file, and may not hold /, \\, .. or a control character."),
            {}};
    for (qsizetype i = 0; i < nameTemplate.size(); ++i) {
        const QChar c = nameTemplate[i];
        if (c != u'{' && c != u'}')
            continue;
        if (const std::optional<QString> field = c == u'{' ? FieldAt(nameTemplate, i) : std::nullopt) {
            i += field->size() - 1;
            continue;
        }
        // What the user wrote as a field, up to its closing brace where it has one.
        const qsizetype close = nameTemplate.indexOf(u'}', i);
        const QString written = c == u'}' || close < 0 ? nameTemplate.mid(i, c == u'}' ? 1 : -1)
                                                       : nameTemplate.mid(i, close - i + 1);
        return NameTemplateProblem{
            QT_TR_NOOP("The output name template holds an unknown field: %1. Its fields are {name}, {method}, {zoom} and {ext}."),
            written};
    }
    return std::nullopt;
}

QString ExpandNameTemplate(const BatchSettings& settings, Method method, const QString& stem)
{
    const QString& nameTemplate = settings.nameTemplate;
    QString name;
    for (qsizetype i = 0; i < nameTemplate.size(); ++i) {
        const std::optional<QString> field = nameTemplate[i] == u'{' ? FieldAt(nameTemplate, i) : std::nullopt;
        if (!field) {
            name += nameTemplate[i];
            continue;
        }
        if (*field == QLatin1String("{name}"))
            name += stem;
        else if (*field == QLatin1String("{method}"))
            name += MethodPart(method);
        else if (*field == QLatin1String("{zoom}"))
            name += ZoomPart(settings);
        else
            name += ExtensionPart(settings, method);
        i += field->size() - 1;
    }
    return name;
}

QString BatchOutputFile(const BatchSettings& settings, const BatchEntry& entry)
{
    const OutputNameParts parts = BatchOutputParts(settings.folder, entry.path);
    QString folder = parts.folder;
    // Beside its picture, an output is in its sub-folder already.
    if (settings.keepFolders && !settings.folder.isEmpty() && !entry.folder.isEmpty())
        folder += entry.folder + QLatin1Char('/');
    return folder + ExpandNameTemplate(settings, entry.method.value_or(settings.method), parts.stem);
}

namespace {
QList<BatchEntry> PlainEntries(const QStringList& entries)
{
    QList<BatchEntry> plain;
    for (const QString& entry : entries)
        plain.append(BatchEntry{entry, std::nullopt, {}});
    return plain;
}
} // namespace

BatchOutputs::BatchOutputs(const QList<BatchEntry>& entries, const BatchSettings& settings) : settings_(settings)
{
    for (const BatchEntry& entry : entries)
        pictures_.insert(DirectoryEntryKey(entry.path).toCaseFolded());
    for (const BatchEntry& entry : entries)
        Of(entry);
}

BatchOutputs::BatchOutputs(const QStringList& entries, const BatchSettings& settings)
    : BatchOutputs(PlainEntries(entries), settings)
{
}

QString BatchOutputs::Of(const BatchEntry& entry)
{
    const QString pictureKey = DirectoryEntryKey(entry.path);
    const QString key = pictureKey + QLatin1Char('\n') + QString::number(int(entry.method.value_or(settings_.method)));
    if (const auto named = outputs_.constFind(key); named != outputs_.cend())
        return *named;
    pictures_.insert(pictureKey.toCaseFolded());
    // Names are compared in one letter case: the output folder may lie on a file system that
    // ignores it, where "Cat-photo-x2.png" would replace "cat-photo-x2.png".
    const QString plain = BatchOutputFile(settings_, entry);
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

QStringList EntriesWithOutputs(const QList<BatchEntry>& entries, const BatchSettings& settings)
{
    BatchOutputs outputs(entries, settings);
    QStringList found;
    for (const BatchEntry& entry : entries)
        if (QFileInfo::exists(outputs.Of(entry)))
            found << entry.path;
    return found;
}

QStringList EntriesWithOutputs(const QStringList& entries, const BatchSettings& settings)
{
    return EntriesWithOutputs(PlainEntries(entries), settings);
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

struct BatchRun::State {
    State(ListEngine& e, BatchWindow& w, BatchSettings s, std::function<void(const BatchReport&)> f)
        : engine(e), window(w), settings(std::move(s)), finished(std::move(f))
    {
    }
    ListEngine& engine;
    BatchWindow& window;
    const BatchSettings settings;
    const std::function<void(const BatchReport&)> finished;
    // Whoever the writers' outcomes go to: they are dropped once the batch has gone.
    QObject alive;

    BatchReport report;
    OutputOptions options;
    bool blend = false;
    // The plan of the engine list running; a list ends where the next entry's plan needs another.
    RunPlan plan;
    int count = 0;
    std::unique_ptr<BatchOutputs> outputs;
    // The entries finished, for the position ring; the next entry to look at.
    int finishedEntries = 0;
    int next = 0;
    // Outputs named so far, so that one picture listed twice counts its first output as existing.
    QSet<QString> produced;

    // An entry whose engine run succeeded, to be loaded, shrunk and written; or, without a run,
    // one whose engine run failed, told once the entries before it are written.
    struct Output {
        int index = 0;
        QString entry;
        QString output;
        bool makeFolder = false;
        std::shared_ptr<StartedRun> run;
        QString failure;
    };
    std::optional<Output> inHand;  // the entry the engine has in hand
    std::deque<Output> toWrite;    // written and told one after another, in the list's order
    bool writing = false;
    // The engine's next entry waits while an entry is queued behind the one being written: one
    // output is written while the engine works, as the writing keeps pace.
    std::function<void()> goOn;

    bool started = false;
    bool stopped = false;
    bool listEnded = false;
    bool ended = false;

    bool StopRequested() const { return stopped || window.StopRequested(); }

    Method MethodOf(int index) const { return window.EntryMethod(index).value_or(settings.method); }
    RunPlan PlanOf(Method method) const
    {
        return settings.kind == BatchKind::Upscale ? UpscaleMethodPlan(method, settings.zoom)
                                                   : DenoiseMethodPlan(method, settings.soft);
    }
    BatchEntry EntryAt(int index) const
    {
        return BatchEntry{window.Entry(index), window.EntryMethod(index), window.EntryFolder(index)};
    }

    void Fail(int index, const QString& entry, const QString& reason)
    {
        ++report.failed;
        report.failures.append({entry, reason});
        window.SetEntryState(index, EntryState::Failed, reason);
    }
};

namespace {

using State = BatchRun::State;

// The end is told from the event loop, never from inside the engine's or a writer's call, so
// that whoever is told may let go of the batch.
void EndWhenDone(const std::shared_ptr<State>& s)
{
    if (!s->listEnded || s->writing || !s->toWrite.empty() || s->ended)
        return;
    s->ended = true;
    s->window.SetPosition(s->finishedEntries);
    QMetaObject::invokeMethod(
        &s->alive,
        [weak = std::weak_ptr<State>(s)] {
            if (const std::shared_ptr<State> held = weak.lock())
                if (held->finished)
                    held->finished(held->report);
        },
        Qt::QueuedConnection);
}

void WriteNext(const std::shared_ptr<State>& s)
{
    while (!s->writing && !s->toWrite.empty() && !s->toWrite.front().run) {
        const State::Output failed = std::move(s->toWrite.front());
        s->toWrite.pop_front();
        s->Fail(failed.index, failed.entry, failed.failure);
    }
    if (s->writing || s->toWrite.empty()) {
        if (s->toWrite.empty())
            if (const std::function<void()> go = std::exchange(s->goOn, nullptr))
                go();
        EndWhenDone(s);
        return;
    }
    s->writing = true;
    const State::Output written = std::move(s->toWrite.front());
    s->toWrite.pop_front();
    platform::RunOnWorkThread(
        &s->alive,
        [run = written.run, blend = s->blend, entry = written.entry, output = written.output, options = s->options,
         makeFolder = written.makeFolder] {
            RunResult result = FinishRun(std::move(*run));
            if (makeFolder) {
                // A kept sub-folder; one that cannot be made fails the entry with the writer's reason.
                std::error_code ignored;
                std::filesystem::create_directories(ToFilePath(QFileInfo(output).path()), ignored);
            }
            if (blend)
                SoftBlendWithFile(result.image, entry);
            WriteBatchOutput(result.image, output, options, SourceMetadata(entry));
            return true;
        },
        [weak = std::weak_ptr<State>(s), written](platform::WorkOutcome<bool> outcome) {
            const std::shared_ptr<State> s = weak.lock();
            if (!s)
                return;
            s->writing = false;
            try {
                outcome.Take();
                ++s->report.written;
                RememberBatchOutput(written.output);
                s->window.SetEntryState(written.index, EntryState::Done, written.output);
            } catch (const std::exception& error) {
                s->Fail(written.index, written.entry, QString::fromUtf8(error.what()));
            } catch (...) {
                s->Fail(written.index, written.entry, {});
            }
            WriteNext(s);
        });
}

// The entries are taken one by one as the engine asks, so that Stop and changes to the list are
// seen before each.
std::optional<EngineListItem> NextEntry(State& s)
{
    for (; s.next < s.count; ++s.next) {
        const int i = s.next;
        s.window.SetPosition(s.finishedEntries);
        if (s.StopRequested()) {
            s.report.stopped = true;
            break;
        }
        if (i >= s.window.EntryCount())
            break;
        const BatchEntry batchEntry = s.EntryAt(i);
        const QString& entry = batchEntry.path;
        const RunPlan plan = s.PlanOf(batchEntry.method.value_or(s.settings.method));
        // The list runs one model with one shrink: an entry that needs others begins the next
        // list, once this one has ended.
        if (plan.model != s.plan.model || plan.postShrink != s.plan.postShrink) {
            s.plan = plan;
            return std::nullopt;
        }
        const QString output = s.outputs->Of(batchEntry);
        // An output an earlier entry of this batch makes (one picture listed twice) counts as
        // existing too, even while it is still being written.
        const bool exists = s.produced.contains(output) || QFileInfo::exists(output);
        s.produced.insert(output);
        if (s.settings.existing == ExistingOutputs::Skip && exists) {
            ++s.report.skipped;
            s.finishedEntries = i + 1;
            s.window.SetEntryState(i, EntryState::Skipped,
                                   Translated(s.settings, QString::fromUtf8(QT_TR_NOOP("The output exists already."))));
            continue;
        }
        s.window.SetEntryState(i, EntryState::Working, {});
        std::shared_ptr<StartedRun> run;
        try {
            run = std::make_shared<StartedRun>(PrepareRun(plan, entry));
        } catch (const std::exception& error) {
            s.Fail(i, entry, QString::fromUtf8(error.what()));
            s.finishedEntries = i + 1;
            continue;
        }
        if (run->status != RunStatus::Done) {
            s.Fail(i, entry, RunFailureReason(run->status, s.engine, s.settings));
            s.finishedEntries = i + 1;
            continue;
        }
        ++s.next;
        s.inHand = State::Output{i, entry, output, s.settings.keepFolders && !batchEntry.folder.isEmpty(), run, {}};
        return EngineListItem{run->input, run->output};
    }
    s.next = s.count;
    return std::nullopt;
}

void EntryEnded(const std::shared_ptr<State>& s, bool succeeded)
{
    State::Output p = std::move(*s->inHand);
    s->inHand.reset();
    if (!succeeded) {
        if (s->StopRequested()) {
            // Stopped, not failed: the entry was not processed.
            s->window.SetEntryState(p.index, EntryState::Stopped, {});
            s->report.stopped = true;
            s->next = s->count;
            return;
        }
        p.failure = RunFailureReason(RunStatus::EngineFailed, s->engine, s->settings);
        p.run.reset();
        s->finishedEntries = p.index + 1;
        s->toWrite.push_back(std::move(p));
        WriteNext(s);
        return;
    }
    if (p.run->inputPrepared)
        ScratchFiles::Delete(p.run->input);
    s->finishedEntries = p.index + 1;
    s->window.SetEntryState(p.index, EntryState::Writing, {});
    s->toWrite.push_back(std::move(p));
    WriteNext(s);
}

void StartList(const std::shared_ptr<State>& s)
{
    EngineListEvents events;
    const std::weak_ptr<State> weak = s;
    events.beforeNext = [weak](std::function<void()> go) {
        const std::shared_ptr<State> s = weak.lock();
        if (!s)
            return;
        if (s->toWrite.empty())
            go();
        else
            s->goOn = std::move(go);
    };
    events.next = [weak]() -> std::optional<EngineListItem> {
        const std::shared_ptr<State> s = weak.lock();
        return s ? NextEntry(*s) : std::nullopt;
    };
    events.ended = [weak](bool succeeded) {
        if (const std::shared_ptr<State> s = weak.lock(); s && s->inHand)
            EntryEnded(s, succeeded);
    };
    events.listEnded = [weak](std::exception_ptr error) {
        const std::shared_ptr<State> s = weak.lock();
        if (!s)
            return;
        if (error && s->inHand) {
            // An engine that cannot be started fails the entry in hand, and the batch goes on.
            QString reason;
            try {
                std::rethrow_exception(error);
            } catch (const std::exception& e) {
                reason = QString::fromUtf8(e.what());
            } catch (...) {
            }
            s->Fail(s->inHand->index, s->inHand->entry, reason);
            s->finishedEntries = s->inHand->index + 1;
            s->inHand.reset();
            if (!s->StopRequested()) {
                StartList(s);
                return;
            }
        }
        // The list ended at an entry that needs another model or shrink: the next list takes it.
        if (!s->StopRequested() && s->next < s->count) {
            StartList(s);
            return;
        }
        // A Stop that ended the list between two entries (while an output was written) left
        // entries untaken: the batch was stopped, not finished.
        if (s->StopRequested() && s->next < s->count)
            s->report.stopped = true;
        s->listEnded = true;
        EndWhenDone(s);
    };
    s->engine.StartEngineList(s->plan.model, s->plan.postShrink, std::move(events));
}

} // namespace

BatchRun::BatchRun(ListEngine& engine, BatchWindow& window, BatchSettings settings,
                   std::function<void(const BatchReport&)> finished)
    : state_(std::make_shared<State>(engine, window, std::move(settings), std::move(finished)))
{
}

BatchRun::~BatchRun()
{
    if (state_->started && !state_->listEnded) {
        state_->stopped = true;
        state_->engine.StopEngineList();
    }
}

void BatchRun::Start()
{
    State& s = *state_;
    if (std::exchange(s.started, true))
        return;
    if (!s.settings.folder.isEmpty()) {
        // Made here once; a folder that cannot be made fails each entry with the writer's reason.
        std::error_code ignored;
        std::filesystem::create_directories(ToFilePath(s.settings.folder), ignored);
    }
    s.options = OutputOptions{s.settings.format, s.settings.quality, s.settings.lossless};
    s.blend = s.settings.kind == BatchKind::Upscale && s.settings.soft;
    s.count = s.window.EntryCount();
    QList<BatchEntry> entries;
    for (int i = 0; i < s.count; ++i)
        entries << s.EntryAt(i);
    s.outputs = std::make_unique<BatchOutputs>(entries, s.settings);
    s.plan = s.PlanOf(s.count > 0 ? s.MethodOf(0) : s.settings.method);
    // The position ring counts the entries finished, out of all of them.
    s.window.SetPositionMaximum(s.count);
    StartList(state_);
}

void BatchRun::Stop()
{
    State& s = *state_;
    if (s.stopped)
        return;
    s.stopped = true;
    if (s.started && !s.listEnded)
        s.engine.StopEngineList();
}

bool BatchRun::Finished() const
{
    return state_->ended;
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
    const auto take = [&](const QString& file, const QString& folder) {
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
        collected.folders << folder;
    };
    for (const QString& path : paths) {
        const QFileInfo info(path);
        if (!info.exists()) {
            collected.missing << path;
            continue;
        }
        if (!info.isDir()) {
            take(path, {});
            continue;
        }
        const QDir top(path);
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
            const QString folder = top.relativeFilePath(QFileInfo(file).path());
            take(file, folder == QLatin1String(".") ? QString() : folder);
        }
    }
    return collected;
}

} // namespace processing
