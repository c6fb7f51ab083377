#pragma once
// What the application reads in the engine's output: failure, the last percentage printed, and
// the names of the graphics cards it lists.

#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

namespace engine {

struct ProgressReading {
    // The engine has printed "failed" (lower case) somewhere.
    bool failed = false;
    // The percentage to show: 0 before any "%", the number before the last "%" otherwise.
    // Empty when that text is not a number, so the progress stays where it was.
    std::optional<double> percent;
};

// Reads the whole output so far. The number before the last "%" is what follows the last line
// feed before it, blanks and control characters trimmed, with "," or "." as decimal mark.
ProgressReading ReadProgress(const QString& output);

// How an engine run ended.
struct EngineEnd {
    bool terminated = false;  // ended by the application: Stop, or a failure the engine reported
    bool crashed = false;     // ended by a signal (an exception on Windows), not by its own exit
    int code = 0;             // its exit code, or the signal's number when it crashed
};

// What the user is told, after "The engine could not process this picture:", about a run that
// ended without a picture: the failure the engine reported ("The engine's last message:" and its
// line saying "failed"); else that it stopped unexpectedly, with its signal or exit code, and,
// when the system killed it (which is what running out of memory looks like), that a smaller
// tile size needs less memory. A percentage is never given as the engine's message. Empty when
// there is nothing to say. The texts pass through translate (they are marked for the tables).
QString EngineFailureDetails(const QString& output, const EngineEnd& end,
                             const std::function<QString(const QString&)>& translate);

// The engine reported that the graphics device it ran on failed (out of its memory, lost, no
// compute, a layer it cannot run), so the processor may still process the picture.
bool FailedOnGraphicsDevice(const QString& output);

// The card names in the engine's card list, in the order first printed: on each line the text
// after its first blank up to its first "]", trimmed; names that differ only in letter case are
// listed once. Lines without such a name give nothing.
QStringList CardNames(const QString& output);

// One device of the engine's list: its name as CardNames reads it, and the kind the engine
// gives after the name ("kind=processor", "kind=discrete", "kind=software" ...; empty when it
// gives none), from the first line that names it.
struct ListedDevice {
    QString name;
    QString kind;
    bool processor = false;  // the processor the engine runs on, not a graphics card
};
QList<ListedDevice> ListedDevices(const QString& output);

} // namespace engine
