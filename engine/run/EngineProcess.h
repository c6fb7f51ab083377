#pragma once
// The engine run as one call that returns when it has ended, for the card discovery, which runs
// before the window shows; and moving a run's result to its name. The window's jobs and the
// batches watch an EngineRunner from their event loop instead. The engine's standard
// output and error arrive as one stream; it runs in this process's current directory and
// environment.

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <optional>

#include "EngineOutput.h"
#include "EngineRunner.h"

namespace engine {

// Everything the engine prints until it ends, started as EngineRunner::Start starts it. Empty when
// the engine cannot be started; its exit code does not matter.
std::optional<QByteArray> ReadEngineOutput(const QString& program, const QStringList& arguments);

// Moves the engine's PNG of a run that succeeded to the name the caller asked for. Never replaces
// an existing file, and a move that cannot be made is an error: whatever stands under the output
// name (someone else may have put it there) is never taken for the result. Throws
// std::runtime_error naming both files and the reason; both names are then left as they were.
void TakeEngineResult(const QString& enginePng, const QString& output);

} // namespace engine
