#pragma once
// A batch: one model run per entry of the batch list, in list order, each result written as a
// PNG file into the output folder.

#include <QChar>
#include <QString>

#include "ModelRuns.h"

namespace processing {

// What a batch needs of the window besides the engine: the list, the position ring and Stop.
class BatchWindow {
public:
    virtual ~BatchWindow() = default;
    // The list as it is now: entries may be removed or added while the engine runs.
    virtual int EntryCount() const = 0;
    virtual QString Entry(int index) const = 0;
    virtual void SetPositionMaximum(int maximum) = 0;
    virtual void SetPosition(int index) = 0;
    virtual bool StopRequested() const = 0;
    // Asks the engine run in progress to end, as Stop does: the output of the entry before it could
    // not be written, so the batch ends with that error instead of finishing the run first.
    virtual void StopRun() {}
};

enum class BatchKind { Upscale, Denoise };

struct BatchSettings {
    BatchKind kind = BatchKind::Upscale;
    QChar method;
    int zoom = 0;       // upscaling only
    bool soft = false;  // upscaling: blend every result with its source; noise removal: the soft runs
    QString folder;     // the output folder field's text
};

struct BatchReport {
    int written = 0;  // outputs written
    // How the run of the entry that ended the batch came out; Done when no run ended it (the list
    // was done, Stop was seen between entries, or entries removed during the batch ended it early).
    RunStatus status = RunStatus::Done;
    QString entry;  // the entry whose run ended the batch
};

// Writes a batch output: PNG at deflate level 1, as "Save as" writes it (a batch spends most of
// its own time compressing, and the stronger levels save little on photographs), with an alpha
// channel only when some pixel is not opaque. The file is written under a temporary name beside
// it and renamed over any file of that name, as "Save as" does. Throws imaging::ImageError
// naming the file.
void WriteBatchOutput(const imaging::ImageBuffer& image, const QString& path);

// Runs the batch over the entries present when it starts (entries added later are not processed).
// It ends at the first run that gives no image, at a Stop seen before an entry, and where the
// list has become shorter than the next index. Errors (an entry that cannot be read, an output
// that cannot be written) propagate; outputs written before stay. An entry's output is loaded,
// shrunk and written on a thread of its own while the engine works on the next entry; an output
// that cannot be written stops that next engine run (through the window's event loop) and ends
// the batch with its error. Every entry whose engine run succeeded is written, or has its error
// reported, before this returns; while it waits for that, the window's events are handled.
BatchReport RunBatch(EngineRunner& engine, BatchWindow& window, const BatchSettings& settings);

} // namespace processing
