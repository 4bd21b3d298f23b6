/*
 * Drives SimulatedFocuser directly, with no terminal and no real time: the tests pass the time in
 * milliseconds to receive() and advance(), then compare the bytes from takeOutput() and the
 * positions exactly. Most tests build their options with at(), whose default speed of one step per
 * millisecond lets times be read as steps. Two parameterised suites run tables of cases, one for
 * the faults that FaultCatalogue finds by name, one for the play between motor and draw tube. The
 * rest cover framing, moves, halts, temperature and the list of ended moves.
 */
#include <cstdint>
#include <cstdio>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "simulator/FaultCatalogue.h"
#include "simulator/SimulatedFocuser.h"

namespace {

// With the defaults a move covers 100 steps between reports, so a move from 1000 reports 1100,
// 1200 and so on.
SimulatedFocuser::Options at(int position, double speed = 1000, int reportMs = 100) {
    SimulatedFocuser::Options o;
    o.position = position;
    o.maximum = 60000;
    o.stepsPerSecond = speed;
    o.reportIntervalMs = reportMs;
    return o;
}

TEST(SimulatedFocuserTest, AnswersQueriesInTheFocusersFraming) {
    const struct {
        const char* command;
        // T25 is the reading of untouched options, since at() sets no temperature.
        const char* answer;
    } cases[] = {{"??#", "OK#"}, {"?P#", "P1234#"}, {"?V#", "V60000#"}, {"?T#", "T25#"}};
    for (const auto& c : cases) {
        SimulatedFocuser f(at(1234));
        f.receive(c.command, 0);
        EXPECT_EQ(f.takeOutput(), c.answer) << c.command;
    }
}

TEST(SimulatedFocuserTest, TemperatureIsHalfDegreesInSixteenBitTwosComplement) {
    const struct {
        double celsius;
        bool sensor;
        const char* answer;
    } cases[] = {{25.0, true, "T50#"},
                 {-0.5, true, "T65535#"},
                 {0, true, "T0#"},
                 {-20.0, true, "T65496#"},
                 {0, false, "TN/A#"}};
    for (const auto& c : cases) {
        SimulatedFocuser f(at(0));
        f.setTemperature(c.celsius, c.sensor);
        f.receive("?T#", 0);
        EXPECT_EQ(f.takeOutput(), c.answer) << c.celsius;
    }
}

TEST(SimulatedFocuserTest, MoveReportsItsWayThenSaysDone) {
    SimulatedFocuser f(at(1000, 1000, 100));
    f.receive("CO  250#", 0);
    EXPECT_TRUE(f.isMoving());
    f.advance(100);
    EXPECT_EQ(f.takeOutput(), "P1100#");
    // The motor covers its 250 steps by now, but the only report due since the last look was the
    // one at 200 ms. DONE waits for the next report time, at 300 ms.
    f.advance(250);
    EXPECT_EQ(f.takeOutput(), "P1200#");
    f.advance(300);
    EXPECT_EQ(f.takeOutput(), "DONE#");
    EXPECT_FALSE(f.isMoving());
    EXPECT_EQ(f.position(), 1250);
    f.advance(1000);
    EXPECT_EQ(f.takeOutput(), "");
}

TEST(SimulatedFocuserTest, InwardMoveStopsAtZero) {
    // At 10000 steps a second the 100 steps to zero take 10 ms. The other 400 asked for are
    // dropped, and the move counts as ended.
    SimulatedFocuser f(at(100, 10000, 50));
    f.receive("CI  500#", 0);
    f.advance(1000);
    EXPECT_EQ(f.position(), 0);
    EXPECT_FALSE(f.isMoving());
}

TEST(SimulatedFocuserTest, HaltStopsWhereItIsWithoutDone) {
    SimulatedFocuser f(at(1000, 1000, 100));
    f.receive("CO 1000#", 0);
    f.advance(100);
    f.takeOutput();
    // The halt falls between two reports, so the position must be worked out for 150 ms, giving
    // 1150 and not the 1100 last reported.
    f.receive("CH#", 150);
    EXPECT_FALSE(f.isMoving());
    EXPECT_EQ(f.position(), 1150);
    f.advance(5000);
    EXPECT_EQ(f.takeOutput(), "");
}

TEST(SimulatedFocuserTest, CommandsSplitAcrossReadsAreJoined) {
    SimulatedFocuser f(at(5));
    f.receive("?", 0);
    f.receive("P", 1);
    f.receive("#", 2);
    EXPECT_EQ(f.takeOutput(), "P5#");
    // The three pieces are logged as one command, with its terminator.
    EXPECT_EQ(f.commands(), (std::vector<std::string>{"?P#"}));
}

TEST(SimulatedFocuserTest, AnythingButADriverCommandIsMalformed) {
    // A move needs its number padded to five characters, so "CO100#" is refused, as are digits
    // with spaces between them. "?P?P#" must not pass as a query. The last has no terminator at
    // all, yet must be counted, and just once.
    for (const char* bad : {"?X#", "CO100#", "CO 1 0 0#", "?P?P#", "C?#", "0123456789"}) {
        SimulatedFocuser f(at(0));
        f.receive(bad, 0);
        EXPECT_TRUE(f.commands().empty()) << bad;
        EXPECT_EQ(f.malformed().size(), 1u) << bad;
        EXPECT_EQ(f.takeOutput(), "") << bad;
    }
}

TEST(SimulatedFocuserTest, Faults) {
    // Sends one command at 0 and returns everything the faulty focuser says within 2000 ms, long
    // enough for a 200-step move to finish.
    auto run = [](SimulatedFocuser::Faults faults, const std::string& command) {
        SimulatedFocuser::Options o = at(1000, 1000, 100);
        o.faults = faults;
        SimulatedFocuser f(o);
        f.receive(command, 0);
        f.advance(2000);
        return f.takeOutput();
    };
    SimulatedFocuser::Faults silent;
    silent.silent = true;
    EXPECT_EQ(run(silent, "??#"), "");
    SimulatedFocuser::Faults unterminated;
    unterminated.noTerminator = true;
    EXPECT_EQ(run(unterminated, "?P#"), "P1000");
    SimulatedFocuser::Faults wrongWay;
    wrongWay.wrongWay = true;
    // The motor goes from 1000 in to 800: P900 at 100 ms, then DONE alone at 200 ms, as arrival
    // takes the place of that report.
    EXPECT_EQ(run(wrongWay, "CO  200#"), "P900#DONE#");
    SimulatedFocuser::Faults handshake;
    handshake.handshakeReply = "ER";
    EXPECT_EQ(run(handshake, "??#"), "ER#");
    SimulatedFocuser::Faults dropping;
    dropping.dropEveryNthByte = 2;
    // Of the seven bytes in "V60000#" the second, fourth and sixth are lost, which leaves V, 0, 0
    // and the terminator.
    EXPECT_EQ(run(dropping, "?V#"), "V00#");
    SimulatedFocuser::Faults quietMove;
    quietMove.silentReports = true;
    // The fault hides DONE as well as the position reports.
    EXPECT_EQ(run(quietMove, "CO  200#"), "");
}

TEST(SimulatedFocuserTest, NeverDoneKeepsReportingAtTarget) {
    SimulatedFocuser::Options o = at(1000, 1000, 100);
    o.faults.neverDone = true;
    SimulatedFocuser f(o);
    f.receive("CO  100#", 0);
    f.advance(400);
    // The target is reached at 100 ms, and the reports due at 100, 200, 300 and 400 ms all repeat
    // it.
    EXPECT_EQ(f.takeOutput(), "P1100#P1100#P1100#P1100#");
    EXPECT_TRUE(f.isMoving());
}

TEST(SimulatedFocuserTest, HangUpFaultFiresAfterItsReports) {
    SimulatedFocuser::Options o = at(1000, 1000, 100);
    o.faults.hangUpAfterReports = 2;
    SimulatedFocuser f(o);
    f.receive("CO 1000#", 0);
    f.advance(100);
    EXPECT_FALSE(f.wantsHangUp());
    f.advance(200);
    EXPECT_TRUE(f.wantsHangUp());
    f.advance(500);
    // Nothing is sent after the second report, though the clock ran on to 500 ms.
    EXPECT_EQ(f.takeOutput(), "P1100#P1200#");
}

// The faults as a user asks for them by name, each doing what its help says.
struct NamedFault {
    const char* name;
    // What the driver sends, and when (ms); the focuser then runs to 2000 ms.
    std::vector<std::pair<std::int64_t, const char*>> sent;
    const char* reply;  // all it sends, after any junk
    bool junkAhead;
    int position;  // where it ends, still at
};

// GoogleTest finds this by argument-dependent lookup and prints the case by its name in failure
// messages.
void PrintTo(const NamedFault& f, std::ostream* os) { *os << f.name; }

class NamedFaultTest : public ::testing::TestWithParam<NamedFault> {};

TEST_P(NamedFaultTest, DoesWhatItsHelpSays) {
    const NamedFault& c = GetParam();
    const FaultCatalogue::Fault* fault = FaultCatalogue::find(c.name);
    ASSERT_NE(fault, nullptr);
    SimulatedFocuser::Options o = at(1000, 1000, 100);
    fault->apply(o.faults);
    SimulatedFocuser f(o);
    std::string output;
    // Output is taken after each command, so the replies are gathered in the order they were sent.
    for (const auto& [when, bytes] : c.sent) {
        f.receive(bytes, when);
        output += f.takeOutput();
    }
    f.advance(2000);
    output += f.takeOutput();
    const std::string reply = c.reply;
    // Must stop the test here: the lengths are unsigned, and the subtraction below would wrap
    // round if the output were shorter than the reply.
    ASSERT_GE(output.size(), reply.size()) << output;
    const std::string junk = output.substr(0, output.size() - reply.size());
    EXPECT_EQ(output.substr(junk.size()), reply);
    EXPECT_EQ(!junk.empty(), c.junkAhead) << junk;
    // Junk holding a terminator would read as a reply of its own.
    EXPECT_EQ(junk.find('#'), std::string::npos) << junk;
    EXPECT_EQ(f.position(), c.position);
    EXPECT_FALSE(f.isMoving());
}

// "ignore-halt" goes on past the halt at 50 ms to 1200. "stuck" says DONE without having moved.
// "overshoot" is asked for 20 steps, to 1020, and ends at 1200.
INSTANTIATE_TEST_SUITE_P(
    FromTheCatalogue, NamedFaultTest,
    ::testing::Values(
        // Once, ahead of the first reply only.
        NamedFault{"noise", {{0, "??#"}, {10, "?P#"}, {20, "??#"}}, "OK#P1000#OK#", true, 1000},
        NamedFault{"ignore-halt", {{0, "CO  200#"}, {50, "CH#"}}, "P1100#DONE#", false, 1200},
        NamedFault{"stuck", {{0, "CO  200#"}}, "DONE#", false, 1000},
        NamedFault{"overshoot", {{0, "CO   20#"}}, "P1100#DONE#", false, 1200}),
    [](const ::testing::TestParamInfo<NamedFault>& info) {
        std::string name;
        for (const char* c = info.param.name; *c != '\0'; ++c) {
            // GoogleTest does not allow a hyphen in a test name, so "ignore-halt" becomes
            // "ignorehalt".
            if (*c != '-') name += *c;
        }
        return name;
    });

// A move as the driver sends it, `steps` signed, positive outward.
std::string moveBy(int steps) {
    char text[16];
    // The number is padded with spaces to five characters, so -1080 gives "CI 1080#" and 80 gives
    // "CO   80#". The sign goes into the letter alone, and zero counts as outward.
    std::snprintf(text, sizeof text, "C%c%5d#", steps >= 0 ? 'O' : 'I',
                  steps >= 0 ? steps : -steps);
    return text;
}

// Sends the move at `now` and runs it to its end on the focuser's clock.
void runMove(SimulatedFocuser& f, int steps, std::int64_t& now) {
    f.receive(moveBy(steps), now);
    // The caller's clock is moved on, so that the next move starts later than this one ended. The
    // count stops a move that never ends after 100 simulated seconds.
    for (int i = 0; i < 10000 && f.isMoving(); ++i) f.advance(now += 10);
    // A failure here leaves only this helper; the calling test carries on.
    ASSERT_FALSE(f.isMoving()) << moveBy(steps);
}

// Where the motor and the draw tube stand after each of a run of moves.
struct PlayCase {
    const char* name;
    int backlash;
    int start;
    std::vector<int> steps;
    // One pair for each entry of steps.
    std::vector<std::pair<int, int>> ends;  // motor, tube
};

void PrintTo(const PlayCase& c, std::ostream* os) { *os << c.name; }

class GearPlayTest : public ::testing::TestWithParam<PlayCase> {};

// The tube starts level with the motor, with the play still to be taken up going outward. With 80
// of play, 1000 steps out from 30000 put the motor at 31000 and the tube at 30920. Coming back,
// the tube waits until the motor reaches 30920, then goes with it to 30000.
TEST_P(GearPlayTest, TheTubeLagsTheMotorAfterEachReversal) {
    const PlayCase& c = GetParam();
    SimulatedFocuser::Options o = at(c.start, 100000, 10);
    o.backlash = c.backlash;
    SimulatedFocuser f(o);
    std::int64_t now = 0;
    // The loop indexes ends by the position in steps, so unequal lengths must stop the test first.
    ASSERT_EQ(c.steps.size(), c.ends.size());
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
        runMove(f, c.steps[i], now);
        EXPECT_EQ(std::make_pair(f.position(), f.tubePosition()), c.ends[i]) << "move " << i;
        // The focuser reports the motor's count, never the tube's.
        f.takeOutput();
        // The move's own reports have just been taken, so the answer to this query stands alone.
        f.receive("?P#", now);
        EXPECT_EQ(f.takeOutput(), "P" + std::to_string(c.ends[i].first) + "#") << "move " << i;
    }
}

// Play is taken up across moves: 50 out, 50 back and 100 out from 30000 leave the tube unmoved
// twice, then at 30020. At the limits the motor is stopped first and the lag follows from there:
// 5000 out from 59000 ends at 60000 with the tube at 59920, and 30 back does not reach it.
INSTANTIATE_TEST_SUITE_P(
    Moves, GearPlayTest,
    ::testing::Values(
        PlayCase{"NoPlay",
                 0,
                 30000,
                 {1000, -1000, -1000},
                 {{31000, 31000}, {30000, 30000}, {29000, 29000}}},
        PlayCase{"OneTargetFromEitherSideIsThePlayApart",
                 80,
                 30000,
                 {1000, -1000, -1000, 1000},
                 {{31000, 30920}, {30000, 30000}, {29000, 29000}, {30000, 29920}}},
        // Every move ending outward, as a driver that takes up the play does.
        PlayCase{"AFinalApproachFromBelowEndsInOnePlace",
                 80,
                 30000,
                 {1000, -1080, 80, -1000, 920, 80},
                 {{31000, 30920},
                  {29920, 29920},
                  {30000, 29920},
                  {29000, 29000},
                  {29920, 29840},
                  {30000, 29920}}},
        PlayCase{"AReversalWithinThePlayLeavesTheTube",
                 80,
                 30000,
                 {50, -50, 100},
                 {{30050, 30000}, {30000, 30000}, {30100, 30020}}},
        PlayCase{"AtTheInnerLimitTheTubeStaysInTheTravel", 80, 40, {-500, 40}, {{0, 0}, {40, 0}}},
        PlayCase{"AtTheOuterLimit", 80, 59000, {5000, -30}, {{60000, 59920}, {59970, 59920}}}),
    [](const ::testing::TestParamInfo<PlayCase>& info) { return info.param.name; });

TEST(SimulatedFocuserTest, TellsWhereEachMoveEndedAndHow) {
    using Ending = SimulatedFocuser::Ending;
    const struct {
        const char* name;
        bool ignoreHalt;
        std::vector<std::pair<std::int64_t, const char*>> sent;
        bool unplugAt1000;
        // An inward move shows no lag, because the tube starts level with the motor: halted at
        // 850, both stand there.
        std::vector<std::tuple<int, int, Ending>> ends;  // motor, tube, how
    } cases[] = {
        {"arrives", false, {{0, "CO  200#"}}, false, {{1200, 1120, Ending::Done}}},
        {"halted", false, {{0, "CO  500#"}, {150, "CH#"}}, false, {{1150, 1070, Ending::Halted}}},
        {"halted twice",
         false,
         {{0, "CI  500#"}, {150, "CH#"}, {200, "CH#"}},
         false,
         {{850, 850, Ending::Halted}}},
        {"a halt standing ends nothing", false, {{0, "CH#"}}, false, {}},
        {"halt ignored", true, {{0, "CO  200#"}, {50, "CH#"}}, false, {{1200, 1120, Ending::Done}}},
        {"one after another",
         false,
         {{0, "CO  100#"}, {500, "CI  100#"}},
         false,
         {{1100, 1020, Ending::Done}, {1000, 1000, Ending::Done}}},
        {"the line goes dead", false, {{0, "CO 5000#"}}, true, {{2000, 1920, Ending::CutOff}}},
    };
    for (const auto& c : cases) {
        SimulatedFocuser::Options o = at(1000, 1000, 100);
        o.backlash = 80;
        o.faults.ignoreHalt = c.ignoreHalt;
        SimulatedFocuser f(o);
        // receive() brings the focuser up to the given time before it acts, so the move sent at
        // 500 ms finds the first one already ended at 1100.
        for (const auto& [when, bytes] : c.sent) f.receive(bytes, when);
        if (c.unplugAt1000) {
            f.advance(1000);
            // The cut comes at 1000 ms, with the motor at 2000 of a way to 6000. The advance to
            // 3000 ms below must not carry it further.
            f.unplugged();
        }
        f.advance(3000);
        std::vector<std::tuple<int, int, Ending>> ends;
        for (const auto& e : f.takeMoveEnds()) ends.emplace_back(e.motor, e.tube, e.how);
        EXPECT_EQ(ends, c.ends) << c.name;
        EXPECT_TRUE(f.takeMoveEnds().empty()) << c.name << ": told twice";
    }
}

// The reading moves on the focuser's own clock from the first moment it is
// told, in the sensor's half degrees, and stops at the sensor's range.
TEST(SimulatedFocuserTest, TheTemperatureDriftsOnTheFocusersClock) {
    // At one degree a minute, 30 s add half a degree and 12.5 reads T26, while 14 s add too little
    // to show. The case first told 500000 ms drifts for 30 s only, since the clock starts there.
    // The extreme drifts stop at 125 and -55 degrees, sent as 250 and 65426.
    const struct {
        double start;
        double perMinute;
        std::int64_t firstMs;
        std::int64_t askedMs;
        const char* reply;
    } cases[] = {
        {12.5, 0, 0, 3600000, "T25#"},         {12.5, 1, 0, 30000, "T26#"},
        {12.5, 1, 0, 14000, "T25#"},           {12.5, -2, 0, 60000, "T21#"},
        {0.5, -1, 0, 120000, "T65533#"},       {12.5, 1, 500000, 530000, "T26#"},
        {120, 1000, 0, 60000, "T250#"},        {-50, -1000, 0, 60000, "T65426#"},
        {12.5, 0.05, 0, 10 * 3600000, "T85#"},
    };
    for (const auto& c : cases) {
        SimulatedFocuser::Options o = at(0);
        o.temperature = c.start;
        o.temperatureDriftPerMinute = c.perMinute;
        SimulatedFocuser f(o);
        f.advance(c.firstMs);
        f.receive("?T#", c.askedMs);
        EXPECT_EQ(f.takeOutput(), c.reply)
            << c.start << " drifting " << c.perMinute << "/min, asked at " << c.askedMs;
    }
}

TEST(SimulatedFocuserTest, AReadingSetWhileDriftingDriftsOnFromThere) {
    SimulatedFocuser::Options o = at(0);
    o.temperatureDriftPerMinute = 1;
    SimulatedFocuser f(o);
    // Starts the drift's clock at 0; the next call lets a minute of drift build up, which the new
    // reading must replace.
    f.advance(0);
    f.advance(60000);
    f.setTemperature(20, true);
    f.receive("?T#", 90000);
    // 20 degrees and 30 s of drift make 20.5, or 41 half degrees.
    EXPECT_EQ(f.takeOutput(), "T41#");
    f.setTemperature(0, false);
    f.receive("?T#", 120000);
    // Drift must not bring back a reading once the sensor is gone.
    EXPECT_EQ(f.takeOutput(), "TN/A#");
}

}  // namespace
