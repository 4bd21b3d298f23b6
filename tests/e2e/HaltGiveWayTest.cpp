#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "FocuserDriverInterface.h"
#include "FocuserTemperatureInterface.h"
#include "PtySessionTest.h"

namespace {

using HaltGiveWayTest = PtySessionTest;

// A host as TheSkyX is: one thread polls the position as fast as it can, and
// the user clicks Abort again and again from another. The poller must never
// see an error (a real host shows every non-zero status to the user), and each
// halt must reach the wire while the read under way ends at the next report
// byte, well before its time-out.
TEST_F(HaltGiveWayTest, PollerNeverFailsAndEveryHaltGoesOutAtOnce) {
    constexpr int Halts = 300;
    // A report comes every 20 ms; a halt that waited out a read's time-out
    // would take a second or two. The room between is for a loaded machine.
    constexpr auto HaltBound = std::chrono::milliseconds(200);
    startFocuser();  // a report every 20 ms while moving
    startSession();
    ASSERT_EQ(session->link().openLink(), 0) << session->serialFailure();
    FocuserGotoInterface2& motion = session->motion();
    FocuserTemperatureInterface& temperature = session->temperature();

    std::atomic<bool> done{false};
    std::atomic<long> polls{0};
    std::map<int, long> positionFailures;
    std::map<int, long> temperatureFailures;
    std::thread poller([&] {
        while (!done) {
            int position = 0;
            if (int rc = motion.position(position)) ++positionFailures[rc];
            if (++polls % 16 == 0) {
                double t = 0;
                if (int rc = temperature.getTemperature(t)) ++temperatureFailures[rc];
            }
        }
    });

    Clock::duration slowest{};
    int moveFailures = 0;
    int haltFailures = 0;
    for (int i = 0; i < Halts; ++i) {
        if (motion.startMove(i % 2 == 0 ? 200 : -200) != 0) ++moveFailures;
        // Anywhere from before the first report to a few reports in.
        ::usleep(static_cast<useconds_t>(1000 + (i * 7919) % 40000));
        const auto start = Clock::now();
        if (motion.abortMove() != 0) ++haltFailures;
        slowest = std::max(slowest, Clock::now() - start);
    }
    done = true;
    poller.join();

    EXPECT_TRUE(positionFailures.empty())
        << positionFailures.size() << " kinds of failure, the first "
        << positionFailures.begin()->first << " x" << positionFailures.begin()->second;
    EXPECT_TRUE(temperatureFailures.empty()) << temperatureFailures.begin()->first;
    EXPECT_EQ(moveFailures, 0);
    EXPECT_EQ(haltFailures, 0);
    EXPECT_LE(slowest, HaltBound)
        << std::chrono::duration_cast<std::chrono::milliseconds>(slowest).count() << " ms";
    // The last halt has left the port; give the focuser a moment to take it in.
    long halts = 0;
    for (const auto until = Clock::now() + std::chrono::seconds(1);
         halts < Halts && Clock::now() < until; ::usleep(1000)) {
        const auto heard = focuser->commands();
        halts = std::count(heard.begin(), heard.end(), "CH#");
    }
    EXPECT_EQ(halts, Halts);
    EXPECT_TRUE(focuser->malformed().empty()) << focuser->malformed().front();
    EXPECT_GT(polls.load(), Halts);
    RecordProperty("positionPolls", static_cast<int>(polls.load()));
    RecordProperty(
        "slowestHaltMicros",
        static_cast<int>(std::chrono::duration_cast<std::chrono::microseconds>(slowest).count()));
}

}  // namespace
