#include "EngineProcess.h"

#include <QFile>
#include <QProcess>
#include <stdexcept>

#include "EngineCommand.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#endif

namespace engine {

namespace {

// The engine file, opened once without following a link in its own place and checked through
// that handle: a plain file that can run, of this user's (or the administrator's), that nobody
// else may change. It is started through the handle, so that whatever happens to its path after
// the check, the file that runs is the file that was checked.
class CheckedProgram {
public:
    explicit CheckedProgram(const QString& program) : startPath_(program)
    {
#ifndef _WIN32
        const QByteArray path = QFile::encodeName(program);
#ifdef O_PATH
        descriptor_ = ::open(path.constData(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
#else
        descriptor_ = ::open(path.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
#endif
        if (descriptor_ < 0) {
            problem_ = QString::fromStdString(std::generic_category().message(errno));
            return;
        }
        // Kept clear of the standard streams, which the child's pipes take over.
        if (descriptor_ < 3) {
            const int moved = ::fcntl(descriptor_, F_DUPFD_CLOEXEC, 3);
            ::close(descriptor_);
            descriptor_ = moved;
            if (descriptor_ < 0) {
                problem_ = QString::fromStdString(std::generic_category().message(errno));
                return;
            }
        }
        struct stat info {};
        if (::fstat(descriptor_, &info) != 0) {
            problem_ = QString::fromStdString(std::generic_category().message(errno));
            return;
        }
        if (!S_ISREG(info.st_mode))
            problem_ = QStringLiteral("not a plain file (a link, a folder or a device)");
        else if (info.st_uid != ::geteuid() && info.st_uid != 0)
            problem_ = QStringLiteral("the file belongs to another user");
        else if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0)
            problem_ = QStringLiteral("other users may change the file");
        else if ((info.st_mode & S_IXUSR) == 0)
            problem_ = QStringLiteral("the file is not executable");
        if (!problem_.isEmpty())
            return;
        // The handle as a path the child can start. The child has the same descriptors until it
        // starts the engine; only where the system has no such path is the checked path used.
        const std::string handle = "/proc/self/fd/" + std::to_string(descriptor_);
        struct stat same {};
        if (::stat(handle.c_str(), &same) == 0 && same.st_dev == info.st_dev && same.st_ino == info.st_ino)
            startPath_ = QString::fromStdString(handle);
#endif
    }
    ~CheckedProgram()
    {
#ifndef _WIN32
        if (descriptor_ >= 0)
            ::close(descriptor_);
#endif
    }
    CheckedProgram(const CheckedProgram&) = delete;
    CheckedProgram& operator=(const CheckedProgram&) = delete;

    // Why the file may not run; empty when it may.
    const QString& Problem() const { return problem_; }
    const QString& StartPath() const { return startPath_; }

private:
    QString startPath_;
    QString problem_;
#ifndef _WIN32
    int descriptor_ = -1;
#endif
};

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
    {
        const CheckedProgram checked(program);
        if (!checked.Problem().isEmpty())
            throw std::runtime_error(
                ("Cannot start the engine: " + CommandLineText(program, arguments) + ": " + checked.Problem())
                    .toStdString());
        StartEngine(process, checked.StartPath(), arguments);
        if (!process.waitForStarted(-1))
            throw std::runtime_error(("Cannot start the engine: " + CommandLineText(program, arguments) + ": " +
                                      process.errorString())
                                         .toStdString());
    }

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
    {
        const CheckedProgram checked(program);
        if (!checked.Problem().isEmpty())
            return std::nullopt;
        StartEngine(process, checked.StartPath(), arguments);
        if (!process.waitForStarted(-1))
            return std::nullopt;
    }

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

void TakeEngineResult(const QString& enginePng, const QString& output)
{
    if (enginePng == output)
        return;
    // A rename that never replaces what is there; QFile::rename would copy through a dangling
    // link when the rename fails.
#ifdef _WIN32
    const bool moved = MoveFileExW(reinterpret_cast<const wchar_t*>(enginePng.utf16()),
                                   reinterpret_cast<const wchar_t*>(output.utf16()), 0) != 0;
    const QString reason = moved ? QString() : QStringLiteral("system error %1").arg(GetLastError());
#else
    const QByteArray from = QFile::encodeName(enginePng), to = QFile::encodeName(output);
    bool moved = ::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) == 0;
    // A file system that cannot rename that way: a new link, which never replaces either.
    if (!moved && errno == EINVAL && ::link(from.constData(), to.constData()) == 0) {
        ::unlink(from.constData());
        moved = true;
    }
    const QString reason = moved ? QString()
                           : errno == EEXIST
                               ? QStringLiteral("something is in the way under that name")
                               : QString::fromStdString(std::generic_category().message(errno));
#endif
    if (!moved)
        throw std::runtime_error(("Cannot move the engine's result \"" + enginePng + "\" to \"" + output +
                                  "\": " + reason)
                                     .toStdString());
}

} // namespace engine
