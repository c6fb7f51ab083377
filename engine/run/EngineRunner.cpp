#include "EngineRunner.h"

#include <QFile>
#include <stdexcept>

#include "EngineCommand.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <cerrno>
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

} // namespace

EngineRunner::EngineRunner(QObject* parent) : QObject(parent)
{
    killTimer_.setSingleShot(true);
    connect(&killTimer_, &QTimer::timeout, this, [this] {
        if (process_ && process_->state() != QProcess::NotRunning)
            process_->kill();
    });
}

EngineRunner::~EngineRunner()
{
    if (process_) {
        // Told nothing more: whoever watched is going too.
        process_->disconnect(this);
        if (process_->state() != QProcess::NotRunning)
            StopNow();
    }
}

void EngineRunner::Start(const QString& program, const QStringList& arguments)
{
    if (started_)
        throw std::logic_error("an engine runner starts one engine");
    started_ = true;
    process_ = std::make_unique<QProcess>();
    QProcess& process = *process_;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.setArguments(arguments);
#ifdef _WIN32
    // A console program started from a window program would otherwise open a console window.
    process.setCreateProcessArgumentsModifier(
        [](QProcess::CreateProcessArguments* arguments) { arguments->flags |= CREATE_NO_WINDOW; });
#endif
    {
        const CheckedProgram checked(program);
        if (!checked.Problem().isEmpty())
            throw std::runtime_error(
                ("Cannot start the engine: " + CommandLineText(program, arguments) + ": " + checked.Problem())
                    .toStdString());
        process.setProgram(checked.StartPath());
        process.start(QIODevice::ReadWrite);
        // Starting is a fork and an exec: the checked handle must outlive it, and a start that
        // fails is told to the caller here, as an error.
        if (!process.waitForStarted(-1)) {
            const QString reason = process.errorString();
            process_.reset();
            throw std::runtime_error(
                ("Cannot start the engine: " + CommandLineText(program, arguments) + ": " + reason).toStdString());
        }
    }
    connect(&process, &QProcess::readyRead, this, &EngineRunner::ReadAvailable);
    connect(&process, &QProcess::finished, this, &EngineRunner::HandleEnd);
}

void EngineRunner::ReadAvailable()
{
    char buffer[kReadBufferSize];
    while (!stopping_ && process_) {
        const qint64 count = process_->read(buffer, sizeof buffer);
        if (count <= 0)
            return;
        bytes_.append(buffer, count);
        pendingLine_.append(buffer, count);
        output_ = QString::fromUtf8(bytes_);
        TakeLines(false);
        if (stopping_)
            return;
        emit outputRead(output_);
    }
}

void EngineRunner::TakeLines(bool all)
{
    for (;;) {
        qsizetype end = pendingLine_.indexOf('\n');
        if (end < 0) {
            if (!all || pendingLine_.isEmpty())
                return;
            end = pendingLine_.size();
        }
        QByteArray line = pendingLine_.left(end);
        pendingLine_.remove(0, std::min(end + 1, pendingLine_.size()));
        while (line.endsWith('\r'))
            line.chop(1);
        const QString text = QString::fromUtf8(line);
        const ProgressReading reading = ReadProgress(text);
        if (text.contains(QLatin1Char('%')) && reading.percent) {
            percent_ = reading.percent;
            emit progressed(*percent_);
        }
        emit lineRead(text);
        if (stopping_)
            return;
    }
}

void EngineRunner::HandleEnd()
{
    if (finished_)
        return;
    if (!stopping_) {
        ReadAvailable();
        if (!stopping_)
            TakeLines(true);
    }
    killTimer_.stop();
    finished_ = true;
    end_.terminated = stopping_ && end_.terminated;
    end_.crashed = process_->exitStatus() == QProcess::CrashExit;
    // After a crash Qt gives the signal's number (on Windows the exception code) as the code.
    end_.code = process_->exitCode();
    emit finished(Succeeded());
}

void EngineRunner::Stop()
{
    if (!process_ || finished_ || stopping_)
        return;
    // An end that has happened but not been seen yet is taken first, so that an engine that
    // finished by itself keeps its own exit code.
    process_->waitForFinished(0);
    if (finished_)
        return;
    stopping_ = true;
    end_.terminated = true;
#ifdef _WIN32
    process_->kill();
#else
    process_->terminate();
    killTimer_.start(kTerminateGraceMs);
#endif
}

void EngineRunner::StopNow()
{
    Stop();
    if (!process_ || finished_)
        return;
    if (!process_->waitForFinished(kTerminateGraceMs))
        process_->kill();
    process_->waitForFinished(-1);
    // Seen here even when the signal is not connected (the runner is going).
    if (!finished_) {
        finished_ = true;
        end_.crashed = process_->exitStatus() == QProcess::CrashExit;
        end_.code = process_->exitCode();
    }
}

void EngineRunner::Write(const QByteArray& bytes)
{
    if (!process_ || finished_ || stopping_)
        return;
    process_->write(bytes);
    // A line or two: the pipe takes them at once, unless the engine has gone.
    process_->waitForBytesWritten(kTerminateGraceMs);
}

void EngineRunner::CloseInput()
{
    if (process_ && !finished_)
        process_->closeWriteChannel();
}

void EngineRunner::WaitForEnd()
{
    while (process_ && !finished_) {
        if (process_->bytesAvailable() > 0) {
            ReadAvailable();
            continue;
        }
        // Either wait tells what it saw through the process's signals; a process whose output
        // has closed is waited for to its end.
        if (process_->state() == QProcess::NotRunning ||
            (!process_->waitForReadyRead(-1) && !process_->waitForFinished(-1)))
            HandleEnd();
    }
}

} // namespace engine
