/*
 * Keeps readings in a queue in order of time, oldest at the front. Adding a reading trims the
 * front, while the mean and the count filter what is left by the same bounds, both ends included,
 * so they agree for the same moment.
 */
#include "alpaca/TemperatureAverage.h"

#include <algorithm>
#include <cmath>

TemperatureAverage::TemperatureAverage(double seconds) { setWindow(seconds); }

void TemperatureAverage::add(TimePoint at, double celsius) {
    if (!std::isfinite(celsius)) return;
    // This order lets the trimming stop at the first reading still within the window.
    if (!readings.empty()) at = std::max(at, readings.back().at);
    readings.push_back({at, celsius});
    // Only what a later mean can still use is kept.
    if (windowSeconds <= 0) {
        readings.erase(readings.begin(), readings.end() - 1);
        return;
    }
    while (readings.front().at < at - span()) readings.pop_front();
}

std::optional<double> TemperatureAverage::at(TimePoint now) const {
    if (windowSeconds <= 0) {
        if (readings.empty()) return std::nullopt;
        return readings.back().celsius;
    }
    double sum = 0;
    int count = 0;
    for (const Reading& r : readings) {
        // Trimming went by the newest reading, not by `now`. With a 60 s window and readings at 50
        // s and 100 s, both are kept, but a mean at 115 s leaves out the first.
        if (r.at < now - span() || r.at > now) continue;
        sum += r.celsius;
        ++count;
    }
    if (count == 0) return std::nullopt;
    return sum / count;
}

int TemperatureAverage::readingsAt(TimePoint now) const {
    if (windowSeconds <= 0) return readings.empty() ? 0 : 1;
    return static_cast<int>(std::count_if(readings.begin(), readings.end(), [&](const Reading& r) {
        return r.at >= now - span() && r.at <= now;
    }));
}

void TemperatureAverage::setWindow(double seconds) {
    // No number is no window, rather than a comparison that is never true.
    windowSeconds = std::isnan(seconds) ? 0 : std::min(seconds, LongestWindowSeconds);
}

TemperatureAverage::TimePoint::duration TemperatureAverage::span() const {
    return std::chrono::duration_cast<TimePoint::duration>(
        std::chrono::duration<double>(windowSeconds));
}
