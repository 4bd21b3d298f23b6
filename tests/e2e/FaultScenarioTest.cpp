#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "FocuserDriverInterface.h"
#include "FocuserTemperatureInterface.h"
#include "PtySessionTest.h"
#include "TovarinDriver.h"
#include "services/SerialPortError.h"

namespace {

// Each scenario puts one fault of a real line or focuser on the wire, checks
// what the driver makes of it, and ends with the fault gone and the driver
// working again after closeLink and openLink.
using FaultScenarioTest = PtySessionTest;

struct HandshakeFault {
    const char* name;
    SimulatedFocuser::Faults faults;
    int openLinkResult;
    int handshakesSent;  // a reply that never ends is tried three times, a second each
};

void PrintTo(const HandshakeFault& f, std::ostream* os) { *os << f.name; }

SimulatedFocuser::Faults noise() {
    SimulatedFocuser::Faults f;
    f.noiseBeforeFirstReply = "\x7f\x13~x?!\xfe";
    return f;
}

SimulatedFocuser::Faults noTerminator() {
    SimulatedFocuser::Faults f;
    f.noTerminator = true;
    return f;
}

// "OK#" loses its '#': every try times out rather than reading a half reply.
SimulatedFocuser::Faults everyThirdByteDropped() {
    SimulatedFocuser::Faults f;
    f.dropEveryNthByte = 3;
    return f;
}

class HandshakeFaultTest : public PtySessionTest,
                           public ::testing::WithParamInterface<HandshakeFault> {};

// A reply that is never whole never passes for one, openLink keeps within
// its bound, and the link opens again once the line is clean.
TEST_P(HandshakeFaultTest, FailsTheHandshakeThenWorksOnceClean) {
    SimulatedFocuser::Options o = fast();
    o.faults = GetParam().faults;
    startFocuser(o);
    startSession();
    const auto start = Clock::now();
    EXPECT_EQ(session->link().openLink(), GetParam().openLinkResult);
    const double took = secondsSince(start);
    const int tries = GetParam().handshakesSent;
    EXPECT_EQ(focuser->commands(), std::vector<std::string>(tries, "??#"));
    EXPECT_GE(took, tries > 1 ? tries - 0.1 : 0.0);
    EXPECT_LT(took, tries + 1.0);
    focuser->setFaults({});
    expectUsableAfterReopening();
}

INSTANTIATE_TEST_SUITE_P(
    OnTheLine, HandshakeFaultTest,
    ::testing::Values(
        HandshakeFault{"NoiseAheadOfTheFirstReply", noise(), DriverError::BadHandshake, 1},
        HandshakeFault{"ReplyWithoutTerminator", noTerminator(), DriverError::ReplyTimeout, 3},
        HandshakeFault{"DroppedBytes", everyThirdByteDropped(), DriverError::ReplyTimeout, 3}),
    [](const ::testing::TestParamInfo<HandshakeFault>& info) { return info.param.name; });

struct ByteGap {
    const char* name;
    int micros;  // between two bytes of a reply; the driver waits 1 s for each
    int result;
};

void PrintTo(const ByteGap& g, std::ostream* os) { *os << g.name; }

class ByteGapTest : public PtySessionTest, public ::testing::WithParamInterface<ByteGap> {};

TEST_P(ByteGapTest, TheTimeoutIsPerByte) {
    startFocuser();
    startSession();
    ASSERT_EQ(session->link().openLink(), 0);
    focuser->setSendByteMicros(GetParam().micros);
    double t = 0;
    const auto start = Clock::now();
    EXPECT_EQ(session->temperature().getTemperature(t), GetParam().result);  // "T25#"
    focuser->setSendByteMicros(0);
    if (GetParam().result == 0) {
        EXPECT_DOUBLE_EQ(t, 12.5);
        EXPECT_GE(secondsSince(start), 4 * GetParam().micros / 1e6 - 0.1);
    } else {
        ::usleep(100000);  // the line recovers: what was still on its way lands, stale
    }
    expectUsableAfterReopening();
}

INSTANTIATE_TEST_SUITE_P(
    ReplyPaced, ByteGapTest,
    ::testing::Values(ByteGap{"JustInsideTheTimeoutStillArrive", 900000, 0},
                      ByteGap{"JustOutsideTheTimeoutGive209", 1100000, DriverError::ReplyTimeout}),
    [](const ::testing::TestParamInfo<ByteGap>& info) { return info.param.name; });

TEST_F(FaultScenarioTest, MissingReportsLeaveTheMoveUnderWayButPositionAnswers) {
    SimulatedFocuser::Options o = fast();
    o.faults.silentReports = true;
    startFocuser(o);
    startSession();
    ASSERT_EQ(session->link().openLink(), 0);
    ASSERT_EQ(session->motion().startMove(100), 0);
    int position = 0;
    EXPECT_EQ(session->motion().position(position), 0);  // waits out the report, then asks
    bool complete = true;
    session->motion().isMoveComplete(complete);
    EXPECT_FALSE(complete);
    EXPECT_GE(position, 30000);
    focuser->setFaults({});
    expectUsableAfterReopening();
}

// An unplugged cable is an error at once, not a hang nor a time-out, for
// every call until the link is opened again on the focuser plugged back in.
TEST_F(FaultScenarioTest, HangUpMidMoveIsAnErrorAtOnceThenReconnectWorks) {
    SimulatedFocuser::Options o = fast();
    o.faults.hangUpAfterReports = 2;
    startFocuser(o);
    startSession();
    ASSERT_EQ(session->link().openLink(), 0);
    ASSERT_EQ(session->motion().startMove(2000), 0);
    const auto start = Clock::now();
    int position = 0;
    int rc = 0;
    for (int i = 0; i < 50 && rc == 0; ++i) rc = session->motion().position(position);
    EXPECT_EQ(rc, SerialPortError::HungUp);
    EXPECT_LT(secondsSince(start), 2.0);
    EXPECT_EQ(session->motion().position(position), SerialPortError::HungUp);
    std::string error;
    ASSERT_TRUE(focuser->replug(error)) << error;
    EXPECT_EQ(session->link().closeLink(), 0);
    ASSERT_EQ(session->link().openLink(), 0) << session->serialFailure();
    bool complete = false;
    session->motion().isMoveComplete(complete);
    EXPECT_TRUE(complete);
    expectUsableAfterReopening();
}

// The slowest a silent focuser can make each call: three tries of one
// second for a reply, two seconds for a report while moving.
TEST_F(FaultScenarioTest, SilentFocuserKeepsEveryCallWithinItsBound) {
    startFocuser();
    startSession();
    ASSERT_EQ(session->link().openLink(), 0);
    ASSERT_EQ(session->motion().startMove(5000), 0);
    SimulatedFocuser::Faults silent;
    silent.silent = true;
    focuser->setFaults(silent);

    int position = 0;
    auto start = Clock::now();
    EXPECT_EQ(session->motion().position(position), DriverError::ReplyTimeout);
    double took = secondsSince(start);
    EXPECT_GE(took, 4.9);
    EXPECT_LT(took, 6.0);  // 2 s report + 3 x 1 s

    start = Clock::now();
    EXPECT_EQ(session->motion().abortMove(), 0);  // no reply is awaited
    EXPECT_LT(secondsSince(start), 0.5);

    double t = 0;
    start = Clock::now();
    EXPECT_EQ(session->temperature().getTemperature(t), DriverError::ReplyTimeout);
    took = secondsSince(start);
    EXPECT_GE(took, 2.9);
    EXPECT_LT(took, 4.0);  // 3 x 1 s

    // Three tries of each, and the halt once.
    const std::vector<std::string> sent = focuser->commands();
    ASSERT_GE(sent.size(), 7u);
    EXPECT_EQ(std::vector<std::string>(sent.end() - 7, sent.end()),
              (std::vector<std::string>{"?P#", "?P#", "?P#", "CH#", "?T#", "?T#", "?T#"}));
    focuser->setFaults({});
    expectUsableAfterReopening();
}

}  // namespace
