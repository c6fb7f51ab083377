/*
 * Runs the engine in one blocking call and moves a finished PNG to its final name. The run goes
 * through a local EngineRunner, and a failed start comes back as an empty optional, while a failed
 * move is thrown as an error. On each platform the system call itself refuses an existing target,
 * so no separate check beforehand could go stale.
 */
#include "EngineProcess.h"

#include <QFile>
#include <QProcess>
#include <stdexcept>

#include "EngineCommand.h"
#include "EngineRunner.h"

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

std::optional<QByteArray> ReadEngineOutput(const QString& program, const QStringList& arguments)
{
    EngineRunner runner;
    try {
        runner.Start(program, arguments);
    } catch (const std::runtime_error&) {
        // Start throws this when the program fails its checks or cannot be started. An engine that
        // starts but prints nothing gives an empty array instead.
        return std::nullopt;
    }
    runner.WaitForEnd();
    return runner.Output().toUtf8();
}

void TakeEngineResult(const QString& enginePng, const QString& output)
{
    // The engine already wrote to the wanted name; on Linux a rename onto itself that may not
    // replace would fail with EEXIST.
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
    // errno comes from the link if one was tried, otherwise from the rename; both report a taken
    // name as EEXIST.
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
