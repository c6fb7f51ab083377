#pragma once
// One run of the engine as a child process, owned by one object that moves on the process's own
// signals: output read, progress, the end. Whoever watches it (a window's job, a batch, the
// command line's batch) connects to its signals from its thread's event loop and never waits.
//
// The engine's standard output and error arrive as one stream; its standard input is a pipe that
// only a list run writes (the pictures, a line each); it runs in this process's current directory and environment.

#include <QByteArray>
#include <QObject>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <memory>
#include <optional>

#include "EngineOutput.h"

namespace engine {

// How long a terminated engine may take to end before it is killed.
inline constexpr int kTerminateGraceMs = 500;
// Most bytes taken from the engine's output at one read.
inline constexpr int kReadBufferSize = 2048;

class EngineRunner : public QObject {
    Q_OBJECT

public:
    explicit EngineRunner(QObject* parent = nullptr);
    // An engine still running is ended, and reaped, first.
    ~EngineRunner() override;
    EngineRunner(const EngineRunner&) = delete;
    EngineRunner& operator=(const EngineRunner&) = delete;

    // The engine is started through a handle to its file, opened without following a link in its
    // own place and checked to be a plain executable file of this user's (or the administrator's)
    // that nobody else may change; changes to its path after that check do not change what runs.
    // Throws std::runtime_error naming the command line and the system's error when the engine
    // cannot be started or its file fails the check. One start per object.
    void Start(const QString& program, const QStringList& arguments);

    // Ends the engine: asked to end, killed when it has not ended after kTerminateGraceMs. Nothing
    // it prints afterwards is told; finished follows once it is gone. An engine that has already
    // ended by itself keeps its own end.
    void Stop();
    // The same, waited for: the engine is gone when this returns.
    void StopNow();

    // Writes to the engine's standard input (handed on at once); CloseInput ends that input.
    void Write(const QByteArray& bytes);
    void CloseInput();

    // Waits for the engine's end, telling its output through the signals as the event loop
    // would. For callers that have nothing to do meanwhile and no event loop to do it in.
    void WaitForEnd();

    bool Started() const { return started_; }
    bool Finished() const { return finished_; }
    // It ended by itself with exit code 0 (never true after Stop took effect).
    bool Succeeded() const { return finished_ && !end_.terminated && !end_.crashed && end_.code == 0; }
    // Everything read so far, and how it ended (valid once finished).
    const QString& Output() const { return output_; }
    const EngineEnd& End() const { return end_; }
    // The last percentage printed, and whether a line saying "failed" was printed.
    std::optional<double> Percent() const { return percent_; }

signals:
    // After every read: the whole output so far.
    void outputRead(const QString& output);
    // Each whole line as it arrives, without its line end ("\r" too); the last one at the end
    // even without a line feed.
    void lineRead(const QString& line);
    // A new percentage.
    void progressed(double percent);
    // The engine is gone: succeeded as Succeeded().
    void finished(bool succeeded);

private:
    void ReadAvailable();
    void HandleEnd();
    void TakeLines(bool all);

    std::unique_ptr<QProcess> process_;
    QTimer killTimer_;
    QByteArray bytes_;
    QString output_;
    QByteArray pendingLine_;
    std::optional<double> percent_;
    EngineEnd end_;
    bool started_ = false;
    bool stopping_ = false;
    bool finished_ = false;
};

} // namespace engine
