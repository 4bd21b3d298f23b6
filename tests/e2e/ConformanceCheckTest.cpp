#include <unistd.h>

#include <algorithm>
#include <regex>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "PtySessionTest.h"
#include "check/ConformanceCheck.h"
#include "simulator/FaultCatalogue.h"

namespace {

using Result = ConformanceCheck::Result;
using Outcome = ConformanceCheck::Outcome;

// The check run against the simulated focuser, healthy and with the fault
// each failing check exists to catch.
class ConformanceCheckTest : public PtySessionTest {
protected:
    ConformanceCheck::Outcome check(SimulatedFocuser::Faults faults = {}, bool sensor = true) {
        SimulatedFocuser::Options o = options();
        o.hasSensor = sensor;
        o.faults = faults;
        return check(o);
    }
    // A quick run against a focuser with `o`, judged with `tolerance`.
    ConformanceCheck::Outcome check(const SimulatedFocuser::Options& o, int tolerance = 0,
                                    ConformanceCheck::Reporter reporter = {}) {
        startFocuser(o);
        startSession();
        ConformanceCheck::Settings settings;
        settings.quick = true;
        settings.tolerance = tolerance;
        run = std::make_unique<ConformanceCheck>(*session, settings, reporter);
        return run->run();
    }
    static SimulatedFocuser::Options options() {
        SimulatedFocuser::Options o = fast();
        o.stepsPerSecond = 1000;
        o.reportIntervalMs = 50;
        return o;
    }
    // The row named so, or null when the run showed none.
    const ConformanceCheck::Row* rowOf(const std::string& name) const {
        for (const auto& r : run->rows()) {
            if (r.name == name) return &r;
        }
        return nullptr;
    }
    Result resultOf(const std::string& name) const {
        if (const ConformanceCheck::Row* r = rowOf(name)) return r->result;
        ADD_FAILURE() << "no check named " << name;
        return Result::Fail;
    }
    std::string failures() const {
        std::string failed;
        for (const auto& r : run->rows()) {
            if (r.result == Result::Fail) failed += r.name + " (" + r.figure + "); ";
        }
        return failed;
    }
    std::string everyRow() const {
        std::string all;
        for (const auto& r : run->rows()) {
            all += r.name + " " + ConformanceCheck::resultText(r.result) + " (" + r.figure + "); ";
        }
        return all;
    }

    std::unique_ptr<ConformanceCheck> run;
};

TEST_F(ConformanceCheckTest, HealthyFocuserPassesEveryCheck) {
    EXPECT_EQ(check(), Outcome::Passed) << failures();
    EXPECT_GE(run->rows().size(), 19u);
    EXPECT_EQ(focuser->position(), 30000);  // put back where it was found
    EXPECT_TRUE(focuser->malformed().empty());
}

// Within a move of its outer limit, a healthy focuser is moved inward first:
// outward, its move would end at the limit, short of its target.
TEST_F(ConformanceCheckTest, AHealthyFocuserNearItsOuterLimitPassesEveryCheck) {
    SimulatedFocuser::Options o = options();
    o.position = 59995;
    EXPECT_EQ(check(o), Outcome::Passed) << failures();
    EXPECT_EQ(focuser->position(), 59995);
    EXPECT_TRUE(focuser->malformed().empty());
}

// Each fault of the simulated focuser, and the check that exists to catch it.
struct FaultCase {
    const char* fault;
    const char* failing;
    // A row a run against this fault must never pass (nullptr: none).
    const char* alsoFailing = nullptr;
    // Rows that must not pass, though the run may leave them out or tell
    // them as information: the focuser never showed what they need.
    std::vector<const char*> neverPassing = {};
    // The row after which the fault sets in (nullptr: from the start).
    const char* from = nullptr;
};

void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.fault; }

// Each case with no tolerance, and with one as large as the move after the
// halt: a focuser that does not move at all is within it of that move's target.
class ConformanceFaultTest : public ConformanceCheckTest,
                             public ::testing::WithParamInterface<std::tuple<FaultCase, int>> {};

TEST_P(ConformanceFaultTest, FailsTheCheckMadeForIt) {
    const FaultCase& c = std::get<0>(GetParam());
    const int tolerance = std::get<1>(GetParam());
    SimulatedFocuser::Options o = options();
    SimulatedFocuser::Faults faults;
    FaultCatalogue::find(c.fault)->apply(faults);
    ConformanceCheck::Reporter reporter;
    if (c.from == nullptr) {
        o.faults = faults;
    } else {
        reporter.row = [&](const ConformanceCheck::Row& r) {
            if (r.name == c.from) focuser->setFaults(faults);
        };
    }
    EXPECT_EQ(check(o, tolerance, reporter), Outcome::Failed) << everyRow();
    EXPECT_EQ(resultOf(c.failing), Result::Fail) << everyRow();
    if (c.alsoFailing != nullptr) {
        for (const auto& r : run->rows()) {
            if (r.name == c.alsoFailing) {
                EXPECT_EQ(r.result, Result::Fail) << r.name << ": " << r.figure;
            }
        }
    }
    for (const char* name : c.neverPassing) {
        if (const ConformanceCheck::Row* r = rowOf(name)) {
            EXPECT_NE(r->result, Result::Pass) << r->name << ": " << r->figure;
        }
    }
    EXPECT_EQ(resultOf("identity answers, no device I/O"), Result::Pass);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, ConformanceFaultTest,
    ::testing::Combine(
        ::testing::Values(
            FaultCase{"never-done", "outward move: reaches its target",
                      "halt: a further move works"},
            FaultCase{"ignore-halt", "halt: position stops changing"},
            // A further move passes only when it went the steps asked, the way asked.
            FaultCase{"wrong-way", "outward move: right direction", "halt: a further move works"},
            // A move that never got under way shows neither a halt nor a polling rate.
            FaultCase{"stuck",
                      "outward move: right direction",
                      "halt: a further move works",
                      {"halt: move ends at once", "halt: position stops changing",
                       "position polling, moving"}},
            FaultCase{"stuck",
                      "halt: a further move works",
                      nullptr,
                      {},
                      "halt: position stops changing"},
            FaultCase{"overshoot", "outward move: reaches its target",
                      "halt: a further move works"},
            // Standing at its target is no arrival without the focuser's word.
            FaultCase{"silent-reports",
                      "outward move: reaches its target",
                      "halt: a further move works",
                      {"inward move: reaches its target"}},
            FaultCase{"hang-up", "focuser still on the line"}),
        ::testing::Values(0, 10)),
    [](const ::testing::TestParamInfo<std::tuple<FaultCase, int>>& info) {
        const FaultCase& c = std::get<0>(info.param);
        std::string name = c.fault;
        if (c.from != nullptr) name += "OnceHalted";
        name.erase(std::remove(name.begin(), name.end(), '-'), name.end());
        return name + "Tolerance" + std::to_string(std::get<1>(info.param));
    });

// What a focuser too quick, or a travel too short, leaves no room to see:
// no move is under way at the moment of the halt or of a poll. The rows that
// need one are left out, said so in an info row each, and nothing is judged
// on a move the travel does not hold.
struct UnseenCase {
    const char* name;
    double stepsPerSecond;
    int maximum;
    int position;
    // Words the info rows give as the reason.
    const char* because;
};

void PrintTo(const UnseenCase& c, std::ostream* os) { *os << c.name; }

class UnseenTest : public ConformanceCheckTest, public ::testing::WithParamInterface<UnseenCase> {};

TEST_P(UnseenTest, RowsWithoutAMoveUnderWayAreLeftOutAndSaidSo) {
    const UnseenCase& c = GetParam();
    SimulatedFocuser::Options o = options();
    o.stepsPerSecond = c.stepsPerSecond;
    o.maximum = c.maximum;
    o.position = c.position;
    EXPECT_EQ(check(o), Outcome::Passed) << failures();
    for (const char* name : {"halt mid-move", "position polling, moving"}) {
        const ConformanceCheck::Row* r = rowOf(name);
        ASSERT_NE(r, nullptr) << name << " missing: " << everyRow();
        EXPECT_EQ(r->result, Result::Info) << name << ": " << r->figure;
        EXPECT_NE(r->figure.find(c.because), std::string::npos) << name << ": " << r->figure;
    }
    EXPECT_NE(rowOf("halt mid-move")->figure.find("the halt's rows are left out"),
              std::string::npos);
    for (const char* name : {"halt: move ends at once", "halt: position stops changing",
                             "halt: a further move works"}) {
        EXPECT_EQ(rowOf(name), nullptr) << everyRow();
    }
    EXPECT_EQ(focuser->position(), c.position);
    EXPECT_TRUE(focuser->malformed().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Focusers, UnseenTest,
    ::testing::Values(UnseenCase{"Quick", 1e6, 60000, 30000, "move ended before"},
                      UnseenCase{"ShortTravel", 1000, 8, 0, "the travel, 0 to 8"},
                      UnseenCase{"ShortTravelAtItsTop", 1000, 8, 8, "the travel, 0 to 8"}),
    [](const ::testing::TestParamInfo<UnseenCase>& info) { return info.param.name; });

// The figures are what the focuser showed: its speed from the positions it
// reported while it moved, never the time its move took to be seen over,
// and the polling rate while moving from the polls made while it moved,
// each of which waits for its next report.
struct FigureCase {
    const char* name;
    double stepsPerSecond;
    int reportIntervalMs;
    const char* fault;
};

void PrintTo(const FigureCase& c, std::ostream* os) { *os << c.name; }

class FigureTest : public ConformanceCheckTest, public ::testing::WithParamInterface<FigureCase> {};

TEST_P(FigureTest, SpeedAndPollingRateAreTheFocusersOwn) {
    const FigureCase& c = GetParam();
    SimulatedFocuser::Options o = options();
    o.stepsPerSecond = c.stepsPerSecond;
    o.reportIntervalMs = c.reportIntervalMs;
    if (c.fault != nullptr) FaultCatalogue::find(c.fault)->apply(o.faults);
    check(o);
    for (const char* name :
         {"outward move: reaches its target", "inward move: reaches its target"}) {
        const ConformanceCheck::Row* r = rowOf(name);
        ASSERT_NE(r, nullptr) << everyRow();
        std::smatch m;
        if (!std::regex_search(r->figure, m, std::regex("(at least )?([0-9]+) steps/s"))) continue;
        const double shown = std::stod(m[2]);
        if (m[1].matched) {
            EXPECT_LE(shown, c.stepsPerSecond * 1.05) << name << ": " << r->figure;
        } else {
            EXPECT_NEAR(shown, c.stepsPerSecond, c.stepsPerSecond * 0.2)
                << name << ": " << r->figure;
        }
    }
    const ConformanceCheck::Row* polling = rowOf("position polling, moving");
    ASSERT_NE(polling, nullptr) << everyRow();
    std::smatch m;
    if (std::regex_search(polling->figure, m, std::regex("([0-9.]+) calls/s"))) {
        EXPECT_LE(std::stod(m[1]), 1.2 * 1000 / c.reportIntervalMs) << polling->figure;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Focusers, FigureTest,
    ::testing::Values(FigureCase{"ReportsOnTheWay", 700, 50, nullptr},
                      FigureCase{"SlowReports", 300, 100, nullptr},
                      FigureCase{"DoneBeforeItsFirstReport", 5000, 50, nullptr},
                      FigureCase{"NoReportsAtAll", 1000, 50, "silent-reports"}),
    [](const ::testing::TestParamInfo<FigureCase>& info) { return info.param.name; });

// A focuser that goes away ends the run with one row that says so, not a
// row of failures of every check that follows.
// Wherever in the run it goes: in the first move, in the halt, in the
// polling, in the slow host's move.
TEST_F(ConformanceCheckTest, HangUpEndsTheRunWithOneRow) {
    for (int reports : {2, 9, 14, 40}) {
        SCOPED_TRACE("hang-up after " + std::to_string(reports) + " reports");
        SimulatedFocuser::Faults faults;
        faults.hangUpAfterReports = reports;
        EXPECT_EQ(check(faults), Outcome::Failed);
        ASSERT_FALSE(run->rows().empty());
        EXPECT_EQ(run->rows().back().name, "focuser still on the line");
        int failed = 0;
        for (const auto& r : run->rows()) failed += r.result == Result::Fail;
        EXPECT_EQ(failed, 1) << failures();
        run.reset();
        session.reset();
        focuser.reset();
    }
}

// A stop asked for mid-run halts the focuser and records nothing after it.
TEST_F(ConformanceCheckTest, StopHaltsAndRecordsNoRowAfterIt) {
    SimulatedFocuser::Options o = fast();
    o.stepsPerSecond = 1000;
    o.reportIntervalMs = 50;
    startFocuser(o);
    startSession();
    ConformanceCheck::Settings settings;
    settings.quick = true;
    ConformanceCheck::Reporter reporter;
    std::size_t rowsAtStop = 0;
    bool stop = false;
    reporter.row = [&](const ConformanceCheck::Row& r) {
        if (r.name.rfind("halt: move ends at once", 0) == 0) stop = true;
    };
    reporter.stopRequested = [&] {
        if (stop && rowsAtStop == 0) rowsAtStop = run->rows().size();
        return stop;
    };
    run = std::make_unique<ConformanceCheck>(*session, settings, reporter);
    EXPECT_EQ(run->run(), Outcome::Stopped);
    EXPECT_EQ(run->rows().size(), rowsAtStop);
    EXPECT_TRUE(run->ending().halted);
    // The halt has gone out; the focuser's side takes it in a moment later.
    for (int i = 0; i < 100 && focuser->isMoving(); ++i) ::usleep(10000);
    EXPECT_FALSE(focuser->isMoving());
}

TEST_F(ConformanceCheckTest, NoSensorIsInformationNotFailure) {
    EXPECT_EQ(check({}, false), Outcome::Passed) << failures();
    EXPECT_EQ(resultOf("temperature"), Result::Info);
}

}  // namespace
