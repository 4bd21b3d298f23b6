#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "FocuserDriverInterface.h"
#include "FocuserTemperatureInterface.h"
#include "PtySessionTest.h"

namespace {

struct HostPace {
    const char* name;
    int pollIntervalMs;
    bool readsTemperatureFirst;
};

void PrintTo(const HostPace& p, std::ostream* os) { *os << p.name; }

class SlowHostPollingTest : public PtySessionTest,
                            public ::testing::WithParamInterface<HostPace> {};

// A host's GUI polls every few hundred milliseconds while the focuser reports
// every 20: each answer must be as fresh as the newest report, and the move
// must be complete at the first poll after the focuser has said "DONE".
TEST_P(SlowHostPollingTest, AnswersAreFreshAndTheEndIsSeenAtOnce) {
    const HostPace pace = GetParam();
    SimulatedFocuser::Options o = fast();
    o.position = 1000;
    o.stepsPerSecond = 500;
    o.reportIntervalMs = 20;
    startFocuser(o);
    startSession();
    ASSERT_EQ(session->link().openLink(), 0);
    ASSERT_EQ(session->motion().startMove(2000), 0);

    // What the focuser travels between two of its reports.
    const int reportStep = static_cast<int>(o.stepsPerSecond * o.reportIntervalMs / 1000) + 1;
    auto tick = Clock::now();
    bool complete = false;
    int polls = 0;
    while (!complete && polls < 30) {
        tick += std::chrono::milliseconds(pace.pollIntervalMs);
        std::this_thread::sleep_until(tick);
        ++polls;
        const bool arrivedBefore = !focuser->isMoving();
        const int before = focuser->position();
        if (pace.readsTemperatureFirst) {
            double t = 0;
            EXPECT_EQ(session->temperature().getTemperature(t), 0);
        }
        int position = 0;
        ASSERT_EQ(session->motion().position(position), 0);
        session->motion().isMoveComplete(complete);
        EXPECT_GE(position, before - reportStep) << "poll " << polls;
        EXPECT_LE(position, focuser->position()) << "poll " << polls;
        if (arrivedBefore) {
            EXPECT_TRUE(complete) << "the focuser had arrived before poll " << polls;
            EXPECT_EQ(position, 3000);
        }
    }
    EXPECT_TRUE(complete);
    EXPECT_LE(polls, 4000 / pace.pollIntervalMs + 2);
}

INSTANTIATE_TEST_SUITE_P(HostPaces, SlowHostPollingTest,
                         ::testing::Values(HostPace{"PositionOnly", 500, false},
                                           HostPace{"TemperatureBeforeEachPoll", 500, true}),
                         [](const ::testing::TestParamInfo<HostPace>& info) {
                             return info.param.name;
                         });

}  // namespace
