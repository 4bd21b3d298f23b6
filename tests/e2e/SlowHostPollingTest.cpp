/*
 * Follows one move at a host's slow pace and holds each answer against the simulated focuser's own
 * position. MoveFollower runs the loop: the polling callback samples the focuser ahead of a poll,
 * and the progress callback checks the answer against that sample. The two share arrivedBefore and
 * before, so the checks hold only if they run in that order.
 */
#include <gtest/gtest.h>

#include "FocuserDriverInterface.h"
#include "FocuserTemperatureInterface.h"
#include "PtySessionTest.h"
#include "session/MoveFollower.h"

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
    int from = 0;
    ASSERT_EQ(session->motion().position(from), 0);

    // What the focuser travels between two of its reports.
    const int reportStep = static_cast<int>(o.stepsPerSecond * o.reportIntervalMs / 1000) + 1;
    MoveFollower::Pace hostPace;
    hostPace.pollIntervalMs = pace.pollIntervalMs;
    hostPace.temperatureFirst = pace.readsTemperatureFirst;
    // Thirty polls' worth: 15 s at 500 ms, well over the 4 s that 2000 steps take at 500 steps a
    // second.
    hostPace.giveUpSeconds = 30 * pace.pollIntervalMs / 1000.0;
    bool arrivedBefore = false;
    int before = 0;
    MoveFollower::Callbacks callbacks;
    callbacks.polling = [&] {
        // Moving is read before position. If the focuser arrives between the two, arrivedBefore
        // stays false and the strict check waits for the next poll.
        arrivedBefore = !focuser->isMoving();
        before = focuser->position();
    };
    callbacks.progress = [&](const MoveFollower::Move& m) {
        // The answer may lag the sample by one report, 500 * 20 / 1000 + 1 = 11 steps. It can't be
        // ahead of the focuser's position now, since the move only goes outward.
        EXPECT_GE(m.to, before - reportStep) << "poll " << m.polls;
        EXPECT_LE(m.to, focuser->position()) << "poll " << m.polls;
        if (arrivedBefore) {
            EXPECT_EQ(m.ending, MoveFollower::Ending::Arrived)
                << "the focuser had arrived before poll " << m.polls;
            EXPECT_EQ(m.to, 3000);
        }
    };
    MoveFollower follower(session->motion(), &session->temperature(), MoveFollower::Rules{},
                          hostPace, callbacks);
    const MoveFollower::Move& m = follower.follow(from, 2000);
    EXPECT_EQ(m.ending, MoveFollower::Ending::Arrived);
    EXPECT_EQ(m.temperatureCode, 0);
    // A 4000 ms move polled every 500 ms takes 8 polls, with 2 to spare.
    EXPECT_LE(m.polls, 4000 / pace.pollIntervalMs + 2);
}

INSTANTIATE_TEST_SUITE_P(HostPaces, SlowHostPollingTest,
                         ::testing::Values(HostPace{"PositionOnly", 500, false},
                                           HostPace{"TemperatureBeforeEachPoll", 500, true}),
                         [](const ::testing::TestParamInfo<HostPace>& info) {
                             // GoogleTest accepts only letters, digits and underscores here, so a
                             // pace's name can have no spaces or dashes.
                             return info.param.name;
                         });

}  // namespace
