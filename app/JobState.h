#pragma once
// The main window's job, in one place. One job at a time: a Start handler begins it, and the
// job's object ends it when its last phase has ended. Stop ends a picture job at once; a batch
// stopped still writes the outputs its engine finished, and the Start buttons come back meanwhile,
// so a Start taken before it has ended is taken up once it has (TForm1::MayStartJob).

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
