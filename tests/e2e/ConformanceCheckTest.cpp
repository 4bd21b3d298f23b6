#include <unistd.h>

#include <algorithm>
#include <string>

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
        SimulatedFocuser::Options o = fast();
        o.stepsPerSecond = 1000;
        o.reportIntervalMs = 50;
        o.hasSensor = sensor;
        o.faults = faults;
        startFocuser(o);
        startSession();
        ConformanceCheck::Settings settings;
        settings.quick = true;
        run = std::make_unique<ConformanceCheck>(*session, settings, ConformanceCheck::Reporter{});
        return run->run();
    }
    Result resultOf(const std::string& name) const {
        for (const auto& r : run->rows()) {
            if (r.name == name) return r.result;
        }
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

    std::unique_ptr<ConformanceCheck> run;
};

TEST_F(ConformanceCheckTest, HealthyFocuserPassesEveryCheck) {
    EXPECT_EQ(check(), Outcome::Passed) << failures();
    EXPECT_GE(run->rows().size(), 19u);
    EXPECT_EQ(focuser->position(), 30000);  // put back where it was found
    EXPECT_TRUE(focuser->malformed().empty());
}

// Each fault of the simulated focuser, and the check that exists to catch it.
struct FaultCase {
    const char* fault;
    const char* failing;
    // A row a run against this fault must never pass (nullptr: none).
    const char* alsoFailing = nullptr;
};

void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.fault; }

class ConformanceFaultTest : public ConformanceCheckTest,
                             public ::testing::WithParamInterface<FaultCase> {};

TEST_P(ConformanceFaultTest, FailsTheCheckMadeForIt) {
    const FaultCase& c = GetParam();
    SimulatedFocuser::Faults faults;
    FaultCatalogue::find(c.fault)->apply(faults);
    EXPECT_EQ(check(faults), Outcome::Failed);
    EXPECT_EQ(resultOf(c.failing), Result::Fail);
    if (c.alsoFailing != nullptr) {
        for (const auto& r : run->rows()) {
            if (r.name == c.alsoFailing) {
                EXPECT_EQ(r.result, Result::Fail) << r.name << ": " << r.figure;
            }
        }
    }
    EXPECT_EQ(resultOf("identity answers, no device I/O"), Result::Pass);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, ConformanceFaultTest,
    ::testing::Values(
        FaultCase{"never-done", "outward move: reaches its target", "halt: a further move works"},
        FaultCase{"ignore-halt", "halt: position stops changing"},
        // A further move passes only when it went the steps asked, the way asked.
        FaultCase{"wrong-way", "outward move: right direction", "halt: a further move works"},
        FaultCase{"stuck", "outward move: right direction", "halt: a further move works"},
        FaultCase{"overshoot", "outward move: reaches its target", "halt: a further move works"},
        FaultCase{"hang-up", "focuser still on the line"}),
    [](const ::testing::TestParamInfo<FaultCase>& info) {
        std::string name = info.param.fault;
        name.erase(std::remove(name.begin(), name.end(), '-'), name.end());
        return name;
    });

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
