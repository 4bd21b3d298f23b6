/*
 * Supplies the real clock from the standard library's steady time, as one shared object made on
 * first use.
 */
#include "services/Clock.h"

#include <thread>

namespace {

class SteadyClock : public Clock {
public:
    TimePoint now() override { return std::chrono::steady_clock::now(); }
    void sleepUntil(TimePoint t) override { std::this_thread::sleep_until(t); }
};

}  // namespace

Clock& Clock::steady() {
    static SteadyClock clock;
    return clock;
}
