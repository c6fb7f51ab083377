#pragma once
// A window's jobs, opening a picture and writing a result move on events: a test handles them
// until what it started has ended.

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

// Handles events while a picture is being opened or a result written (or `timeoutMs` has passed:
// false then): both go on while the window handles its events.
inline bool WaitForWindow(TForm1& form, int timeoutMs = 120000)
{
    QElapsedTimer clock;
    clock.start();
    while ((form.OpeningPicture || form.SavingResult) && clock.elapsed() < timeoutMs)
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 20);
    return !form.OpeningPicture && !form.SavingResult;
}

// Opens a picture as the window does and waits until it is shown (or refused).
inline void OpenAndWait(TForm1& form, const QString& file)
{
    form.OpenImage(file);
    WaitForWindow(form);
}

} // namespace support
