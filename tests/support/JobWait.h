#pragma once
// A window's jobs, opening a picture and writing a result move on events: a test handles them
// until what it started has ended.

#include <QAbstractButton>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <functional>

#include "app/TForm1.h"

namespace support {

// Handles events while `busy` holds (or until `timeoutMs` has passed: false then).
inline bool WaitWhile(const std::function<bool()>& busy, int timeoutMs = 120000)
{
    QElapsedTimer clock;
    clock.start();
    while (busy() && clock.elapsed() < timeoutMs)
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 20);
    return !busy();
}

// Until no job runs. What a job does at its end (the result shown, a message) is done by the time
// it counts as ended.
inline bool WaitForJobEnd(TForm1& form, int timeoutMs = 120000)
{
    return WaitWhile([&form] { return form.JobRunning(); }, timeoutMs);
}

// Presses `start` and waits for the job it began to end.
inline bool ClickStart(TForm1& form, QAbstractButton* start, int timeoutMs = 120000)
{
    start->click();
    return WaitForJobEnd(form, timeoutMs);
}

// Until no picture is being opened, no result written and no method suggested for batch entries.
inline bool WaitForWindow(TForm1& form, int timeoutMs = 120000)
{
    return WaitWhile([&form] { return form.OpeningAPicture() || form.SavingPicture() || form.SuggestingMethods(); },
                     timeoutMs);
}

// Opens a picture as the window does and waits until it is shown (or refused).
inline void OpenAndWait(TForm1& form, const QString& file)
{
    form.OpenImage(file);
    WaitForWindow(form);
}

} // namespace support
