#pragma once
// What the application reads in the engine's output: failure, the last percentage printed, and
// the names of the graphics cards it lists.

#include <QString>
#include <QStringList>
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

// Rounds to the nearest whole number, halves to the even neighbour (12.5 -> 12, 13.5 -> 14).
// Values beyond the int range are brought to its ends.
int RoundHalfEven(double value);

// The card names in the engine's card list, in the order first printed: on each line the text
// after its first blank up to its first "]", trimmed; names that differ only in letter case are
// listed once. Lines without such a name give nothing.
QStringList CardNames(const QString& output);

} // namespace engine
