#pragma once
// A list's pictures through one engine process: the engine reads its list from its standard
// input, a line a picture, loads its model once, and says picture by picture where it is
// ("picture N: ..."), how far it has come, and whether the picture is done or failed. The next
// picture is asked for once the last one has ended, so that Stop and changes to a batch's list
// are seen before each. The window's jobs and `vantrel --batch` run their pictures here. Nothing
// waits: the run moves on the engine's signals, through the event loop.

#include <QObject>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

#include "engine/run/EngineOutput.h"
#include "processing/ModelRuns.h"

namespace engine {
class EngineRunner;
}

namespace app {

struct EngineListSetup {
    int tile = 0;
    QString card;
    // The percentage of the picture in hand: 0 when it starts, 100 when it is done.
    std::function<void(double)> progress;
    // The engine's failures in the user's language; none keeps them as they are.
    std::function<QString(const QString&)> translate;
    // Every picture through an engine process of its own, named on its command line, as a
    // single picture's job runs: no model is loaded for pictures that never come.
    bool alone = false;
};

// Runs a list as processing::ListEngine promises. A picture that fails is told ended without
// success, with its reason in Failure() by then (the engine's words, or that it stopped
// unexpectedly), and the list goes on; an engine that has ended (killed in the middle of a
// picture, say) is started again for the next. A picture whose names a list line cannot hold (a
// tab or a line break in them) is run on its own. An engine that cannot be started ends the list
// with the error.
class EngineListRun : public QObject {
public:
    EngineListRun(QString model, int reduce, processing::EngineListEvents events, EngineListSetup setup);
    // An engine still running is ended, untold.
    ~EngineListRun() override;

    void Start();
    // The engine is ended now; the picture in hand is told ended without success, then the list.
    void Stop();

    // Why the last picture failed (empty when it was stopped or nothing more is known), and what
    // the engine printed for it.
    const QString& Failure() const { return failure_; }
    const QString& PictureOutput() const { return lines_; }

private:
    void Next();
    void RunAlone(const processing::EngineListItem& item);
    void StartListEngine();
    void PictureEnded(bool succeeded);
    void End(std::exception_ptr error);
    void Progress(double percent);

    const QString model_;
    const int reduce_;
    const processing::EngineListEvents events_;
    EngineListSetup setup_;
    // The list's engine, started for the first picture that needs it and again after it ended;
    // a picture run on its own has an engine of its own.
    std::unique_ptr<engine::EngineRunner> list_;
    std::unique_ptr<engine::EngineRunner> alone_;
    std::optional<processing::EngineListItem> inHand_;
    bool pictureSeen_ = false;  // the engine's "picture N:" line for the picture in hand has come
    bool closing_ = false;      // the list's input is closed; the engine ends by itself
    bool nextAllowed_ = false;  // beforeNext said go
    bool ended_ = false;
    QString lines_;             // what the engine printed since the last picture ended
    QString failure_;
};

// The engine for a batch or a window's job: each list through an EngineListRun with the setup
// read when the list starts.
class EngineLists : public processing::ListEngine {
public:
    explicit EngineLists(std::function<EngineListSetup()> setup) : setup_(std::move(setup)) {}
    ~EngineLists() override;

    void StartEngineList(const QString& model, int reduce, processing::EngineListEvents events) override;
    void StopEngineList() override;
    // "The engine could not process this picture.", translated, and the reason when known.
    QString FailureReason() const override;
    // Why the last picture failed, in the engine's words or how it ended, and what the engine
    // printed for it.
    QString FailureDetails() const;
    QString PictureOutput() const;

private:
    std::function<EngineListSetup()> setup_;
    EngineListRun* run_ = nullptr;
};

} // namespace app
