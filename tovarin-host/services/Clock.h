#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

// Time as tovarin-host sees it: every part of the program that waits or
// reads the time asks a Clock, so that tests can swap in one they move by
// hand and no unit test waits through a real time-out. The serial port's own
// waits on the line are the system's and stay with it.
class Clock {
public:
    using TimePoint = std::chrono::steady_clock::time_point;
    using Duration = std::chrono::steady_clock::duration;

    virtual ~Clock() = default;
    virtual TimePoint now() = 0;
    // Returns at once for a time already past.
    virtual void sleepUntil(TimePoint t) = 0;
    // Waits, with `held` locked, until `t` or until `woken` (asked with
    // `held` locked) says so after `signal` is notified.
    virtual void waitUntil(std::unique_lock<std::mutex>& held, std::condition_variable& signal,
                           TimePoint t, const std::function<bool()>& woken) {
        signal.wait_until(held, t, woken);
    }

    void sleepFor(Duration d) { sleepUntil(now() + d); }
    double secondsSince(TimePoint t) { return std::chrono::duration<double>(now() - t).count(); }
    static Duration seconds(double s) {
        return std::chrono::duration_cast<Duration>(std::chrono::duration<double>(s));
    }

    // The machine's steady clock, for everything that is given no other.
    static Clock& steady();
};
