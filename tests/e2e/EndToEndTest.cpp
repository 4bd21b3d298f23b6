#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "DriverError.h"
#include "FocuserDriverInterface.h"
#include "FocuserSession.h"
#include "FocuserTemperatureInterface.h"
#include "PtyFocuser.h"
#include "SerialPortError.h"
#include "SerialPortParams2Interface.h"
#include "StdHostString.h"

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point t) {
    return std::chrono::duration<double>(Clock::now() - t).count();
}

// The built plug-in loaded with dlopen, the real serial port, and the
// simulated focuser on a real pseudo-terminal.
class EndToEndTest : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/tovarin-e2e-XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        folder = tmpl;
    }
    void TearDown() override {
        session.reset();
        if (focuser) focuser->stop();
        std::remove((folder + "/settings.ini").c_str());
        ::rmdir(folder.c_str());
    }

    void startFocuser(SimulatedFocuser::Options o = SimulatedFocuser::Options()) {
        PtyFocuser::Options p;
        p.focuser = o;
        p.linkPath = folder + "/focuser";
        focuser = std::make_unique<PtyFocuser>(p);
        std::string error;
        ASSERT_TRUE(focuser->start(error)) << error;
    }
    void startSession(const std::string& port = "use-the-focuser") {
        FocuserSession::Setup setup;
        setup.pluginPath = TOVARIN_PLUGIN_PATH;
        setup.settingsPath = folder + "/settings.ini";
        setup.portOverride = port == "use-the-focuser" ? folder + "/focuser" : port;
        std::string error;
        session = FocuserSession::create(setup, error);
        ASSERT_TRUE(session) << error;
    }
    // Polls the position as the host does until the move ends or fails.
    int followMove(int& position, int maxPolls = 2000) {
        bool complete = false;
        for (int i = 0; i < maxPolls && !complete; ++i) {
            if (int rc = session->motion().position(position)) return rc;
            session->motion().isMoveComplete(complete);
        }
        return complete ? 0 : -1;
    }

    std::string folder;
    std::unique_ptr<PtyFocuser> focuser;
    std::unique_ptr<FocuserSession> session;
};

SimulatedFocuser::Options fast() {
    SimulatedFocuser::Options o;
    o.position = 30000;
    o.stepsPerSecond = 4000;
    o.reportIntervalMs = 20;
    return o;
}

TEST_F(EndToEndTest, MoveCycleOutAndBack) {
    startFocuser(fast());
    startSession();
    ASSERT_EQ(session->link().openLink(), 0);
    int position = 0;
    ASSERT_EQ(session->motion().position(position), 0);
    EXPECT_EQ(position, 30000);

    ASSERT_EQ(session->motion().startMove(300), 0);
    ASSERT_EQ(followMove(position), 0);
    EXPECT_EQ(position, 30300);
    ASSERT_EQ(session->motion().startMove(-300), 0);
    ASSERT_EQ(followMove(position), 0);
    EXPECT_EQ(position, 30000);
    ASSERT_EQ(session->link().closeLink(), 0);

    EXPECT_EQ(focuser->commands(),
              (std::vector<std::string>{"??#", "?P#", "?V#", "?P#", "?P#", "CO  300#", "?P#",
                                        "?P#", "CI  300#", "?P#"}));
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
    for (int i = 0; i < 5; ++i) ASSERT_EQ(session->motion().position(position), 0);
    ASSERT_EQ(session->motion().abortMove(), 0);
    bool complete = false;
    session->motion().isMoveComplete(complete);
    EXPECT_TRUE(complete);
    for (int i = 0; i < 100 && focuser->isMoving(); ++i) ::usleep(10000);
    EXPECT_FALSE(focuser->isMoving());
    int first = 0;
    int second = 0;
    ASSERT_EQ(session->motion().position(first), 0);
    ::usleep(100000);
    ASSERT_EQ(session->motion().position(second), 0);
    EXPECT_EQ(first, second);
    EXPECT_GT(first, 30000);
    EXPECT_LT(first, 35000);
}

TEST_F(EndToEndTest, HangUpMidMoveIsAnErrorNotAHangAndReconnectWorks) {
    SimulatedFocuser::Options o = fast();
    o.faults.hangUpAfterReports = 3;
    startFocuser(o);
    startSession();
    ASSERT_EQ(session->link().openLink(), 0);
    ASSERT_EQ(session->motion().startMove(5000), 0);
    const auto start = Clock::now();
    int position = 0;
    int rc = 0;
    for (int i = 0; i < 50 && rc == 0; ++i) rc = session->motion().position(position);
    EXPECT_EQ(rc, SerialPortError::HungUp);
    EXPECT_LT(secondsSince(start), 2.0);

    session->link().closeLink();
    std::string error;
    ASSERT_TRUE(focuser->replug(error)) << error;
    ASSERT_EQ(session->link().openLink(), 0) << session->serialFailure();
    bool complete = false;
    session->motion().isMoveComplete(complete);
    EXPECT_TRUE(complete);
    EXPECT_EQ(session->motion().position(position), 0);
}

TEST_F(EndToEndTest, WrongHandshakeGives203AndLeavesLinkOpen) {
    SimulatedFocuser::Options o = fast();
    o.faults.handshakeReply = "HELLO";
    startFocuser(o);
    startSession();
    EXPECT_EQ(session->link().openLink(), DriverError::BadHandshake);
    EXPECT_TRUE(session->link().linkIsOpen());
    EXPECT_EQ(session->link().closeLink(), 0);
    EXPECT_FALSE(session->link().linkIsOpen());
}

TEST_F(EndToEndTest, SilentFocuserTimesOutAfterThreeTriesInBoundedTime) {
    SimulatedFocuser::Options o = fast();
    o.faults.silent = true;
    startFocuser(o);
    startSession();
    const auto start = Clock::now();
    EXPECT_EQ(session->link().openLink(), DriverError::ReplyTimeout);
    const double took = secondsSince(start);
    EXPECT_GE(took, 2.9);
    EXPECT_LT(took, 4.0);
    EXPECT_EQ(focuser->commands(), (std::vector<std::string>{"??#", "??#", "??#"}));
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
    EXPECT_DOUBLE_EQ(t, -100.0);
    focuser->setTemperature(-3.5, true);
    ASSERT_EQ(session->temperature().getTemperature(t), 0);
    EXPECT_DOUBLE_EQ(t, -3.5);
}

} // namespace
