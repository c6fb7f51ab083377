#pragma once
// The model runs: each turns one picture file into one processed picture with one engine model,
// with conventional resampling before or after the engine where its method asks for it (the
// plans of the methods of Methods.h). Also the soft blend.

#include <QString>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

#include "imaging/ImageBuffer.h"
#include "Methods.h"

namespace processing {

// One picture of a list given to the engine: what it reads and the name its result goes to (as
// for RunEngine's output).
struct EngineListItem {
    QString input;
    QString output;
};

// What whoever runs a list asks and tells, picture by picture.
struct EngineListEvents {
    // Optional, asked before each `next` by engines that move on events: the list goes on once
    // `go` is called (at once, or later from the event loop).
    std::function<void(std::function<void()> go)> beforeNext;
    // The next picture for the engine, asked once the one before has ended; none ends the list.
    std::function<std::optional<EngineListItem>()> next;
    // The picture last given has ended: its result is at its output when it succeeded;
    // FailureReason() says why it did not.
    std::function<void(bool succeeded)> ended;
    // The list is over: `next` gave none, or StopEngineList ended it, or the engine could not be
    // started for the picture last given (the error, which that picture was not told).
    std::function<void(std::exception_ptr error)> listEnded;
};

// What a batch needs of whoever runs the engine: lists of pictures, each list run to its end
// while the caller's event loop goes on, and told picture by picture through the events.
class ListEngine {
public:
    virtual ~ListEngine() = default;
    // Runs the engine on picture after picture, as long as `next` gives one, with one model and
    // one shrink for all; each is told ended before the next is asked for, and listEnded comes
    // last. Any of them may be told before this returns.
    virtual void StartEngineList(const QString& model, int reduce, EngineListEvents events) = 0;
    // Ends the list at once: the picture in hand is told ended without success, then the list.
    virtual void StopEngineList() = 0;
    // Why the last picture failed, in words for the user; empty when nothing more is known.
    virtual QString FailureReason() const { return {}; }
};

// An engine whose run is one call that returns when the engine has ended: in-process stand-ins
// and tools without an event loop. Its lists run picture by picture through RunEngine, within
// StartEngineList.
class EngineRunner : public ListEngine {
public:
    // Runs the engine on input with the model at its native scale, the enlarged picture shrunk by
    // `reduce` with the Mitchell filter as the engine writes it (1: not shrunk). True when the
    // engine succeeded; its PNG is then at output, whatever output's extension. False when it
    // reported a failure, ended with another exit code than 0 or was stopped.
    virtual bool RunEngine(const QString& input, const QString& output, const QString& model, int reduce) = 0;
    void StartEngineList(const QString& model, int reduce, EngineListEvents events) override;
    // Nothing runs between its pictures: a Stop is seen by `next`.
    void StopEngineList() override {}
};

enum class RunStatus {
    Done,          // an image came back
    EngineFailed,  // the engine failed or was stopped
    TooSmall,      // the picture is smaller than the run's shrink factor; the engine was not started
    NoMethod,      // a method or zoom the runs do not offer; the engine was not started
};

struct RunResult {
    RunStatus status = RunStatus::NoMethod;
    imaging::ImageBuffer image;  // the result when status is Done, empty otherwise

    explicit operator bool() const { return status == RunStatus::Done; }
};

// A model run as data: the model, the shrink of the source before the engine (1: the engine works
// on the source file itself) and of its output after. A plan that refuses to start says why.
struct RunPlan {
    QString model;
    std::uint8_t preShrink = 1;
    std::uint8_t postShrink = 1;
    RunStatus refusal = RunStatus::Done;  // NoMethod for a method or zoom the runs do not offer
};

class ScratchFiles;

// The first half of a run: the prepared input and the engine, which also does the shrink after
// it. When status is Done, the engine's output waits at `output` for FinishRun; the scratch files
// go when the object does.
struct StartedRun {
    RunStatus status = RunStatus::NoMethod;
    std::unique_ptr<ScratchFiles> scratch;
    QString input;  // what the engine reads: the picture itself, or its prepared scratch copy
    bool inputPrepared = false;
    QString output;
    StartedRun();
    StartedRun(StartedRun&&) noexcept;
    StartedRun& operator=(StartedRun&&) noexcept;
    ~StartedRun();
};

// A run in two halves, so that a batch can load and write one entry's result while the engine
// works on the next. Errors propagate as in the whole runs below.
StartedRun StartRun(EngineRunner& engine, const RunPlan& plan, const QString& path);
RunResult FinishRun(StartedRun run);

// StartRun's first step, for jobs whose engine runs a list: the scratch names and the prepared
// input, with no engine and no window, so that it can run off the window's thread. Status Done,
// TooSmall or the plan's refusal.
StartedRun PrepareRun(const RunPlan& plan, const QString& path);

// The picture file as a run reads it. A damaged picture is never processed as if it were whole:
// it fails with what is missing (imaging::ImageError).
imaging::ImageBuffer LoadPicture(const QString& path);

// The plans of the methods, from their rows of the table. An upscale method takes the zooms of its
// row; noise removal keeps the size, soft selecting the row's soft shrinks. A method of the other
// kind, or a zoom the method does not take, gives a plan that refuses with NoMethod.
RunPlan UpscaleMethodPlan(Method method, int zoom);
RunPlan DenoiseMethodPlan(Method method, bool soft);

// The image shrunk to (width div factor) x (height div factor) with the Mitchell filter, which
// becomes the image's own filter setting. factor is 2 or 4 in every use; 0 is refused.
imaging::ImageBuffer DownscaleBy(imaging::ImageBuffer& image, std::uint8_t factor);

// Blends a Lanczos-2 enlargement of source over result at opacity 127 of 255, in place: for
// opaque pictures every channel becomes result x 128/255 + enlargement x 127/255. source is only
// read, apart from its filter setting.
void SoftBlend(imaging::ImageBuffer& result, imaging::ImageBuffer& source);
// The same with the source read afresh from its file.
void SoftBlendWithFile(imaging::ImageBuffer& result, const QString& sourcePath);

} // namespace processing
