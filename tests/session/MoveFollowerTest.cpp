#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "LinkedDriverTest.h"
#include "session/MoveFollower.h"

namespace {

using Ending = MoveFollower::Ending;
using Op = FakeSerialPort::Op;

const char* name(Ending e) {
    switch (e) {
        case Ending::UnderWay:
            return "under way";
        case Ending::Arrived:
            return "arrived";
        case Ending::Missed:
            return "missed";
        case Ending::Overshot:
            return "overshot";
        case Ending::Failed:
            return "failed";
        case Ending::Stalled:
            return "stalled";
        case Ending::WrongWay:
            return "wrong way";
        case Ending::GaveUp:
            return "gave up";
        case Ending::Stopped:
            return "stopped";
    }
    return "?";
}

// The focuser's side of each poll is a line of reports sent just before it.
class MoveFollowerTest : public LinkedDriverTest {
protected:
    // What the focuser sends before each poll; the last line repeats. Once it
    // has said "DONE" it answers a query with where it stopped.
    MoveFollower::Callbacks script(std::vector<std::string> lines, double secondsPerPoll = 1.0) {
        MoveFollower::Callbacks c;
        c.polling = [this, lines, secondsPerPoll] {
            clock.advance(secondsPerPoll);
            const std::size_t i = std::min(pollTimes.size(), lines.size() - 1);
            serial->send(lines[i]);
            const std::size_t done = lines[i].find("DONE#");
            if (done != std::string::npos) serial->answer("?P#", lines[i].substr(0, done));
            pollTimes.push_back(clock.seconds());
        };
        c.progress = [this](const MoveFollower::Move& m) { seen.push_back(m.to); };
        return c;
    }
    MoveFollower follower(MoveFollower::Callbacks c,
                          MoveFollower::Rules rules = MoveFollower::Rules{},
                          MoveFollower::Pace pace = MoveFollower::Pace{}) {
        return MoveFollower(*driver, temperature.get(), rules, pace, std::move(c), clock);
    }

    std::vector<double> pollTimes;
    std::vector<int> seen;
};

struct EndingCase {
    const char* name;
    int steps;
    std::vector<std::string> focuser;
    Ending want;
    int wantTo;
    int wantPolls;
    int tolerance = 0;
};

void PrintTo(const EndingCase& c, std::ostream* os) { *os << c.name; }

class MoveFollowerEndingTest : public MoveFollowerTest,
                               public ::testing::WithParamInterface<EndingCase> {};

// A poll a second, the stall time five: each way a move ends, with the
// figures it ends on, and never a halt sent by the follower.
TEST_P(MoveFollowerEndingTest, EndsAsTheFocuserBehaves) {
    const EndingCase& c = GetParam();
    MoveFollower::Rules rules;
    rules.tolerance = c.tolerance;
    MoveFollower f = follower(script(c.focuser), rules);
    const MoveFollower::Move& m = f.follow(1000, c.steps);
    EXPECT_EQ(m.ending, c.want) << name(m.ending);
    EXPECT_EQ(m.target, 1000 + c.steps);
    EXPECT_EQ(m.from, 1000);
    EXPECT_EQ(m.to, c.wantTo);
    EXPECT_EQ(m.polls, c.wantPolls);
    EXPECT_DOUBLE_EQ(m.seconds, c.wantPolls * 1.0);
    EXPECT_TRUE(m.reportedUnderWay);
    EXPECT_EQ(serial->count("write CH#"), 0) << serial->written();
    EXPECT_FALSE(f.poll()) << "an ended follow polls no more";
}

INSTANTIATE_TEST_SUITE_P(
    Endings, MoveFollowerEndingTest,
    ::testing::Values(
        EndingCase{"Arrived", 250, {"P1100#", "P1250#DONE#"}, Ending::Arrived, 1250, 2},
        EndingCase{"ArrivedInward", -250, {"P900#", "P750#DONE#"}, Ending::Arrived, 750, 2},
        // The last progress at 2 s: more than 5 s without any at 8 s.
        EndingCase{"Stalled", 250, {"P1100#", "P1200#"}, Ending::Stalled, 1200, 8},
        EndingCase{"WrongWayOutward", 250, {"P1100#", "P997#"}, Ending::WrongWay, 997, 2},
        EndingCase{"WrongWayInward", -250, {"P1003#"}, Ending::WrongWay, 1003, 1},
        // Two steps back is a report's jitter, not the wrong way.
        EndingCase{
            "JitterIsNotTheWrongWay", 250, {"P998#", "P1250#DONE#"}, Ending::Arrived, 1250, 2},
        // A focuser that went the wrong way and then said it was done still went the wrong way.
        EndingCase{"WrongWayThenDone", 250, {"P900#DONE#"}, Ending::WrongWay, 900, 1},
        // Past the target beyond the tolerance ends the follow at that poll,
        // whatever the focuser says after it.
        EndingCase{"OvershotOutward", 250, {"P1100#", "P1251#"}, Ending::Overshot, 1251, 2},
        EndingCase{"OvershotInward", -250, {"P749#"}, Ending::Overshot, 749, 1},
        EndingCase{"OvershotThenDone", 250, {"P1300#DONE#"}, Ending::Overshot, 1300, 1},
        EndingCase{
            "PastWithinTheTolerance", 250, {"P1254#", "P1250#DONE#"}, Ending::Arrived, 1250, 2, 5},
        EndingCase{"PastBeyondTheTolerance", 250, {"P1256#"}, Ending::Overshot, 1256, 1, 5},
        // "DONE" where the focuser never moved (a jammed motor) is no arrival.
        EndingCase{"DoneWithoutMoving", 250, {"P1000#DONE#"}, Ending::Missed, 1000, 1},
        EndingCase{"DoneShortOfTheTarget", 250, {"P1200#DONE#"}, Ending::Missed, 1200, 1},
        EndingCase{"DoneWithinTheTolerance", -250, {"P753#DONE#"}, Ending::Arrived, 753, 1, 3},
        // Progress either way keeps a long move from counting as stalled.
        EndingCase{
            "OutwardLongerThanTheStallTime",
            800,
            {"P1100#", "P1200#", "P1300#", "P1400#", "P1500#", "P1600#", "P1700#", "P1800#DONE#"},
            Ending::Arrived,
            1800,
            8},
        EndingCase{"InwardLongerThanTheStallTime",
                   -800,
                   {"P900#", "P800#", "P700#", "P600#", "P500#", "P400#", "P300#", "P200#DONE#"},
                   Ending::Arrived,
                   200,
                   8},
        // The tolerance on either side of the target, and exactly at its edge.
        EndingCase{"ShortWithinTheToleranceInward",
                   -250,
                   {"P753#", "P750#DONE#"},
                   Ending::Arrived,
                   750,
                   2,
                   5},
        EndingCase{"ArrivedInwardWithATolerance", -250, {"P750#DONE#"}, Ending::Arrived, 750, 1, 5},
        EndingCase{"PastByTheToleranceOutward",
                   250,
                   {"P1255#", "P1250#DONE#"},
                   Ending::Arrived,
                   1250,
                   2,
                   5},
        EndingCase{
            "PastByTheToleranceInward", -250, {"P745#", "P750#DONE#"}, Ending::Arrived, 750, 2, 5},
        EndingCase{"PastBeyondTheToleranceInward", -250, {"P744#"}, Ending::Overshot, 744, 1, 5},
        EndingCase{"JitterIsNotTheWrongWayInward",
                   -250,
                   {"P1002#", "P750#DONE#"},
                   Ending::Arrived,
                   750,
                   2}),
    [](const ::testing::TestParamInfo<EndingCase>& info) { return info.param.name; });

// A move of no steps is no move: nothing goes on the wire and it has arrived
// where it stands, so no direction is ever judged for it.
TEST_F(MoveFollowerTest, AZeroStepMoveSendsNothingAndHasArrived) {
    MoveFollower f = follower(script({"P1003#", "P997#DONE#"}));
    EXPECT_TRUE(f.start(1000, 0));
    EXPECT_TRUE(f.ended());
    EXPECT_FALSE(f.poll());
    const MoveFollower::Move& m = f.run();
    EXPECT_EQ(m.ending, Ending::Arrived) << name(m.ending);
    EXPECT_EQ(m.to, 1000);
    EXPECT_EQ(m.target, 1000);
    EXPECT_EQ(m.polls, 0);
    EXPECT_FALSE(m.reportedUnderWay);
    EXPECT_EQ(serial->written(), "");
    EXPECT_TRUE(pollTimes.empty());
}

// A forced move beyond a limit is meant to end at it.
TEST_F(MoveFollowerTest, ATargetBeyondALimitEndsAtTheLimit) {
    MoveFollower::Rules rules;
    rules.maximum = 1100;
    MoveFollower f = follower(script({"P1050#", "P1100#DONE#"}), rules);
    const MoveFollower::Move& m = f.follow(1000, 250);
    EXPECT_EQ(m.target, 1100);
    EXPECT_EQ(m.ending, Ending::Arrived) << name(m.ending);
}

TEST_F(MoveFollowerTest, ReportsEveryPollAndNothingMore) {
    MoveFollower f = follower(script({"P1100#", "P1200#", "P1250#DONE#"}));
    f.follow(1000, 250);
    EXPECT_EQ(seen, (std::vector<int>{1100, 1200, 1250}));
    EXPECT_EQ(temperature->reads, 0) << "a back-to-back pace reads no temperature";
}

TEST_F(MoveFollowerTest, RefusedMoveFailsWithItsCodeAndNoPoll) {
    MoveFollower f = follower(script({"P1100#"}));
    EXPECT_FALSE(f.start(1000, 1000000));
    EXPECT_EQ(f.move().ending, Ending::Failed);
    EXPECT_NE(f.move().code, 0);
    EXPECT_EQ(f.move().to, 1000);
    EXPECT_FALSE(f.poll());
    EXPECT_TRUE(pollTimes.empty());
}

TEST_F(MoveFollowerTest, FailedPollEndsWithItsCodeAndTheLastPosition) {
    MoveFollower::Callbacks c = script({"P1100#", ""});
    auto send = c.polling;
    c.polling = [&, send] {
        send();
        if (pollTimes.size() == 2) serial->fail(Op::Read, 17, 3);
    };
    MoveFollower f = follower(c);
    const MoveFollower::Move& m = f.follow(1000, 250);
    EXPECT_EQ(m.ending, Ending::Failed) << name(m.ending);
    EXPECT_EQ(m.code, 17);
    EXPECT_EQ(m.to, 1100);
}

// A stop asked while a poll is under way, whose halt makes the driver call
// the move complete at once: stopped, not arrived, whatever the position.
TEST_F(MoveFollowerTest, AStopDuringAPollIsNoArrival) {
    bool stop = false;
    MoveFollower::Callbacks c = script({"P1100#", "P1250#DONE#"});
    auto send = c.polling;
    c.polling = [&, send] {
        send();
        stop = pollTimes.size() == 2;
    };
    c.stopRequested = [&] { return stop; };
    MoveFollower f = follower(c);
    const MoveFollower::Move& m = f.follow(1000, 250);
    EXPECT_EQ(m.ending, Ending::Stopped) << name(m.ending);
    EXPECT_EQ(m.to, 1250);
}

// A stop asked between polls, or one that cuts a poll's wait on the line
// short, ends the follow as stopped: never as a failure, and never with a halt.
TEST_F(MoveFollowerTest, StopEndsTheFollowWithoutAHalt) {
    for (bool duringThePoll : {false, true}) {
        SCOPED_TRACE(duringThePoll ? "stop during the poll" : "stop between polls");
        bool stop = false;
        MoveFollower::Callbacks c = script({"P1100#", "P1200#"});
        auto send = c.polling;
        c.polling = [&, send] {
            send();
            if (pollTimes.size() == 2 && duringThePoll) {
                stop = true;
                serial->fail(Op::Read, 17, 3);
            }
        };
        auto report = c.progress;
        c.progress = [&, report](const MoveFollower::Move& m) {
            report(m);
            if (!duringThePoll && m.polls == 1) stop = true;
        };
        c.stopRequested = [&] { return stop; };
        pollTimes.clear();
        MoveFollower f = follower(c);
        const MoveFollower::Move& m = f.follow(1000, 250);
        EXPECT_EQ(m.ending, Ending::Stopped) << name(m.ending);
        EXPECT_EQ(m.code, 0);
        EXPECT_EQ(m.to, 1100);
        EXPECT_EQ(serial->count("write CH#"), 0);
        driver->abortMove();
        serial->forget();
    }
}

TEST_F(MoveFollowerTest, GivesUpOnAMoveThatGoesOnTooLong) {
    MoveFollower::Pace pace;
    pace.giveUpSeconds = 3.5;
    std::vector<std::string> steady;
    for (int p = 1010; p < 1250; p += 10) steady.push_back("P" + std::to_string(p) + "#");
    MoveFollower f = follower(script(steady), {}, pace);
    const MoveFollower::Move& m = f.follow(1000, 250);
    EXPECT_EQ(m.ending, Ending::GaveUp) << name(m.ending);
    EXPECT_EQ(m.polls, 4);
    EXPECT_EQ(m.to, 1040);
}

// A GUI host's pace: polls on a fixed beat from the start, whatever a poll
// costs, each after a temperature read.
TEST_F(MoveFollowerTest, PacedPollsKeepTheirBeatAndReadTheTemperatureFirst) {
    MoveFollower::Pace pace;
    pace.pollIntervalMs = 500;
    pace.temperatureFirst = true;
    MoveFollower f = follower(script({"P1100#", "P1200#", "P1250#DONE#"}, 0.1), {}, pace);
    ASSERT_TRUE(f.start(1000, 250));
    EXPECT_DOUBLE_EQ(std::chrono::duration<double>(f.nextPollDue().time_since_epoch()).count(),
                     0.0);
    f.run();
    EXPECT_EQ(f.move().ending, Ending::Arrived);
    ASSERT_EQ(pollTimes.size(), 3u);
    for (std::size_t i = 0; i < pollTimes.size(); ++i) {
        // Each poll's own 0.1 s does not push the next one later.
        EXPECT_NEAR(pollTimes[i], 0.5 * static_cast<double>(i + 1) + 0.1, 1e-9) << "poll " << i;
    }
    EXPECT_EQ(temperature->reads, 3);
    EXPECT_EQ(f.move().temperatureCode, 0);
}

// The owner of a device polls when the follow is due and does other work meanwhile.
TEST_F(MoveFollowerTest, PollsOneAtATimeForAThreadThatOwnsTheDevice) {
    MoveFollower f = follower(script({"P1100#", "P1250#DONE#"}, 0));
    ASSERT_TRUE(f.start(1000, 250));
    EXPECT_TRUE(f.poll());
    EXPECT_FALSE(f.ended());
    EXPECT_EQ(f.move().to, 1100);
    EXPECT_FALSE(f.poll());
    EXPECT_TRUE(f.ended());
    EXPECT_EQ(f.move().ending, Ending::Arrived);
    // The next move starts afresh.
    ASSERT_TRUE(f.start(1250, -250));
    EXPECT_EQ(f.move().ending, Ending::UnderWay);
    EXPECT_EQ(f.move().from, 1250);
    EXPECT_EQ(f.move().polls, 0);
}

}  // namespace
