/*
 * Drives the simulated focuser on a clock that the tests pass in, so nothing here sleeps. A test
 * builds one from at(), hands it command bytes with the time they arrive, moves time on with
 * advance(), and compares what takeOutput() returns. Times are milliseconds since the start, not
 * intervals, and taking the output empties it. The second half switches on faults, first as plain
 * option fields and then by their catalogue names through NamedFaultTest.
 */
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "simulator/FaultCatalogue.h"
#include "simulator/SimulatedFocuser.h"

namespace {

// The defaults make the arithmetic easy: 1000 steps a second is one step per millisecond, so
// reports 100 ms apart are 100 steps apart.
SimulatedFocuser::Options at(int position, double speed = 1000, int reportMs = 100) {
    SimulatedFocuser::Options o;
    o.position = position;
    o.maximum = 60000;
    o.stepsPerSecond = speed;
    o.reportIntervalMs = reportMs;
    return o;
}

// The "T25#" is the raw reading of a focuser whose temperature was never set; in half degrees it
// means 12.5.
TEST(SimulatedFocuserTest, AnswersQueriesInTheFocusersFraming) {
    const struct {
        const char* command;
        const char* answer;
    } cases[] = {{"??#", "OK#"}, {"?P#", "P1234#"}, {"?V#", "V60000#"}, {"?T#", "T25#"}};
    for (const auto& c : cases) {
        SimulatedFocuser f(at(1234));
        f.receive(c.command, 0);
        EXPECT_EQ(f.takeOutput(), c.answer) << c.command;
    }
}

// The raw number is twice the temperature, and a negative one has 65536 added: -20.0 gives -40,
// sent as 65496. A missing sensor answers "N/A" whatever the temperature is.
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

// The 250 steps end at 250 ms, but only the report due at 200 ms is out by then. "DONE" waits for
// the next report time, 300 ms, and takes that report's place, so 1250 itself is never reported.
TEST(SimulatedFocuserTest, MoveReportsItsWayThenSaysDone) {
    SimulatedFocuser f(at(1000, 1000, 100));
    f.receive("CO  250#", 0);
    EXPECT_TRUE(f.isMoving());
    f.advance(100);
    EXPECT_EQ(f.takeOutput(), "P1100#");
    f.advance(250);
    EXPECT_EQ(f.takeOutput(), "P1200#");
    f.advance(300);
    EXPECT_EQ(f.takeOutput(), "DONE#");
    EXPECT_FALSE(f.isMoving());
    EXPECT_EQ(f.position(), 1250);
    f.advance(1000);
    EXPECT_EQ(f.takeOutput(), "");
}

// Only 100 of the 500 steps are possible, so the move ends early at 0 and does not go negative.
TEST(SimulatedFocuserTest, InwardMoveStopsAtZero) {
    SimulatedFocuser f(at(100, 10000, 50));
    f.receive("CI  500#", 0);
    f.advance(1000);
    EXPECT_EQ(f.position(), 0);
    EXPECT_FALSE(f.isMoving());
}

// The halt arrives 50 ms after the last advance(), so receive() must first bring the move up to
// its own time: 1000 plus 150 steps is 1150. The report of 100 ms is taken beforehand to leave the
// output empty for the last check.
TEST(SimulatedFocuserTest, HaltStopsWhereItIsWithoutDone) {
    SimulatedFocuser f(at(1000, 1000, 100));
    f.receive("CO 1000#", 0);
    f.advance(100);
    f.takeOutput();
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
    EXPECT_EQ(f.commands(), (std::vector<std::string>{"?P#"}));
}

// Each input counts as one malformed command, even "?P?P#" with a good query inside it. The last
// has no terminator at all and is given up on by its length, ten bytes.
TEST(SimulatedFocuserTest, AnythingButADriverCommandIsMalformed) {
    for (const char* bad : {"?X#", "CO100#", "CO 1 0 0#", "?P?P#", "C?#", "0123456789"}) {
        SimulatedFocuser f(at(0));
        f.receive(bad, 0);
        EXPECT_TRUE(f.commands().empty()) << bad;
        EXPECT_EQ(f.malformed().size(), 1u) << bad;
        EXPECT_EQ(f.takeOutput(), "") << bad;
    }
}

// Dropping every second byte of "V60000#" leaves the first, third, fifth and seventh, "V00#", so
// the count runs on across the reply. With silentReports the closing "DONE#" is withheld as well
// as the reports.
TEST(SimulatedFocuserTest, Faults) {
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
    EXPECT_EQ(run(wrongWay, "CO  200#"), "P900#DONE#");
    SimulatedFocuser::Faults handshake;
    handshake.handshakeReply = "ER";
    EXPECT_EQ(run(handshake, "??#"), "ER#");
    SimulatedFocuser::Faults dropping;
    dropping.dropEveryNthByte = 2;
    EXPECT_EQ(run(dropping, "?V#"), "V00#");
    SimulatedFocuser::Faults quietMove;
    quietMove.silentReports = true;
    EXPECT_EQ(run(quietMove, "CO  200#"), "");
}

// The target is reached at 100 ms, so the reports of 200, 300 and 400 ms repeat it and the move
// never counts as over.
TEST(SimulatedFocuserTest, NeverDoneKeepsReportingAtTarget) {
    SimulatedFocuser::Options o = at(1000, 1000, 100);
    o.faults.neverDone = true;
    SimulatedFocuser f(o);
    f.receive("CO  100#", 0);
    f.advance(400);
    EXPECT_EQ(f.takeOutput(), "P1100#P1100#P1100#P1100#");
    EXPECT_TRUE(f.isMoving());
}

// The wish to hang up comes with the second report, at 200 ms. Nothing more is produced after it,
// though time runs on to 500 ms, but both reports can still be taken.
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
    EXPECT_EQ(f.takeOutput(), "P1100#P1200#");
}

// The faults as a user asks for them by name, each doing what its help says.
struct NamedFault {
    const char* name;
    // What the driver sends, and when (ms); the focuser then runs to 2000 ms.
    std::vector<std::pair<std::int64_t, const char*>> sent;
    const char* reply;  // all it sends, after any junk
    // Whether bytes are expected ahead of the reply; their content is left open, except that they
    // hold no '#'.
    bool junkAhead;
    int position;  // where it ends, still at
};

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
    for (const auto& [when, bytes] : c.sent) {
        f.receive(bytes, when);
        output += f.takeOutput();
    }
    f.advance(2000);
    output += f.takeOutput();
    const std::string reply = c.reply;
    // The reply is matched from the end, and whatever stands before it is junk. The size check
    // comes first because the subtraction below would wrap round for a shorter output.
    ASSERT_GE(output.size(), reply.size()) << output;
    const std::string junk = output.substr(0, output.size() - reply.size());
    EXPECT_EQ(output.substr(junk.size()), reply);
    EXPECT_EQ(!junk.empty(), c.junkAhead) << junk;
    // A '#' in the junk would end a reply of its own and shift the later answers by one.
    EXPECT_EQ(junk.find('#'), std::string::npos) << junk;
    EXPECT_EQ(f.position(), c.position);
    EXPECT_FALSE(f.isMoving());
}

// The moves start at 1000. Overshoot is asked for 20 steps but travels 200, so it has time for one
// report at 100 ms before "DONE" at 200 ms.
INSTANTIATE_TEST_SUITE_P(
    FromTheCatalogue, NamedFaultTest,
    ::testing::Values(
        // Once, ahead of the first reply only.
        NamedFault{"noise", {{0, "??#"}, {10, "?P#"}, {20, "??#"}}, "OK#P1000#OK#", true, 1000},
        NamedFault{"ignore-halt", {{0, "CO  200#"}, {50, "CH#"}}, "P1100#DONE#", false, 1200},
        NamedFault{"stuck", {{0, "CO  200#"}}, "DONE#", false, 1000},
        NamedFault{"overshoot", {{0, "CO   20#"}}, "P1100#DONE#", false, 1200}),
    [](const ::testing::TestParamInfo<NamedFault>& info) {
        // GoogleTest does not accept a hyphen in a parameter's name, so "ignore-halt" becomes
        // "ignorehalt".
        std::string name;
        for (const char* c = info.param.name; *c != '\0'; ++c) {
            if (*c != '-') name += *c;
        }
        return name;
    });

}  // namespace
