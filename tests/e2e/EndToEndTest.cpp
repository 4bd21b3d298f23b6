/*
 * Runs the loaded driver against a simulated focuser and checks both ends: what each driver call
 * returns, and what the focuser received or did. Tests that need a focuser start it before the
 * session, because the session's port is the link the focuser puts in the test's folder. The link
 * must then be opened before a move or a reading is asked for.
 */
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "FocuserDriverInterface.h"
#include "FocuserTemperatureInterface.h"
#include "PtySessionTest.h"
#include "SerialPortParams2Interface.h"
#include "TovarinDriver.h"
#include "services/StdHostString.h"
#include "session/FocuserSession.h"

namespace {

using EndToEndTest = PtySessionTest;

TEST_F(EndToEndTest, MoveCycleOutAndBack) {
    startFocuser(fast());
    startSession();
    ASSERT_EQ(session->link().openLink(), 0);
    int position = 0;
    ASSERT_EQ(session->motion().position(position), 0);
    EXPECT_EQ(position, 30000);

    ASSERT_EQ(followMove(300, position), 0);
    EXPECT_EQ(position, 30300);
    ASSERT_EQ(followMove(-300, position), 0);
    EXPECT_EQ(position, 30000);
    ASSERT_EQ(session->link().closeLink(), 0);

    // Opening sends the first three commands and the position call the fourth. Each move then adds
    // three: a position query, the move itself and a closing query. The sign travels as the
    // letter, so +300 goes out as "CO" and -300 as "CI". Polls during a move must add no query, or
    // the list no longer matches.
    EXPECT_EQ(focuser->commands(),
              (std::vector<std::string>{"??#", "?P#", "?V#", "?P#", "?P#", "CO  300#", "?P#", "?P#",
                                        "CI  300#", "?P#"}));
    EXPECT_TRUE(focuser->malformed().empty());
}

TEST_F(EndToEndTest, HaltMidMoveStopsTheFocuser) {
    SimulatedFocuser::Options o = fast();
    o.stepsPerSecond = 500;
    startFocuser(o);
    startSession();
    ASSERT_EQ(session->link().openLink(), 0);
    ASSERT_EQ(session->motion().startMove(5000), 0);
    int position = 0;
    // At 500 steps a second the 5000 steps would take 10 s, so after five polls the halt still
    // lands mid-move.
    for (int i = 0; i < 5; ++i) ASSERT_EQ(session->motion().position(position), 0);
    ASSERT_EQ(session->motion().abortMove(), 0);
    bool complete = false;
    session->motion().isMoveComplete(complete);
    EXPECT_TRUE(complete);
    // abortMove returns without waiting for the focuser to act, so allow it up to 1 s.
    for (int i = 0; i < 100 && focuser->isMoving(); ++i) ::usleep(10000);
    EXPECT_FALSE(focuser->isMoving());
    int first = 0;
    int second = 0;
    ASSERT_EQ(session->motion().position(first), 0);
    ::usleep(100000);
    ASSERT_EQ(session->motion().position(second), 0);
    // A focuser still moving would cover about 50 steps in the 100 ms between the two readings.
    EXPECT_EQ(first, second);
    EXPECT_GT(first, 30000);
    EXPECT_LT(first, 35000);
}

TEST_F(EndToEndTest, WrongHandshakeGives203AndLeavesLinkOpen) {
    SimulatedFocuser::Options o = fast();
    o.faults.handshakeReply = "HELLO";
    startFocuser(o);
    startSession();
    EXPECT_EQ(session->link().openLink(), DriverError::BadHandshake);
    // A refused handshake does not close the port; the caller still has to call closeLink.
    EXPECT_TRUE(session->link().linkIsOpen());
    EXPECT_EQ(session->link().closeLink(), 0);
    EXPECT_FALSE(session->link().linkIsOpen());
}

TEST_F(EndToEndTest, MissingPortIsNotLinked) {
    startSession(folder + "/no-such-port");
    EXPECT_EQ(session->link().openLink(), DriverError::NotLinked);
    EXPECT_FALSE(session->link().linkIsOpen());
}

TEST_F(EndToEndTest, PortNameSettingSurvivesARestart) {
    startFocuser(fast());
    startSession("");
    session->port().setPortName((folder + "/focuser").c_str());
    // Both sessions use the settings file in the test's folder, so the first must have stored the
    // name by the time it is gone.
    session.reset();
    startSession("");
    StdHostString name;
    session->port().getPortName(name);
    EXPECT_EQ(name.str(), folder + "/focuser");
    EXPECT_EQ(session->link().openLink(), 0);
}

TEST_F(EndToEndTest, FocuserWithoutSensorReportsNoReading) {
    SimulatedFocuser::Options o = fast();
    o.hasSensor = false;
    startFocuser(o);
    startSession();
    ASSERT_EQ(session->link().openLink(), 0);
    double t = 0;
    ASSERT_EQ(session->temperature().getTemperature(t), 0);
    // A missing sensor is not an error: the call returns 0 and -100 stands for no reading.
    EXPECT_DOUBLE_EQ(t, -100.0);
    focuser->setTemperature(-3.5, true);
    ASSERT_EQ(session->temperature().getTemperature(t), 0);
    EXPECT_DOUBLE_EQ(t, -3.5);
}

}  // namespace
