#pragma once
// The time an engine run has left, told from the pace its percentages have kept so far.

#include <QString>
#include <optional>

namespace engine {

class TimeLeft {
public:
    // Progress needs this long after the first tiles before its pace is taken as the run's.
    static constexpr long long kSettleMs = 2000;

    // The engine printed `percent` at `elapsedMs` since it was started.
    void Reading(double percent, long long elapsedMs);

    // Seconds left, rounded up; nothing until the first tiles have run (a percentage above 0) and
    // progress has been made over kSettleMs since: loading the model and reading the picture
    // come before the first percentage and are not taken for the pace of the tiles.
    std::optional<long long> SecondsLeft() const;

private:
    bool started_ = false;
    double firstPercent_ = 0;
    long long firstMs_ = 0;
    double lastPercent_ = 0;
    long long lastMs_ = 0;
};

// Seconds as a clock reads them: "m:ss" under an hour, "h:mm:ss" from an hour on.
QString ClockText(long long seconds);

} // namespace engine
