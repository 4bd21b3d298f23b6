#include <unistd.h>

#include <gtest/gtest.h>

#include "FocuserDriverInterface.h"
#include "FocuserTemperatureInterface.h"
#include "PtySessionTest.h"
#include "SerialPortError.h"
#include "TovarinDriver.h"

namespace {

// Each scenario puts one fault of a real line or focuser on the wire, checks
// what the driver makes of it, and ends with the fault gone and the driver
// working again after closeLink and openLink.
using FaultScenarioTest = PtySessionTest;

TEST_F(FaultScenarioTest, NoiseAheadOfTheFirstReplyThenAnswers) {
    SimulatedFocuser::Options o = fast();
    o.faults.noiseBeforeFirstReply = "\x7f\x13~x?!\xfe";
    startFocuser(o);
    startSession();
    EXPECT_EQ(session->link().openLink(), DriverError::BadHandshake);
    expectUsableAfterReopening();
}

TEST_F(FaultScenarioTest, ReplyWithoutTerminatorTimesOut) {
    SimulatedFocuser::Options o = fast();
    o.faults.noTerminator = true;
    startFocuser(o);
    startSession();
    EXPECT_EQ(session->link().openLink(), DriverError::ReplyTimeout);
    focuser->setFaults({});
    expectUsableAfterReopening();
}

TEST_F(FaultScenarioTest, BytesJustInsideTheTimeoutStillArrive) {
    startFocuser();
    startSession();
    ASSERT_EQ(session->link().openLink(), 0);
    focuser->setSendByteMicros(900000);
    double t = 0;
    const auto start = Clock::now();
    EXPECT_EQ(session->temperature().getTemperature(t), 0);  // "T25#": four bytes, 900 ms apart
    EXPECT_DOUBLE_EQ(t, 12.5);
    EXPECT_GE(secondsSince(start), 3.5);
    focuser->setSendByteMicros(0);
    expectUsableAfterReopening();
}

TEST_F(FaultScenarioTest, BytesJustOutsideTheTimeoutGive209) {
    startFocuser();
    startSession();
    ASSERT_EQ(session->link().openLink(), 0);
    focuser->setSendByteMicros(1100000);
    double t = 0;
    EXPECT_EQ(session->temperature().getTemperature(t), DriverError::ReplyTimeout);
    focuser->setSendByteMicros(0);
    ::usleep(100000);  // the line recovers: what was still on its way lands, stale
    expectUsableAfterReopening();
}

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

TEST_F(FaultScenarioTest, DroppedBytesNeverPassForAnAnswer) {
    SimulatedFocuser::Options o = fast();
    o.faults.dropEveryNthByte = 3;
    startFocuser(o);
    startSession();
    // "OK#" loses its '#': every try times out rather than reading a half reply.
    EXPECT_EQ(session->link().openLink(), DriverError::ReplyTimeout);
    focuser->setFaults({});
    expectUsableAfterReopening();
}

TEST_F(FaultScenarioTest, HangUpMidMoveThenReconnect) {
    SimulatedFocuser::Options o = fast();
    o.faults.hangUpAfterReports = 2;
    startFocuser(o);
    startSession();
    ASSERT_EQ(session->link().openLink(), 0);
    ASSERT_EQ(session->motion().startMove(2000), 0);
    int position = 0;
    int rc = 0;
    for (int i = 0; i < 50 && rc == 0; ++i) rc = session->motion().position(position);
    EXPECT_EQ(rc, SerialPortError::HungUp);
    EXPECT_EQ(session->motion().position(position), SerialPortError::HungUp);
    std::string error;
    ASSERT_TRUE(focuser->replug(error)) << error;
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
    focuser->setFaults({});
    expectUsableAfterReopening();
}

}  // namespace
