#pragma once
// The engine run as one call that returns when it has ended, for callers that have nothing else to
// do meanwhile: the card discovery before the window shows, benchmarks and tests. The window's
// jobs and the batches watch an EngineRunner from their event loop instead. The engine's standard
// output and error arrive as one stream; it runs in this process's current directory and
// environment.

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

#include "EngineOutput.h"
#include "EngineRunner.h"

namespace engine {

struct EngineRunHooks {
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
// that reports a failure is terminated first (unless it had already ended) and is
// gone when this returns. Throws std::runtime_error naming the command line and the system's
// error when the engine cannot be started or its file fails the check.
bool RunEngineProcess(const QString& program, const QStringList& arguments, const EngineRunHooks& hooks);

// Everything the engine prints until it ends. Empty when the engine cannot be started; its exit
// code does not matter.
std::optional<QByteArray> ReadEngineOutput(const QString& program, const QStringList& arguments);

// Moves the engine's PNG of a run that succeeded to the name the caller asked for. Never replaces
// an existing file, and a move that cannot be made is an error: whatever stands under the output
// name (someone else may have put it there) is never taken for the result. Throws
// std::runtime_error naming both files and the reason; both names are then left as they were.
void TakeEngineResult(const QString& enginePng, const QString& output);

} // namespace engine
