#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "LinkedDriverTest.h"
#include "services/SerialPortError.h"
#include "session/MoveRun.h"

namespace {

using Cause = MoveEnding::Cause;
using Halt = MoveEnding::Halt;
using Op = FakeSerialPort::Op;

const char* name(Cause c) {
    switch (c) {
        case Cause::UnderWay:
            return "under way";
        case Cause::Arrived:
            return "arrived";
        case Cause::Missed:
            return "missed";
        case Cause::Overshot:
            return "overshot";
        case Cause::WrongWay:
            return "wrong way";
        case Cause::Stalled:
            return "stalled";
        case Cause::GaveUp:
            return "gave up";
        case Cause::Failed:
            return "failed";
        case Cause::WentAway:
            return "went away";
        case Cause::HaltAsked:
            return "halt asked";
        case Cause::OnItsOwn:
            return "on its own";
    }
    return "?";
}

const char* name(Halt h) {
    switch (h) {
        case Halt::None:
            return "none";
        case Halt::Held:
            return "held";
        case Halt::Ignored:
            return "ignored";
        case Halt::Failed:
            return "failed";
        case Halt::Unwatched:
            return "unwatched";
    }
    return "?";
}

// A run over the built plug-in and the scripted line, linked at 1000: the
// focuser's side of each read of the position (each poll of a leg, each read
// of the watch) is a line given before it, a tenth of a second apart: the
// reports it sends unasked, after which it answers a position query with the
// last of them; or "=N", a focuser that answers a query with N. The last line
// repeats.
class MoveRunTest : public LinkedDriverTest {
public:
    struct Script {
        std::vector<std::string> lines;
        int askHaltAtRead = -1;
        int letGoAtRead = -1;
        int hangUpAtRead = -1;
        // The driver's halt fails on the wire with this code (0: it goes out).
        int haltFailure = 0;
        double secondsPerRead = 0.1;
        // A halt asked for once this many legs have arrived, before the next goes out.
        int askHaltAfterLegs = -1;
    };

protected:
    MoveRun run(const Script& s, MoveRun::Settings settings = {}) {
        script = s;
        MoveRun::Hooks hooks;
        hooks.halt = [this] {
            ++halts;
            if (script.haltFailure != 0) serial->fail(Op::Write, script.haltFailure, 3);
            return driver->abortMove();
        };
        hooks.haltsAsked = [this] { return asked; };
        hooks.letGo = [this] { return lettingGo; };
        hooks.reading = [this] { read(); };
        hooks.progress = [this](MoveRun::Stage, const MoveEnding& e) {
            if (e.legs == script.askHaltAfterLegs &&
                e.last.ending == MoveFollower::Ending::Arrived) {
                asked = 1;
            }
        };
        return MoveRun(*driver, nullptr, settings, hooks, clock);
    }
    // Every move and halt on the wire, in order.
    std::vector<std::string> motionOnTheWire() const {
        std::vector<std::string> sent;
        for (const auto& w : serial->writes()) {
            if (w.size() > 1 && w[0] == 'C') sent.push_back(w);
        }
        return sent;
    }

    Script script;
    unsigned asked = 0;
    bool lettingGo = false;
    int reads = 0;
    int halts = 0;

private:
    void read() {
        clock.advance(script.secondsPerRead);
        if (reads == script.askHaltAtRead) ++asked;
        if (reads == script.letGoAtRead) lettingGo = true;
        if (reads == script.hangUpAtRead) serial->hangUp();
        const std::string& line =
            script.lines[std::min<std::size_t>(reads, script.lines.size() - 1)];
        ++reads;
        if (line.rfind('=', 0) == 0) {
            serial->answerAlways("?P#", "P" + line.substr(1) + "#");
            return;
        }
        serial->send(line);
        const std::size_t report = line.rfind('P');
        if (report != std::string::npos) {
            serial->answerAlways("?P#", line.substr(report, line.find('#', report) - report + 1));
        }
    }
};

struct RunCase {
    const char* name;
    int target;
    MoveRunTest::Script focuser;
    Cause want;
    Halt wantHalt;
    int wantAt;
    bool wantStands;
    // Every move and halt that goes on the wire, in order.
    std::vector<std::string> wantOnTheWire;
    int tolerance = 0;
    int largestMove = TovarinDriver::MaxMoveSteps;
    bool watchUntilStanding = false;
    std::vector<int> via = {};
};

void PrintTo(const RunCase& c, std::ostream* os) { *os << c.name; }

class MoveRunEndingTest : public MoveRunTest, public ::testing::WithParamInterface<RunCase> {};

// From 1000, followed back to back, a halt's grace of one second: each way a
// run ends, what went on the wire, and what it calls the focuser at the end.
TEST_P(MoveRunEndingTest, EndsAsTheFocuserBehaves) {
    const RunCase& c = GetParam();
    MoveRun::Settings settings;
    settings.rules.tolerance = c.tolerance;
    settings.largestMove = c.largestMove;
    settings.watchUntilStanding = c.watchUntilStanding;
    MoveRun r = run(c.focuser, settings);
    const MoveEnding& e = r.move(1000, c.target, c.via);
    EXPECT_EQ(e.cause, c.want) << name(e.cause) << ": " << e.note();
    EXPECT_EQ(e.halt, c.wantHalt) << name(e.halt) << ": " << e.note();
    EXPECT_EQ(e.at, c.wantAt) << e.note();
    EXPECT_EQ(e.stands, c.wantStands) << e.note();
    EXPECT_EQ(e.from, 1000);
    EXPECT_EQ(e.target, c.target);
    EXPECT_EQ(motionOnTheWire(), c.wantOnTheWire) << serial->written();
    const int haltsWanted = static_cast<int>(
        std::count(c.wantOnTheWire.begin(), c.wantOnTheWire.end(), std::string("CH#")));
    EXPECT_EQ(halts, haltsWanted + (c.focuser.haltFailure != 0 ? 1 : 0))
        << "every halt goes through the run's one way to halt, and none that is not needed";
}

INSTANTIATE_TEST_SUITE_P(
    Endings, MoveRunEndingTest,
    ::testing::Values(
        RunCase{"Arrived",
                1250,
                {{"P1100#", "P1250#DONE#"}},
                Cause::Arrived,
                Halt::None,
                1250,
                true,
                {"CO  250#"}},
        RunCase{"ArrivedInward",
                750,
                {{"P900#", "P750#DONE#"}},
                Cause::Arrived,
                Halt::None,
                750,
                true,
                {"CI  250#"}},
        // Nothing goes out for a move of no steps, and it stands where it was.
        RunCase{"NoSteps", 1000, {{"P1003#"}}, Cause::Arrived, Halt::None, 1000, true, {}},
        // Beyond the largest move, in legs, each from where the last one ended.
        RunCase{"InLegs",
                1250,
                {{"P1100#DONE#", "P1200#DONE#", "P1250#DONE#"}},
                Cause::Arrived,
                Halt::None,
                1250,
                true,
                {"CO  100#", "CO  100#", "CO   50#"},
                0,
                100},
        RunCase{"InLegsInward",
                780,
                {{"P900#DONE#", "P800#DONE#", "P780#DONE#"}},
                Cause::Arrived,
                Halt::None,
                780,
                true,
                {"CI  100#", "CI  100#", "CI   20#"},
                0,
                100},
        // A leg that did not arrive is the move's last.
        RunCase{"ALegShortOfItsTarget",
                1250,
                {{"P1100#DONE#", "P1150#DONE#"}},
                Cause::Missed,
                Halt::None,
                1150,
                true,
                {"CO  100#", "CO  100#"},
                0,
                100},
        // A final approach: past the target first, then back to it.
        RunCase{"ThroughAStopOnTheWay",
                1250,
                {{"P1300#DONE#", "P1250#DONE#"}},
                Cause::Arrived,
                Halt::None,
                1250,
                true,
                {"CO  300#", "CI   50#"},
                0,
                TovarinDriver::MaxMoveSteps,
                false,
                {1300}},
        RunCase{"ArrivedWithinTheToleranceOnTheWayIn",
                750,
                {{"P753#", "P748#DONE#"}},
                Cause::Arrived,
                Halt::None,
                748,
                true,
                {"CI  250#"},
                5},
        RunCase{"PastTheToleranceOnTheWayIn",
                750,
                {{"P744#", "=744"}},
                Cause::Overshot,
                Halt::Held,
                744,
                true,
                {"CI  250#", "CH#"},
                5},
        RunCase{"DoneWithoutMoving",
                1250,
                {{"P1000#DONE#"}},
                Cause::Missed,
                Halt::None,
                1000,
                true,
                {"CO  250#"}},
        // Past the target: halted at once, and seen standing where it stopped.
        RunCase{"Overshot",
                1250,
                {{"P1100#", "P1300#", "=1310"}},
                Cause::Overshot,
                Halt::Held,
                1310,
                true,
                {"CO  250#", "CH#"}},
        RunCase{"WrongWay",
                1250,
                {{"P990#", "=985"}},
                Cause::WrongWay,
                Halt::Held,
                985,
                true,
                {"CO  250#", "CH#"}},
        RunCase{"Stalled",
                1250,
                {{"P1100#", "P1200#"}, -1, -1, -1, 0, 1.0},
                Cause::Stalled,
                Halt::Held,
                1200,
                true,
                {"CO  250#", "CH#"}},
        // A focuser that goes on after its halt is never called standing: the
        // command line is told once the grace is over; a server watches on.
        RunCase{"HaltIgnored",
                1250,
                {{"P1300#", "=1350", "=1400", "=1450", "=1500", "=1550", "=1600", "=1650", "=1700",
                  "=1750", "=1800", "=1850", "=1900"}},
                Cause::Overshot,
                Halt::Ignored,
                1600,
                false,
                {"CO  250#", "CH#"}},
        RunCase{"HaltIgnoredWatchedUntilItStands",
                1250,
                {{"P1300#", "=1350", "=1400", "=1450", "=1500", "=1550", "=1600", "=1650", "=1700",
                  "=1750", "=1800", "=1850", "=1900", "=2000"}},
                Cause::Overshot,
                Halt::Ignored,
                2000,
                true,
                {"CO  250#", "CH#"},
                0,
                TovarinDriver::MaxMoveSteps,
                true},
        RunCase{"HaltFailed",
                1250,
                {{"P1300#"}, -1, -1, -1, SerialPortError::WriteStalled},
                Cause::Overshot,
                Halt::Failed,
                1300,
                false,
                {"CO  250#"}},
        // Its halt lost, the focuser is still on the move the driver follows:
        // a pause in its reports longer than the standing time is no standing.
        RunCase{"HaltFailedWatchedWhileTheDriverFollows",
                1250,
                {{"P1100#", "P1150#", "P1150#", "P1150#", "P1150#", "P1150#", "P1150#", "P1150#",
                  "P1150#", "P1150#", "P1150#", "P1150#", "P1150#", "P1150#", "P1150#", "P1150#",
                  "P1250#DONE#", "=1250"},
                 1,
                 -1,
                 -1,
                 SerialPortError::WriteStalled},
                Cause::HaltAsked,
                Halt::Failed,
                1250,
                true,
                {"CO  250#"},
                0,
                TovarinDriver::MaxMoveSteps,
                true},
        // Gone is gone: no halt is sent after a hang-up, nor tried.
        RunCase{"WentAway",
                1250,
                {{"P1100#"}, -1, -1, 1},
                Cause::WentAway,
                Halt::None,
                1100,
                false,
                {"CO  250#"}},
        // Asked for while under way: halted once, and seen standing.
        RunCase{"HaltAsked",
                1250,
                {{"P1100#", "P1150#", "=1160"}, 1},
                Cause::HaltAsked,
                Halt::Held,
                1160,
                true,
                {"CO  250#", "CH#"}},
        // Asked for as a leg arrives: the next leg never goes out.
        RunCase{"HaltAskedBetweenLegs",
                1250,
                {{"P1100#DONE#", "=1100"}, -1, -1, -1, 0, 0.1, 1},
                Cause::HaltAsked,
                Halt::Held,
                1100,
                true,
                {"CO  100#", "CH#"},
                0,
                100},
        // Let go of (a disconnect): halted, and not watched.
        RunCase{"LetGo",
                1250,
                {{"P1100#", "P1150#"}, -1, 1},
                Cause::HaltAsked,
                Halt::Unwatched,
                1150,
                false,
                {"CO  250#", "CH#"}}),
    [](const ::testing::TestParamInfo<RunCase>& info) { return info.param.name; });

// A halt asked for while the move goes out may reach the wire before it: the
// focuser is halted again once the move is out.
TEST_F(MoveRunTest, AHaltAskedAsTheMoveGoesOutIsSentAfterIt) {
    MoveRun::Hooks hooks;
    hooks.haltsAsked = [&] { return serial->count("write CO  250#") > 0 ? 1u : 0u; };
    MoveRun r(*driver, nullptr, {}, hooks, clock);
    const MoveEnding& e = r.move(1000, 1250);
    EXPECT_EQ(e.cause, Cause::HaltAsked) << name(e.cause);
    EXPECT_EQ(e.halt, Halt::Held) << name(e.halt);
    EXPECT_EQ(motionOnTheWire(), (std::vector<std::string>{"CO  250#", "CH#"}));
    // At once: not after a poll of the move that should not be under way.
    const auto& w = serial->writes();
    const auto move = std::find(w.begin(), w.end(), "CO  250#");
    ASSERT_NE(move, w.end());
    ASSERT_NE(move + 1, w.end());
    EXPECT_EQ(*(move + 1), "CH#") << serial->written();
}

// The halt command's run: whatever the focuser is doing, halted, then
// watched; the position it stands at, or the way it went on.
TEST_F(MoveRunTest, AHaltOnItsOwnIsSentAtOnceAndJudgedByTheWatch) {
    struct Case {
        const char* what;
        std::vector<std::string> focuser;
        Halt want;
        int wantAt;
        int wantMovedOnFrom;
    };
    const Case cases[] = {
        {"standing", {"=1000"}, Halt::Held, 1000, 0},
        {"coming to rest", {"=1040", "=1050"}, Halt::Held, 1050, 0},
        {"moving on",
         {"=1100", "=1200", "=1300", "=1400", "=1500", "=1600", "=1700", "=1800", "=1900"},
         Halt::Ignored,
         1600,
         1100},
    };
    for (const Case& c : cases) {
        reads = halts = 0;
        serial->forget();
        MoveRun r = run({c.focuser});
        const MoveEnding& e = r.halt();
        EXPECT_EQ(e.cause, Cause::HaltAsked) << c.what;
        EXPECT_EQ(e.halt, c.want) << c.what << ": " << name(e.halt);
        EXPECT_EQ(e.at, c.wantAt) << c.what;
        EXPECT_EQ(e.stands, c.want == Halt::Held) << c.what;
        if (c.want == Halt::Ignored) {
            EXPECT_EQ(e.movedOnFrom, c.wantMovedOnFrom) << c.what;
        }
        EXPECT_EQ(serial->writes().front(), "CH#") << c.what << ": sent before anything else";
        EXPECT_EQ(halts, 1) << c.what;
    }
}

// A focuser moving though nothing here moved it is watched until it stands;
// a halt asked meanwhile goes out once, and a let-go halts it before leaving.
TEST_F(MoveRunTest, AFocuserMovingOnItsOwnIsWatchedUntilItStands) {
    struct Case {
        const char* what;
        Script focuser;
        Halt want;
        int wantAt;
        bool wantStands;
        int wantHalts;
    };
    const Case cases[] = {
        {"comes to rest", {{"=1200", "=1300", "=1300"}}, Halt::None, 1300, true, 0},
        {"halted", {{"=1200", "=1250"}, 1}, Halt::Held, 1250, true, 1},
        {"let go", {{"=1200", "=1300", "=1400"}, -1, 1}, Halt::Unwatched, 1300, false, 1},
    };
    for (const Case& c : cases) {
        reads = halts = 0;
        asked = 0;
        lettingGo = false;
        MoveRun::Settings settings;
        settings.watchUntilStanding = true;
        MoveRun r = run(c.focuser, settings);
        const MoveEnding& e = r.watch(1000, 1100);
        EXPECT_EQ(e.cause, Cause::OnItsOwn) << c.what;
        EXPECT_EQ(e.halt, c.want) << c.what << ": " << name(e.halt);
        EXPECT_EQ(e.at, c.wantAt) << c.what;
        EXPECT_EQ(e.stands, c.wantStands) << c.what;
        EXPECT_EQ(halts, c.wantHalts) << c.what;
        EXPECT_NE(e.note().find("moved on its own, from 1000"), std::string::npos) << e.note();
    }
}

// The words of each ending, told in one place: what a person reads.
TEST(MoveEndingTest, SaysHowTheMoveEndedAndWhatTheHaltDid) {
    auto ending = [](Cause cause, Halt halt) {
        MoveEnding e;
        e.cause = cause;
        e.halt = halt;
        e.from = 30000;
        e.target = 31000;
        e.seenAt = 31204;
        e.at = 31250;
        e.movedOnFrom = 31210;
        e.haltCode = SerialPortError::WriteStalled;
        return e;
    };
    struct Case {
        MoveEnding ending;
        const char* says;
    };
    const Case cases[] = {
        {ending(Cause::Arrived, Halt::None), ""},
        {ending(Cause::Overshot, Halt::Held),
         "the focuser went past its target 31000 to 31204; halted at 31250"},
        {ending(Cause::Overshot, Halt::Ignored),
         "the focuser went past its target 31000 to 31204; the halt went out, but the focuser "
         "moved on from 31210 to 31250"},
        {ending(Cause::HaltAsked, Halt::Held), "the move was stopped at 31250"},
        {ending(Cause::HaltAsked, Halt::Ignored),
         "a halt was asked for at 31204; the halt went out, but the focuser moved on from 31210 "
         "to 31250"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.ending.note(), c.says);
    const std::string failed = ending(Cause::HaltAsked, Halt::Failed).note();
    EXPECT_EQ(failed.rfind("a halt was asked for at 31204; the halt did not go out (error 306", 0),
              0u)
        << failed;
}

}  // namespace
