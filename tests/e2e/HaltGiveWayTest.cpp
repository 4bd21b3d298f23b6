#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "FocuserDriverInterface.h"
#include "FocuserTemperatureInterface.h"
#include "PtySessionTest.h"

namespace {

// Who sends the halt: a host calling the driver's abortMove as TheSkyX does,
// or tovarin-host's own halt, which also ends the read under way at once.
struct HaltPath {
    const char* name;
    std::function<int(FocuserSession&)> halt;
};

void PrintTo(const HaltPath& p, std::ostream* os) { *os << p.name; }

const HaltPath Paths[] = {
    {"DriverAbortMove", [](FocuserSession& s) { return s.motion().abortMove(); }},
    {"SessionHalt", [](FocuserSession& s) { return s.halt(); }},
};

std::string pathName(const ::testing::TestParamInfo<HaltPath>& info) { return info.param.name; }

class HaltGiveWayTest : public PtySessionTest, public ::testing::WithParamInterface<HaltPath> {};

// A host as TheSkyX is: one thread polls the position as fast as it can, and
// the user clicks Abort again and again from another. The poller must never
// see an error (a real host shows every non-zero status to the user), and each
// halt must reach the wire while the read under way ends at the next report
// byte at the latest, well before its time-out.
TEST_P(HaltGiveWayTest, PollerNeverFailsAndEveryHaltGoesOutAtOnce) {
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
        if (GetParam().halt(*session) != 0) ++haltFailures;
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

INSTANTIATE_TEST_SUITE_P(EveryHalt, HaltGiveWayTest, ::testing::ValuesIn(Paths), pathName);

// How the focuser reports, how the host polls, and when the halts come.
struct HaltMoment {
    const char* name;
    int reportIntervalMs;
    bool silentReports;
    // Bytes at the real 9600-baud line's speed (reports then queue on a busy line).
    bool realLine;
    // The host's pause between polls: 0 back to back; otherwise a pause of
    // this many ms and up to 6 more, so that it meets reports queued and half come.
    int pollPauseMs;
    int halts;
    // Each halt at a moment drawn from the first this many ms of a move.
    int withinMs;
};

void PrintTo(const HaltMoment& m, std::ostream* os) { *os << m.name; }

// When the focuser took in the first "CH#" after its first `skip` commands.
std::optional<std::chrono::steady_clock::time_point> haltHeard(const PtyFocuser& focuser,
                                                               std::size_t skip) {
    const auto commands = focuser.commands();
    // Read after the commands: as many times at least.
    const auto times = focuser.commandTimes();
    for (std::size_t i = skip; i < commands.size(); ++i) {
        if (commands[i] == "CH#") return times[i];
    }
    return std::nullopt;
}

class HaltAtARandomMomentTest : public PtySessionTest,
                                public ::testing::WithParamInterface<HaltMoment> {};

// The host polls on one thread while tovarin-host halts from another, at a
// random moment of a move: the whole "CH#" reaches the focuser at once, not
// at its next report (up to a second away) nor once a silent focuser's read
// runs out (two seconds), and the poller never fails for it, not even while
// it takes the rest of a queued report that is still coming in.
TEST_P(HaltAtARandomMomentTest, ReachesTheFocuserAtOnceAndNoPollFails) {
    const HaltMoment& m = GetParam();
    // Where the read under way had to end by itself, a halt took 0 to 1000 ms
    // (1000 to 2000 ms with no reports); the room is for a loaded machine.
    constexpr auto Bound = std::chrono::milliseconds(100);
    SimulatedFocuser::Options o = fast();
    o.stepsPerSecond = 2000;
    o.reportIntervalMs = m.reportIntervalMs;
    o.faults.silentReports = m.silentReports;
    startFocuser(o, m.realLine ? PtyFocuser::WireByteMicros : 0);
    startSession();
    ASSERT_EQ(session->link().openLink(), 0) << session->serialFailure();
    FocuserGotoInterface2& motion = session->motion();

    std::atomic<bool> done{false};
    std::map<int, long> pollFailures;
    std::thread poller([&] {
        for (int position = 0, i = 0; !done; ++i) {
            if (m.pollPauseMs > 0)
                ::usleep(static_cast<useconds_t>(1000 * (m.pollPauseMs + i % 7)));
            if (int rc = motion.position(position)) ++pollFailures[rc];
        }
    });
    std::mt19937 random(std::random_device{}());
    std::uniform_int_distribution<int> momentMs(0, m.withinMs - 1);
    std::ostringstream seen;
    Clock::duration slowest{};
    for (int i = 0; i < m.halts; ++i) {
        // Longer than a report interval, so that the halt lands anywhere between reports.
        ASSERT_EQ(motion.startMove(i % 2 == 0 ? 3000 : -3000), 0);
        for (const auto until = Clock::now() + std::chrono::seconds(2);
             !focuser->isMoving() && Clock::now() < until;) {
            ::usleep(500);
        }
        const int moment = momentMs(random);
        std::this_thread::sleep_for(std::chrono::milliseconds(moment));
        const std::size_t before = focuser->commands().size();
        const auto start = Clock::now();
        ASSERT_EQ(session->halt(), 0);
        std::optional<Clock::time_point> heard;
        for (const auto until = start + std::chrono::seconds(5);
             !(heard = haltHeard(*focuser, before)) && Clock::now() < until;) {
            ::usleep(200);
        }
        ASSERT_TRUE(heard) << "no halt reached the focuser";
        const auto took = *heard - start;
        if (took > Bound || i < 5) {
            seen << " " << std::chrono::duration_cast<std::chrono::milliseconds>(took).count()
                 << " ms at " << moment << " ms into the move;";
        }
        slowest = std::max(slowest, took);
    }
    done = true;
    poller.join();

    EXPECT_LE(slowest, Bound) << "halts:" << seen.str();
    EXPECT_TRUE(pollFailures.empty())
        << pollFailures.begin()->first << " x" << pollFailures.begin()->second;
    EXPECT_TRUE(focuser->malformed().empty()) << focuser->malformed().front();
    RecordProperty(
        "slowestHaltMicros",
        static_cast<int>(std::chrono::duration_cast<std::chrono::microseconds>(slowest).count()));
}

INSTANTIATE_TEST_SUITE_P(
    EveryPace, HaltAtARandomMomentTest,
    ::testing::Values(HaltMoment{"ReportsEverySecond", 1000, false, false, 0, 5, 1000},
                      HaltMoment{"SilentReports", 100, true, false, 0, 5, 1000},
                      HaltMoment{"AFullLinePolledSlowly", 5, false, true, 12, 60, 300}),
    [](const ::testing::TestParamInfo<HaltMoment>& info) { return info.param.name; });

}  // namespace
