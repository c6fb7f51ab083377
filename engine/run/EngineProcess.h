#pragma once
// Running the engine as a child process on the user-interface thread. Output is awaited in short
// slices with the window's pending events handled between them, so the window stays live and a
// Stop is seen at once however long the engine stays silent, while the waiting itself costs
// next to no CPU. The engine's standard output and error arrive as one stream; its standard input
// is a pipe that is never written; it runs in this process's current directory and environment.

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

#include "EngineOutput.h"
#include "EngineRunner.h"

namespace engine {

// Longest wait for output before pending events are handled again.
inline constexpr int kOutputWaitSliceMs = 30;

struct EngineRunHooks {
    // Lets the window handle what is pending; called before every read.
    std::function<void()> handleEvents;
    // Checked after the events are handled: true ends the engine.
    std::function<bool()> stopRequested;
    // Given the whole output so far after every read: false (a failure reported) ends the engine.
    std::function<bool(const QString& output)> outputRead;
    // Optional: told how the engine ended, once it is gone.
    std::function<void(const EngineEnd& end)> ended = nullptr;
};

// The engine is started through a handle to its file, opened without following a link in its own
// place and checked to be a plain executable file of this user's (or the administrator's) that
// nobody else may change; changes to its path after that check do not change what runs.
//
// Runs the engine to its end. True exactly when it ended by itself with exit code 0; an engine
// that is stopped or reports a failure is terminated first (unless it had already ended) and is
// gone when this returns. Throws std::runtime_error naming the command line and the system's
// error when the engine cannot be started or its file fails the check.
bool RunEngineProcess(const QString& program, const QStringList& arguments, const EngineRunHooks& hooks);

// Everything the engine prints until it ends, read with pending events handled between reads.
// Empty when the engine cannot be started; its exit code does not matter.
std::optional<QByteArray> ReadEngineOutput(const QString& program, const QStringList& arguments,
                                           const std::function<void()>& handleEvents);

// Moves the engine's PNG of a run that succeeded to the name the caller asked for. Never replaces
// an existing file, and a move that cannot be made is an error: whatever stands under the output
// name (someone else may have put it there) is never taken for the result. Throws
// std::runtime_error naming both files and the reason; both names are then left as they were.
void TakeEngineResult(const QString& enginePng, const QString& output);

} // namespace engine
