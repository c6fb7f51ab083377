#include "BatchCommand.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QSocketNotifier>
#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <exception>
#include <fcntl.h>
#include <unistd.h>
#include <cerrno>
#include <optional>
#include <utility>

#include "engine/Provisioning.h"
#include "engine/run/EngineCommand.h"
#include "engine/run/EngineOutput.h"
#include "engine/run/EngineProcess.h"
#include "platform/Folders.h"
#include "processing/BatchJob.h"
#include "processing/FilePaths.h"
#include "processing/MethodSuggestion.h"
#include "processing/ScratchFiles.h"
#include "EngineList.h"
#include "Settings.h"

namespace {

constexpr int kAllWritten = 0;
constexpr int kSomeFailed = 1;
constexpr int kUsageError = 2;
constexpr int kInterrupted = 130; // as a shell reports a program ended by Ctrl+C

const char kHelp[] =
    "Usage: vantrel --batch --task upscale|denoise --method METHOD [options] FILES-OR-FOLDERS...\n"
    "\n"
    "Processes pictures without a window, as the batch pages do. Folders are searched with their\n"
    "sub-folders for the pictures Vantrel reads. A picture that cannot be read or processed is\n"
    "reported and the batch goes on.\n"
    "\n"
    "  --task upscale|denoise   enlarge, or remove noise\n"
    "  --method METHOD          %1;\n"
    "                           auto: the method that fits each picture, in brackets at the end\n"
    "                           of its line (denoise: cartoon or photo; photo for text)\n"
    "  --zoom 2|4               the enlargement (upscale only; default 2)\n"
    "  --soft                   upscale: blend with a smooth enlargement; denoise: the soft cartoon\n"
    "                           and photo runs\n"
    "  --output FOLDER          where the outputs go (made when missing); default: beside each picture\n"
    "  --keep-folders           each output goes under FOLDER into the sub-folder its picture has\n"
    "                           under the folder named (made when missing)\n"
    "  --name TEMPLATE          the outputs' names (default {name}{method}{zoom}{ext}): {name} the\n"
    "                           picture's name without extension, {method} -METHOD, {zoom} -xZOOM\n"
    "                           (upscale), {ext} the format's extension, after -soft with --soft\n"
    "  --format png|jpg|webp    the output format (default png)\n"
    "  --quality N              1..100, for jpg (default 90) and webp (lossless when not given)\n"
    "  --skip-existing          leave pictures whose output exists (default: replace it)\n"
    "  --tile N                 the engine's tile size (default: the program's settings)\n"
    "  --card N                 the engine's device (default: the program's settings; a device\n"
    "                           there that does not exist gives the processor, device 0)\n"
    "  --help                   this text\n"
    "\n"
    "By default, outputs are named NAME-METHOD-xZOOM[-soft].EXT for upscaling and\n"
    "NAME-METHOD[-soft].EXT for noise removal, e.g. cat-photo-x4.png, scan-jpeg.png. Where a name\n"
    "is taken by the output of a picture before it, or by one of the pictures, a number follows:\n"
    "cat-photo-x4-2.png. A template that is empty, holds /, \\, .. or a control character, or a\n"
    "field of another name is a usage error.\n"
    "Standard output: one line per picture (done, failed with its reason, skipped), then the\n"
    "summary; a name holding a line break or another control character is written in double\n"
    "quotes, with C escapes. Standard error: the progress in percent.\n"
    "Ctrl+C stops after ending the engine's run: the picture in hand is not written, those done stay.\n"
    "Exit status: 0 all written or skipped, 1 some failed (or a file or folder named does not\n"
    "exist), 2 usage error, 130 stopped by Ctrl+C\n"
    "(or a TERM or HUP signal).\n";

// The help, with the methods of each task as the table names them: "upscale: cartoon, photo, text; ...".
QString HelpText()
{
    QStringList tasks;
    for (const auto& [kind, task] : {std::pair{processing::MethodKind::Upscale, "upscale"},
                                     std::pair{processing::MethodKind::Denoise, "denoise"}}) {
        QStringList names;
        for (const processing::Method method : processing::MethodsOf(kind))
            names << processing::MethodName(method);
        tasks << QLatin1String(task) + QStringLiteral(": ") + names.join(QStringLiteral(", "));
    }
    return QString::fromUtf8(kHelp).arg(tasks.join(QStringLiteral("; ")));
}

int UsageError(const QString& text)
{
    std::fprintf(stderr, "vantrel --batch: %s\nTry 'vantrel --batch --help'.\n", qPrintable(text));
    return kUsageError;
}

// Ctrl+C, a TERM signal or a HUP (the terminal closed) stops the batch as Stop does in the window:
// the engine's run is ended, the picture in hand is not written, the scratch files go, and the
// summary is printed, rather than the program ending on the spot with its scratch files left in
// the temporary folder. A second Ctrl+C ends the program at once; what that leaves is removed at
// the next start.
std::atomic<bool> g_interrupted{false};
static_assert(std::atomic<bool>::is_always_lock_free);

// The signal handler's word to the event loop: a byte down this pipe.
int g_interruptPipe[2] = {-1, -1};

extern "C" void OnInterrupt(int signal)
{
    g_interrupted = true;
    if (g_interruptPipe[1] >= 0) {
        const char byte = 1;
        // Nothing to do when the pipe is full: a byte is waiting already.
        [[maybe_unused]] const ssize_t written = ::write(g_interruptPipe[1], &byte, 1);
    }
    std::signal(signal, SIG_DFL);
}

// A name as one piece of a line. A name holding a line break or another control character (or
// starting with a double quote) is written in double quotes with C escapes, so that each picture
// keeps to its own line and the line can be read back.
QString LineSafe(const QString& name)
{
    const auto control = [](QChar c) {
        return c.category() == QChar::Other_Control || c.category() == QChar::Separator_Line ||
               c.category() == QChar::Separator_Paragraph;
    };
    if (!name.startsWith(QLatin1Char('"')) && std::none_of(name.begin(), name.end(), control))
        return name;
    QString quoted = QStringLiteral("\"");
    for (const QChar c : name) {
        switch (c.unicode()) {
        case '\\': quoted += QStringLiteral("\\\\"); break;
        case '"': quoted += QStringLiteral("\\\""); break;
        case '\n': quoted += QStringLiteral("\\n"); break;
        case '\r': quoted += QStringLiteral("\\r"); break;
        case '\t': quoted += QStringLiteral("\\t"); break;
        default:
            if (control(c))
                quoted += c.unicode() < 0x100 ? QStringLiteral("\\x%1").arg(c.unicode(), 2, 16, QLatin1Char('0'))
                                              : QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
            else
                quoted += c;
        }
    }
    return quoted + QLatin1Char('"');
}

// A signal that the caller has us ignore (nohup, a background job of a script) stays ignored.
void StopOnSignal(int signal)
{
    if (std::signal(signal, OnInterrupt) == SIG_IGN)
        std::signal(signal, SIG_IGN);
}

void PrintLine(const QString& text)
{
    std::fputs(text.toLocal8Bit().constData(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

// Progress over the whole batch, in whole percent on stderr, printed when it changes.
class Progress {
public:
    explicit Progress(int count) : count_(std::max(count, 1)) {}
    void Entry(int index)
    {
        index_ = index;
        Show(0);
    }
    void Finish()
    {
        index_ = count_;
        Show(0);
    }
    void Show(double enginePercent)
    {
        const int percent = int((index_ + std::clamp(enginePercent, 0.0, 100.0) / 100) * 100 / count_);
        if (percent == shown_)
            return;
        shown_ = percent;
        std::fprintf(stderr, "%d%%\n", percent);
    }

private:
    int count_;
    int index_ = 0;
    int shown_ = -1;
};

// The list of pictures, each state change told on stdout; with methods of their own (--method
// auto), each line names the picture's method.
class CommandList : public processing::BatchWindow {
public:
    CommandList(QStringList entries, QStringList folders, QList<processing::Method> methods, Progress& progress)
        : entries_(std::move(entries)), folders_(std::move(folders)), methods_(std::move(methods)), progress_(progress)
    {
    }
    int EntryCount() const override { return int(entries_.size()); }
    QString Entry(int index) const override { return entries_[index]; }
    std::optional<processing::Method> EntryMethod(int index) const override
    {
        return index < methods_.size() ? std::optional(methods_[index]) : std::nullopt;
    }
    QString EntryFolder(int index) const override { return folders_.value(index); }
    void SetPositionMaximum(int) override {}
    void SetPosition(int) override {}
    bool StopRequested() const override { return g_interrupted; }
    void SetEntryState(int index, processing::EntryState state, const QString& reason) override
    {
        const QString entry = LineSafe(QDir::toNativeSeparators(entries_[index]));
        const QString method =
            index < methods_.size() ? " [" + processing::MethodName(methods_[index]) + "]" : QString();
        switch (state) {
        case processing::EntryState::Working: progress_.Entry(index); break;
        case processing::EntryState::Done:
            // The reason of a done entry is the output it wrote.
            PrintLine("done: " + entry + " -> " + LineSafe(QDir::toNativeSeparators(reason)) + method);
            break;
        case processing::EntryState::Failed:
            PrintLine("failed: " + entry + ": " + QString(reason).replace('\n', ' ') + method);
            break;
        case processing::EntryState::Skipped: PrintLine("skipped: " + entry + ": " + reason + method); break;
        case processing::EntryState::Waiting:
        case processing::EntryState::Writing:
        case processing::EntryState::Stopped: break;
        }
    }

private:
    QStringList entries_;
    QStringList folders_;
    QList<processing::Method> methods_;
    Progress& progress_;
};

// How many devices the engine lists, as card discovery reads them; none when it cannot be asked.
std::optional<int> EngineDeviceCount()
{
    const std::optional<QByteArray> output =
        engine::ReadEngineOutput(engine::EngineProgramPath(), engine::CardDiscoveryArguments(engine::EngineModelsPath()));
    if (!output)
        return std::nullopt;
    return int(engine::CardNames(QString::fromUtf8(*output)).size());
}

bool ParseWhole(const QString& text, int low, int high, int& value)
{
    bool ok = false;
    value = text.toInt(&ok);
    return ok && value >= low && value <= high;
}

} // namespace

bool IsBatchCommand(int argc, char** argv)
{
    return argc > 1 && std::strcmp(argv[1], "--batch") == 0;
}

int RunBatchCommand(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    const QStringList arguments = QCoreApplication::arguments().mid(2);
    // The launcher starts the program in its own folder and names the folder it was started
    // from, against which relative names are read.
    const QDir callerFolder(qEnvironmentVariable("VANTREL_START_DIR", QDir::currentPath()));
    const auto absolute = [&callerFolder](const QString& name) { return QDir::cleanPath(callerFolder.absoluteFilePath(name)); };

    processing::BatchSettings settings;
    QString task, method, format = QStringLiteral("png");
    int zoom = 2, tile = -1, card = -1, quality = -1;
    bool zoomGiven = false;
    QStringList paths;
    bool optionsEnded = false;
    for (int i = 0; i < arguments.size(); ++i) {
        const QString& argument = arguments[i];
        if (optionsEnded || !argument.startsWith(QLatin1String("--"))) {
            paths << absolute(argument);
            continue;
        }
        if (argument == QLatin1String("--")) {
            optionsEnded = true;
            continue;
        }
        if (argument == QLatin1String("--help")) {
            std::fputs(HelpText().toUtf8().constData(), stdout);
            return kAllWritten;
        }
        if (argument == QLatin1String("--soft")) {
            settings.soft = true;
            continue;
        }
        if (argument == QLatin1String("--skip-existing")) {
            settings.existing = processing::ExistingOutputs::Skip;
            continue;
        }
        if (argument == QLatin1String("--keep-folders")) {
            settings.keepFolders = true;
            continue;
        }
        static const QStringList valued = {"--task", "--method", "--zoom", "--output", "--format",
                                           "--quality", "--tile", "--card", "--name"};
        if (!valued.contains(argument))
            return UsageError("unknown option " + argument);
        if (i + 1 >= arguments.size())
            return UsageError(argument + " needs a value");
        const QString value = arguments[++i];
        if (argument == QLatin1String("--task"))
            task = value;
        else if (argument == QLatin1String("--method"))
            method = value;
        else if (argument == QLatin1String("--output"))
            settings.folder = absolute(value);
        else if (argument == QLatin1String("--name"))
            settings.nameTemplate = value;
        else if (argument == QLatin1String("--format"))
            format = value.toLower();
        else if (argument == QLatin1String("--zoom") &&
                 !(ParseWhole(value, 1, 99, zoom) && processing::IsOfferedZoom(zoom)))
            return UsageError("--zoom is 2 or 4");
        if (argument == QLatin1String("--zoom"))
            zoomGiven = true;
        else if (argument == QLatin1String("--quality") && !ParseWhole(value, 1, 100, quality))
            return UsageError("--quality is a whole number from 1 to 100");
        else if (argument == QLatin1String("--tile") && !ParseWhole(value, 0, 1024, tile))
            return UsageError("--tile is a whole number from 0 to 1024");
        else if (argument == QLatin1String("--card") && !ParseWhole(value, 0, 999, card))
            return UsageError("--card is a device number");
    }
    if (task == QLatin1String("upscale"))
        settings.kind = processing::BatchKind::Upscale;
    else if (task == QLatin1String("denoise"))
        settings.kind = processing::BatchKind::Denoise;
    else
        return UsageError(task.isEmpty() ? QStringLiteral("--task is missing") : "unknown task " + task);
    // auto: each picture's own, its suggestion; the default of the kind stands for pictures
    // that cannot be read, which then fail with the reader's reason.
    const bool automatic = method == QLatin1String("auto");
    const std::optional<processing::Method> named =
        !automatic ? processing::MethodOfName(settings.kind, method)
        : settings.kind == processing::BatchKind::Upscale ? processing::Method::UpscalePhoto
                                                          : processing::Method::DenoisePhoto;
    if (!named)
        return UsageError(method.isEmpty() ? QStringLiteral("--method is missing")
                                           : "unknown method " + method + " for --task " + task);
    settings.method = *named;
    if (const std::optional<processing::NameTemplateProblem> problem = processing::CheckNameTemplate(settings.nameTemplate)) {
        const QString text = QString::fromUtf8(problem->text);
        return UsageError("--name: " + (problem->detail.isEmpty() ? text : text.arg(problem->detail)));
    }
    // Noise removal keeps the size: a zoom asked of it would be quietly ignored.
    if (zoomGiven && settings.kind == processing::BatchKind::Denoise)
        return UsageError(QStringLiteral("--zoom is for --task upscale; noise removal keeps the size"));
    settings.zoom = settings.kind == processing::BatchKind::Upscale ? zoom : 0;
    if (format == QLatin1String("png"))
        settings.format = processing::OutputFormat::Png;
    else if (format == QLatin1String("jpg") || format == QLatin1String("jpeg"))
        settings.format = processing::OutputFormat::Jpeg;
    else if (format == QLatin1String("webp"))
        settings.format = processing::OutputFormat::WebP;
    else
        return UsageError("unknown format " + format);
    settings.quality = quality > 0 ? quality : 90;
    settings.lossless = quality < 0;
    if (paths.isEmpty())
        return UsageError(QStringLiteral("no pictures or folders named"));

    const processing::CollectedPictures collected = processing::CollectPictures(paths);
    for (const QString& missing : collected.missing)
        std::fprintf(stderr, "vantrel --batch: %s does not exist\n",
                     LineSafe(QDir::toNativeSeparators(missing)).toLocal8Bit().constData());
    if (collected.unsupported > 0)
        std::fprintf(stderr, "files left out, of a type Vantrel does not read: %d\n", collected.unsupported);
    if (collected.undecodable > 0)
        std::fprintf(stderr, "files left out, whose names are not valid in the system's encoding: %d\n",
                     collected.undecodable);
    if (collected.pictures.isEmpty())
        return UsageError(QStringLiteral("no pictures found"));

    const app::StoredSettings stored = app::ReadSettingsFile(app::SettingsFilePath());
    if (tile < 0)
        tile = std::clamp(stored.tileSize, 0, 1024);
    const bool cardGiven = card >= 0;
    if (!cardGiven)
        card = std::max(stored.cardIndex, 0);
    try {
        // What earlier runs left (a batch ended by a second Ctrl+C, a window that crashed) goes,
        // as at a window's start.
        processing::RemoveStaleScratchFiles();
        engine::ProvisionEngineFilesInTurn();
    } catch (const std::exception& error) {
        std::fprintf(stderr, "vantrel --batch: %s\n", error.what());
        return kSomeFailed;
    }
    // Device 0, the processor, is always there; another is looked up as the window does, so that
    // a card the settings name but the engine does not list fails no picture.
    if (card > 0) {
        const std::optional<int> devices = EngineDeviceCount();
        if (devices && card >= *devices) {
            if (cardGiven)
                return UsageError(QStringLiteral("--card %1: there is no such device (the engine lists %2)")
                                      .arg(card)
                                      .arg(*devices));
            std::fprintf(stderr, "vantrel --batch: the device %d named in %s does not exist; the processor (device 0) "
                                 "is used\n",
                         card, qPrintable(QDir::toNativeSeparators(app::SettingsFilePath())));
            card = 0;
        }
    }

    // The batch moves on the engine's and the writers' events; a signal stops it from the loop.
    if (::pipe2(g_interruptPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        std::fprintf(stderr, "vantrel --batch: %s\n", std::strerror(errno));
        return kSomeFailed;
    }
    QSocketNotifier interrupted(g_interruptPipe[0], QSocketNotifier::Read);
    StopOnSignal(SIGINT);
    StopOnSignal(SIGTERM);
#ifdef SIGHUP
    StopOnSignal(SIGHUP);
#endif
    Progress progress(int(collected.pictures.size()));
    const QString device = QString::number(card);
    app::EngineLists engine([tile, device, &progress] {
        app::EngineListSetup setup;
        setup.tile = tile;
        setup.card = device;
        setup.progress = [&progress](double percent) { progress.Show(percent); };
        return setup;
    });
    QList<processing::Method> methods;
    if (automatic)
        for (const QString& picture : collected.pictures) {
            const std::optional<imaging::PictureKind> kind = processing::GuessFileKind(picture);
            methods << (kind ? processing::SuggestedMethod(settings.kind, *kind, settings.method) : std::nullopt)
                           .value_or(settings.method);
        }
    CommandList list(collected.pictures, collected.folders, methods, progress);
    processing::BatchReport report;
    processing::BatchRun batch(engine, list, settings, [&report](const processing::BatchReport& ended) {
        report = ended;
        QCoreApplication::quit();
    });
    QObject::connect(&interrupted, &QSocketNotifier::activated, &application, [&batch] {
        char bytes[16];
        while (::read(g_interruptPipe[0], bytes, sizeof bytes) > 0) {
        }
        batch.Stop();
    });
    batch.Start();
    application.exec();
    // An engine that was killed in the middle of a run leaves its unfinished output behind.
    processing::RemoveStaleScratchFiles();
    if (report.stopped)
        PrintLine(QStringLiteral("stopped"));
    else
        progress.Finish();
    PrintLine(processing::BatchSummary(report));
    if (report.stopped)
        return kInterrupted;
    return report.failed > 0 || !collected.missing.isEmpty() ? kSomeFailed : kAllWritten;
}
