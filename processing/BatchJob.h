#pragma once
// A batch: one model run per entry of a list of pictures, in list order, each result written into
// the output folder (or beside its picture). One piece of code for the batch pages and for the
// command line: an entry that cannot be read, or whose engine run fails, is marked failed with its
// reason, and the batch goes on with the next.

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

#include "imaging/Metadata.h"
#include "ModelRuns.h"

namespace processing {

// Working: the engine runs on it; Writing: its output is being written while the engine works on
// the next; Stopped: Stop ended the batch while it was in hand, and it was not written.
enum class EntryState { Waiting, Working, Done, Failed, Skipped, Writing, Stopped };

// What a batch needs of whoever shows it: the list, the position and Stop.
class BatchWindow {
public:
    virtual ~BatchWindow() = default;
    // The list as it is now: entries may be removed or added while the engine runs.
    virtual int EntryCount() const = 0;
    virtual QString Entry(int index) const = 0;
    virtual void SetPositionMaximum(int maximum) = 0;
    virtual void SetPosition(int index) = 0;
    virtual bool StopRequested() const = 0;
    // An entry's state has changed; reason: why it failed or was skipped, the output file written
    // when it is done, else empty. Index is the entry's place in the list when the batch reached it.
    virtual void SetEntryState(int /*index*/, EntryState /*state*/, const QString& /*reason*/) {}
    // The entry's own method, of the batch's kind; none runs it with the batch's method.
    virtual std::optional<Method> EntryMethod(int /*index*/) const { return std::nullopt; }
    // The folder the entry lies in under the folder that brought it into the list ("day1/raw"),
    // empty for a picture added on its own; its output goes there when sub-folders are kept.
    virtual QString EntryFolder(int /*index*/) const { return {}; }
};

// The batch pages are of the two kinds of methods.
using BatchKind = MethodKind;
enum class OutputFormat { Png, Jpeg, WebP };
enum class ExistingOutputs { Replace, Skip };

// The output names' template: its fields are replaced by the parts of today's names, so that the
// default names outputs as "cat-photo-x4.png". {name}: the picture's name without its extension;
// {method}: "-" and the method's name ("-photo"); {zoom}: "-x" and the zoom ("-x4"), nothing when
// removing noise; {ext}: the format's extension (".png"), after "-soft" where soft changes the
// result.
inline constexpr char kDefaultNameTemplate[] = "{name}{method}{zoom}{ext}";

struct BatchSettings {
    BatchKind kind = BatchKind::Upscale;
    // Of the batch's kind (a method of the other kind runs nothing): the method of every entry
    // that has none of its own.
    Method method = Method::UpscalePhoto;
    int zoom = 0;       // upscaling only
    bool soft = false;  // upscaling: blend every result with its source; noise removal: the soft runs
    QString folder;     // the output folder; empty: each picture's own folder
    OutputFormat format = OutputFormat::Png;
    int quality = 90;       // JPEG, and WebP when not lossless: 1..100
    bool lossless = true;   // WebP
    ExistingOutputs existing = ExistingOutputs::Replace;
    QString nameTemplate = QString::fromLatin1(kDefaultNameTemplate);  // checked by NameTemplateProblem
    // Each output goes into the output folder at its picture's EntryFolder (made where missing).
    bool keepFolders = false;
    // Turns the batch's own texts (the reasons it gives) into the user's language.
    std::function<QString(const QString&)> translate;
};

struct BatchFailure {
    QString entry;
    QString reason;
};

struct BatchReport {
    int written = 0;
    int failed = 0;
    int skipped = 0;
    bool stopped = false;  // Stop ended it before the last entry
    QList<BatchFailure> failures;
};

// How an output is written: the format and its settings.
struct OutputOptions {
    OutputFormat format = OutputFormat::Png;
    int quality = 90;
    bool lossless = true;
};

// What replaces an entry's extension in its output's name: "-METHOD" then, for upscaling,
// "-xZOOM", then "-soft" where soft changes the result, then the format's extension (".png",
// ".jpg", ".webp"). So "cat.jpg" gives "cat-photo-x4.png", "cat-jpeg.png", "cat-cartoon-x2-soft.webp".
// The default template gives the entry's name followed by it.
QString BatchOutputEnding(const BatchSettings& settings);

// Why a template cannot name outputs: it is empty, it would make a path (a separator, "..", a
// control character, or only dots) or it holds a field it does not know. `text` is in English,
// for the translation tables, with %1 standing for `detail` where it has one.
struct NameTemplateProblem {
    const char* text;
    QString detail;
};
std::optional<NameTemplateProblem> CheckNameTemplate(const QString& nameTemplate);
// The template with its fields filled in for a picture whose name without extension is `stem`.
QString ExpandNameTemplate(const BatchSettings& settings, Method method, const QString& stem);

// One entry of a batch, as the output names need it.
struct BatchEntry {
    QString path;
    std::optional<Method> method;  // none: the batch's
    QString folder;                // BatchWindow::EntryFolder
};

// The output file of an entry, as it is named on its own.
QString BatchOutputFile(const BatchSettings& settings, const BatchEntry& entry);
inline QString BatchOutputFile(const BatchSettings& settings, const QString& entry)
{
    return BatchOutputFile(settings, BatchEntry{entry, std::nullopt, {}});
}

// The output files of one batch, named for the whole list before it runs, so that no output
// replaces another output of the batch or one of the batch's pictures. An entry's output is its
// BatchOutputFile, unless an entry before it in the list has that name already or it is one of
// the pictures: then "-2", "-3" ... goes before the extension, the first number that is free
// ("cat-photo-x2-2.png"). A picture listed twice with one method has one output. The names follow
// from the list and the settings alone, so the same batch run again names the same files.
class BatchOutputs {
public:
    BatchOutputs(const QList<BatchEntry>& entries, const BatchSettings& settings);
    BatchOutputs(const QStringList& entries, const BatchSettings& settings);
    // The output of an entry; an entry that the list did not hold is named now, in the same way.
    QString Of(const BatchEntry& entry);
    QString Of(const QString& entry) { return Of(BatchEntry{entry, std::nullopt, {}}); }

private:
    BatchSettings settings_;
    QSet<QString> pictures_;  // directory entry keys of the batch's pictures, case folded
    QSet<QString> taken_;     // and of the outputs named so far
    QHash<QString, QString> outputs_;  // an entry's directory entry key and method: its output
};

// The entries whose output file exists already, so that the user is asked once before the batch.
QStringList EntriesWithOutputs(const QList<BatchEntry>& entries, const BatchSettings& settings);
QStringList EntriesWithOutputs(const QStringList& entries, const BatchSettings& settings);

// Writes a batch output in its format: PNG at deflate level 1 with an alpha channel only when some
// pixel is not opaque, JPEG (no alpha) or WebP at the quality given, with the source's EXIF block
// (orientation set to upright) and colour profile. The file is written under a temporary name
// beside it and renamed over any file of that name, as "Save as" does. Throws imaging::ImageError
// naming the file.
void WriteBatchOutput(const imaging::ImageBuffer& image, const QString& path, const OutputOptions& options = {},
                      const imaging::PictureMetadata& metadata = {});
// The metadata a picture file carries, ready for an output: the orientation of a JPEG set to
// upright, as its pixels are turned upright when it is read (PNG and WebP pixels are read as
// stored, so their orientation stays). A file that cannot be read gives none.
imaging::PictureMetadata SourceMetadata(const QString& path);

// A batch over the entries present when it starts (entries added later are not processed), each
// run with its own method and written to its output as BatchOutputs names it for that list. The
// engine takes the entries as lists, an entry at a time as it asks for them: consecutive entries
// whose runs share a model and shrink go in one list, so that an engine that keeps one process for
// a list loads its model once, and a new list starts where that changes. Each entry ends done, failed (a file that cannot be read, a run
// that fails, an output that cannot be written: the reason is kept) or skipped (its output exists
// and the settings say to skip it), and the batch goes on. Stop ends it: the engine's entry in
// hand is marked stopped, and everything written stays. The output folder is made when missing.
// An entry's output is loaded, shrunk and written on a thread of its own while the engine works
// on the next entries (the entry shows Writing, and Done as soon as its file is written); every
// entry whose engine run succeeded is written, or failed with its reason, before the batch ends.
// Nothing here waits: the batch moves on the engine's events and the writers' ends, through the
// event loop of the thread that started it, and `finished` is told from that loop.
class BatchRun {
public:
    BatchRun(ListEngine& engine, BatchWindow& window, BatchSettings settings,
             std::function<void(const BatchReport&)> finished);
    // A batch that has not finished is stopped; the outputs still being written are finished
    // on their threads, untold.
    ~BatchRun();
    BatchRun(const BatchRun&) = delete;
    BatchRun& operator=(const BatchRun&) = delete;

    void Start();
    // As the window's StopRequested turning true, seen at once by the engine.
    void Stop();
    bool Finished() const;

    struct State;  // defined with the batch's steps

private:
    std::shared_ptr<State> state_;
};

// "12 written, 1 failed, 2 skipped", through translate.
QString BatchSummary(const BatchReport& report, const std::function<QString(const QString&)>& translate = {});

// The pictures a list of dropped or named paths brings in: files whose extension the program reads
// are taken, folders are searched with their sub-folders (sorted by name, links to folders not
// followed), and paths that are already in `present`, or already taken, are left out. So are the
// files in a folder that a batch of this program has written since it started: a folder added
// again does not bring back its outputs as pictures to process. A file named by itself is taken.
// Files in those folders whose names are not valid in the system's encoding cannot be named to
// the engine, or shown: they are counted, never passed over without a word.
struct CollectedPictures {
    QStringList pictures;
    // For each picture, the folder it lies in under the folder named ("day1/raw"); empty for a
    // picture named by itself or lying in the named folder.
    QStringList folders;
    int unsupported = 0;  // files whose type the program does not read
    int undecodable = 0;  // files whose names the system's encoding cannot read
    QStringList missing;  // named paths that do not exist
    int duplicates = 0;
    int outputs = 0;      // outputs of this program's batches, found in a folder
};
CollectedPictures CollectPictures(const QStringList& paths, const QStringList& present = {});
// The outputs that batches of this program have written since it started: a BatchRun remembers
// each one it has written, by its resolved path.
void RememberBatchOutput(const QString& path);
bool IsBatchOutput(const QString& path);

// True for a name whose extension is one of the picture types the program reads.
bool IsPictureName(const QString& path);

} // namespace processing
