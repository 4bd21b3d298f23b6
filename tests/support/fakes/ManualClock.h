#pragma once

#include <chrono>

#include "services/Clock.h"

// Time that moves only when a test or a wait moves it: a wait moves it to
// the moment waited for. For one thread at a time.
class ManualClock : public Clock {
public:
    TimePoint now() override { return t; }
    void sleepUntil(TimePoint until) override {
        if (until > t) t = until;
    }
    void advance(double seconds) { t += Clock::seconds(seconds); }
    double seconds() const { return std::chrono::duration<double>(t.time_since_epoch()).count(); }

private:
    TimePoint t{};
};
