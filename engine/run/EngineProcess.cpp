#include "EngineProcess.h"

#include <QFile>
#include <QProcess>
#include <stdexcept>

#include "EngineCommand.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace engine {

namespace {

void StartEngine(QProcess& process, const QString& program, const QStringList& arguments)
{
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.setProgram(program);
    process.setArguments(arguments);
#ifdef _WIN32
    // A console program started from a window program would otherwise open a console window.
    process.setCreateProcessArgumentsModifier(
        [](QProcess::CreateProcessArguments* arguments) { arguments->flags |= CREATE_NO_WINDOW; });
#endif
    process.start(QIODevice::ReadWrite);
}

// The engine has ended and everything it printed has been read.
bool OutputClosed(QProcess& process)
{
    return process.state() == QProcess::NotRunning && process.bytesAvailable() == 0;
}

void WaitForOutput(QProcess& process)
{
    if (process.state() != QProcess::NotRunning)
        process.waitForReadyRead(kOutputWaitSliceMs);
}

// Ends a running engine; it is gone (reaped) when this returns. True when it had to be ended,
// false when it had already ended by itself.
bool Terminate(QProcess& process)
{
    // Notice an end that has happened but not been seen yet, so that an engine that finished by
    // itself keeps its own exit code.
    process.waitForFinished(0);
    if (process.state() == QProcess::NotRunning)
        return false;
#ifdef _WIN32
    process.kill();
#else
    process.terminate();
    if (!process.waitForFinished(kTerminateGraceMs))
        process.kill();
#endif
    process.waitForFinished(-1);
    return true;
}

} // namespace

bool RunEngineProcess(const QString& program, const QStringList& arguments, const EngineRunHooks& hooks)
{
    QProcess process;
    StartEngine(process, program, arguments);
    if (!process.waitForStarted(-1))
        throw std::runtime_error(("Cannot start the engine: " + CommandLineText(program, arguments) + ": " +
                                  process.errorString())
                                     .toStdString());

    QByteArray output;
    char buffer[kReadBufferSize];
    bool ended = false;
    for (;;) {
        hooks.handleEvents();
        if (hooks.stopRequested()) {
            ended = Terminate(process);
            break;
        }
        const qint64 count = process.read(buffer, sizeof buffer);
        if (count > 0) {
            output.append(buffer, count);
            if (!hooks.outputRead(QString::fromUtf8(output))) {
                ended = Terminate(process);
                break;
            }
            continue;
        }
        if (count < 0 || OutputClosed(process))
            break;
        WaitForOutput(process);
    }
    if (process.state() != QProcess::NotRunning)
        ended = Terminate(process) || ended;
    EngineEnd end;
    end.terminated = ended;
    end.crashed = process.exitStatus() == QProcess::CrashExit;
    // After a crash Qt gives the signal's number (on Windows the exception code) as the code.
    end.code = process.exitCode();
    if (hooks.ended)
        hooks.ended(end);
    return !ended && !end.crashed && end.code == 0;
}

std::optional<QByteArray> ReadEngineOutput(const QString& program, const QStringList& arguments,
                                           const std::function<void()>& handleEvents)
{
    QProcess process;
    StartEngine(process, program, arguments);
    if (!process.waitForStarted(-1))
        return std::nullopt;

    QByteArray output;
    char buffer[kReadBufferSize];
    for (;;) {
        handleEvents();
        const qint64 count = process.read(buffer, sizeof buffer);
        if (count > 0) {
            output.append(buffer, count);
            continue;
        }
        if (count < 0 || OutputClosed(process))
            break;
        WaitForOutput(process);
    }
    Terminate(process);
    return output;
}

bool MoveEngineResult(const QString& enginePng, const QString& output)
{
    if (enginePng == output)
        return false;
    // QFile::rename refuses an existing target.
    return QFile::rename(enginePng, output);
}

} // namespace engine
