#pragma once
// The main window's job, in one place. One job at a time: a Start handler begins it and ends it
// when the handler is left. Stop is seen by the job's engine run and batch loop at once, and the
// Start buttons come back then, but the job stays on the stack until its run has wound down; a
// Start taken meanwhile would begin a job inside the old one, clear the Stop and let the stopped
// engine run on, so the window takes it up once the old job has ended (TForm1::MayStartJob).

// The object name of a running job's object, a child of the window.
inline constexpr char kJobObjectName[] = "RunningJob";

class JobState {
public:
    enum class Kind {
        Picture,  // a single picture, whose result goes into the viewer
        Batch,
    };

    void Begin(Kind kind)
    {
        running_ = true;
        kind_ = kind;
    }
    void Stop() { stopRequested_ = true; }
    // A new job's Start buttons taken away (BeginJob) take back a Stop asked before.
    void ClearStop() { stopRequested_ = false; }
    void End() { running_ = false; }

    bool Running() const { return running_; }
    bool PictureRunning() const { return running_ && kind_ == Kind::Picture; }
    // Asked by Stop (or by closing the window) since the job began; stays so after it ended.
    bool StopRequested() const { return stopRequested_; }

private:
    bool running_ = false;
    Kind kind_ = Kind::Picture;
    bool stopRequested_ = false;
};
