/*
 * Turns progress readings into a remaining time by drawing a straight line from the first reading
 * above 0 to the latest one. Each later reading moves only the far end of that line, and
 * SecondsLeft works out the rate on demand.
 */
#include "TimeLeft.h"

#include <algorithm>
#include <cmath>

namespace engine {

void TimeLeft::Reading(double percent, long long elapsedMs)
{
    percent = std::clamp(percent, 0.0, 100.0);
    if (!started_) {
        if (percent <= 0)
            return;
        started_ = true;
        firstPercent_ = lastPercent_ = percent;
        firstMs_ = lastMs_ = elapsedMs;
        return;
    }
    // A percentage lower than the last (a second pass of the engine) starts the pace anew.
    if (percent < lastPercent_) {
        started_ = false;
        // Recurses once at most, since started_ is now false; a reading of 0 leaves the pace unset
        // until one above 0 comes.
        Reading(percent, elapsedMs);
        return;
    }
    lastPercent_ = percent;
    lastMs_ = elapsedMs;
}

std::optional<long long> TimeLeft::SecondsLeft() const
{
    const double done = lastPercent_ - firstPercent_;
    const long long spent = lastMs_ - firstMs_;
    if (!started_ || done <= 0 || spent < kSettleMs)
        return std::nullopt;
    // 10% at 5000 ms and 30% at 9000 ms give 4000 x 70 / 20 = 14000 ms, so 14 seconds.
    const double leftMs = double(spent) * (100.0 - lastPercent_) / done;
    return static_cast<long long>(std::ceil(leftMs / 1000.0));
}

QString ClockText(long long seconds)
{
    seconds = std::max(0LL, seconds);
    const long long hours = seconds / 3600, minutes = seconds / 60 % 60, rest = seconds % 60;
    if (hours > 0)
        return QStringLiteral("%1:%2:%3").arg(hours).arg(minutes, 2, 10, QLatin1Char('0')).arg(rest, 2, 10, QLatin1Char('0'));
    return QStringLiteral("%1:%2").arg(minutes).arg(rest, 2, 10, QLatin1Char('0'));
}

} // namespace engine
