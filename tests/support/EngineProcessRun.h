#pragma once
// The engine run as one call that returns when it has ended, for tests that follow a run's output
// and end without an event loop of their own.

#include <QString>
#include <QStringList>
#include <functional>

#include "engine/run/EngineOutput.h"
#include "engine/run/EngineRunner.h"

namespace support {

struct EngineRunHooks {
    // Given the whole output so far after every read: false (a failure reported) ends the engine.
    std::function<bool(const QString& output)> outputRead;
    // Optional: told how the engine ended, once it is gone.
    std::function<void(const engine::EngineEnd& end)> ended = nullptr;
};

// Runs the engine to its end. True exactly when it ended by itself with exit code 0; an engine
// that reports a failure is ended first (unless it had already ended) and is gone when this
// returns. Throws what EngineRunner::Start throws.
inline bool RunEngineProcess(const QString& program, const QStringList& arguments, const EngineRunHooks& hooks)
{
    engine::EngineRunner runner;
    runner.Start(program, arguments);
    QObject::connect(&runner, &engine::EngineRunner::outputRead, &runner, [&](const QString& output) {
        if (!hooks.outputRead(output))
            runner.StopNow();
    });
    runner.WaitForEnd();
    if (hooks.ended)
        hooks.ended(runner.End());
    return runner.Succeeded();
}

} // namespace support
