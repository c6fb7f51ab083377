#pragma once
// A picture or a batch through a list engine, waited for in an event loop of its own: for tests
// and benchmarks, which have nothing else to do meanwhile. The program itself never waits so.

#include <QEventLoop>
#include <QString>
#include <exception>
#include <functional>
#include <optional>
#include <utility>

#include "processing/BatchJob.h"
#include "processing/ModelRuns.h"

namespace support {

// True when the engine succeeded; throws what kept it from starting. `started` is called once
// the list has started, for a test to press Stop or the like.
inline bool RunOnePicture(processing::ListEngine& engine, const QString& input, const QString& output,
                          const QString& model, int reduce = 1, const std::function<void()>& started = {})
{
    bool succeeded = false, ended = false;
    std::exception_ptr error;
    QEventLoop loop;
    processing::EngineListEvents events;
    events.next = [&, given = false]() mutable -> std::optional<processing::EngineListItem> {
        if (std::exchange(given, true))
            return std::nullopt;
        return processing::EngineListItem{input, output};
    };
    events.ended = [&](bool ok) { succeeded = ok; };
    events.listEnded = [&](std::exception_ptr e) {
        error = e;
        ended = true;
        loop.quit();
    };
    engine.StartEngineList(model, reduce, std::move(events));
    if (started)
        started();
    if (!ended)
        loop.exec();
    if (error)
        std::rethrow_exception(error);
    return succeeded;
}

// A batch run to its end in an event loop of its own.
inline processing::BatchReport RunBatchToEnd(processing::ListEngine& engine, processing::BatchWindow& window,
                                             const processing::BatchSettings& settings)
{
    std::optional<processing::BatchReport> report;
    QEventLoop loop;
    processing::BatchRun run(engine, window, settings, [&](const processing::BatchReport& ended) {
        report = ended;
        loop.quit();
    });
    run.Start();
    if (!report)
        loop.exec();
    return *report;
}

} // namespace support
