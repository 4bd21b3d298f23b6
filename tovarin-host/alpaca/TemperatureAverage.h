#pragma once

#include <chrono>
#include <deque>
#include <optional>

// The focuser's temperature averaged over a window of the last few minutes:
// a sensor jumps by a reading or more from one poll to the next, and what
// follows the temperature (compensation, the focus points kept) must follow
// the air, not the jumps. The mean of the readings taken within the window,
// each alike, as the owner takes them at an even pace. A plain value for one
// thread; time is whatever clock the owner runs on.
class TemperatureAverage {
public:
    using TimePoint = std::chrono::steady_clock::time_point;
    // A day: longer than any night, and short enough for any clock's count.
    static constexpr double LongestWindowSeconds = 24 * 3600;

    // `windowSeconds` 0 or less: no averaging, the latest reading as it is,
    // however old; a longer window than the longest is the longest.
    explicit TemperatureAverage(double windowSeconds);

    // A reading taken at `at`; readings come in order of time (one given an
    // earlier time counts as taken with the last), and one that is no number
    // (no sensor, a reading lost) is left out.
    void add(TimePoint at, double celsius);
    // The mean of the readings taken from `windowSeconds` before `now` up to
    // `now`. None before the first reading, and none once the latest is older
    // than the window (a sensor gone quiet): nothing acts on an old temperature.
    std::optional<double> at(TimePoint now) const;
    // How many readings the mean at `now` is made of.
    int readingsAt(TimePoint now) const;

    // A wider window fills with the readings that come from now on.
    void setWindow(double windowSeconds);
    double window() const { return windowSeconds; }
    void clear() { readings.clear(); }

private:
    struct Reading {
        TimePoint at;
        double celsius;
    };
    TimePoint::duration span() const;

    double windowSeconds = 0;
    std::deque<Reading> readings;
};
