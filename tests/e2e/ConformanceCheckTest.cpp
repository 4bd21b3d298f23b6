#include <string>

#include <gtest/gtest.h>

#include "ConformanceCheck.h"
#include "Output.h"
#include "PtySessionTest.h"

namespace {

using Result = ConformanceCheck::Result;

// The check run against the simulated focuser, healthy and with the fault
// each failing check exists to catch.
class ConformanceCheckTest : public PtySessionTest {
protected:
    int check(SimulatedFocuser::Faults faults = {}, bool sensor = true) {
        SimulatedFocuser::Options o = fast();
        o.stepsPerSecond = 1000;
        o.reportIntervalMs = 50;
        o.hasSensor = sensor;
        o.faults = faults;
        startFocuser(o);
        startSession();
        ConformanceCheck::Settings settings;
        settings.quick = true;
        run = std::make_unique<ConformanceCheck>(*session, out, settings);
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

    Output out{true};
    std::unique_ptr<ConformanceCheck> run;
};

TEST_F(ConformanceCheckTest, HealthyFocuserPassesEveryCheck) {
    EXPECT_EQ(check(), 0) << failures();
    EXPECT_GE(run->rows().size(), 19u);
    EXPECT_EQ(focuser->position(), 30000);  // put back where it was found
    EXPECT_TRUE(focuser->malformed().empty());
}

TEST_F(ConformanceCheckTest, EachFaultFailsTheCheckMadeForIt) {
    const struct {
        const char* fault;
        SimulatedFocuser::Faults faults;
        const char* failing;
    } cases[] = {
        {"never-done",
         [] {
             SimulatedFocuser::Faults f;
             f.neverDone = true;
             return f;
         }(),
         "outward move: reaches its target"},
        {"ignore-halt",
         [] {
             SimulatedFocuser::Faults f;
             f.ignoreHalt = true;
             return f;
         }(),
         "halt: position stops changing"},
        {"wrong-way",
         [] {
             SimulatedFocuser::Faults f;
             f.wrongWay = true;
             return f;
         }(),
         "outward move: right direction"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(check(c.faults), 1) << c.fault;
        EXPECT_EQ(resultOf(c.failing), Result::Fail) << c.fault;
        EXPECT_EQ(resultOf("identity answers, no device I/O"), Result::Pass) << c.fault;
        session.reset();
        focuser->stop();
    }
}

TEST_F(ConformanceCheckTest, NoSensorIsInformationNotFailure) {
    EXPECT_EQ(check({}, false), 0) << failures();
    EXPECT_EQ(resultOf("temperature"), Result::Info);
}

}  // namespace
