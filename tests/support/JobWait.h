#pragma once
// A window's job moves on events: a test that presses Start handles them until the job has ended.

#include <QAbstractButton>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>

#include "app/TForm1.h"

namespace support {

inline bool WaitForJobEnd(TForm1& form, int timeoutMs = 120000)
{
    QElapsedTimer clock;
    clock.start();
    while (form.JobRunning() && clock.elapsed() < timeoutMs)
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 20);
    return !form.JobRunning();
}


// Presses `start` and handles events until no job runs (or `timeoutMs` has passed: false then).
// What a job does at its end (the result shown, a message) is done by the time it counts as ended.
inline bool ClickStart(TForm1& form, QAbstractButton* start, int timeoutMs = 120000)
{
    start->click();
    return WaitForJobEnd(form, timeoutMs);
}

} // namespace support
