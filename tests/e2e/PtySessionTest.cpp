/*
 * Puts a real driver session and a simulated focuser at the two ends of one pseudo-terminal, with
 * the port link and the settings file in the test's temporary folder. A test calls startFocuser,
 * then startSession, and opens the link itself; followMove needs that open link, and
 * expectUsableAfterReopening needs both ends running.
 */
#include "PtySessionTest.h"

#include <unistd.h>

#include <cstdio>

#include "FocuserDriverInterface.h"
#include "session/MoveFollower.h"

const std::string PtySessionTest::focuserPort = "the simulated focuser";

void PtySessionTest::SetUp() { ASSERT_FALSE(folder.empty()); }

void PtySessionTest::TearDown() {
    // The session is destroyed first, so whatever it still does with the port meets a running
    // focuser.
    session.reset();
    if (focuser) focuser->stop();
}

void PtySessionTest::startFocuser(SimulatedFocuser::Options options, int byteMicros) {
    PtyFocuser::Options p;
    p.focuser = options;
    p.sendByteMicros = p.receiveByteMicros = byteMicros;
    // startSession builds this same path for the default port, so the two must change together.
    p.linkPath = folder + "/focuser";
    focuser = std::make_unique<PtyFocuser>(p);
    std::string error;
    ASSERT_TRUE(focuser->start(error)) << error;
}

void PtySessionTest::startSession(const std::string& port) {
    FocuserSession::Setup setup;
    setup.pluginPath = TOVARIN_PLUGIN_PATH;
    setup.settingsPath = folder + "/settings.ini";
    setup.portOverride = port == focuserPort ? folder + "/focuser" : port;
    std::string error;
    session = FocuserSession::create(setup, error);
    ASSERT_TRUE(session) << error;
}

int PtySessionTest::followMove(int steps, int& position) {
    MoveFollower follower(session->motion(), nullptr, MoveFollower::Rules{}, MoveFollower::Pace{},
                          MoveFollower::Callbacks{});
    const MoveFollower::Move& m = follower.follow(position, steps);
    // Set even when the move failed, so the caller sees where it ended.
    position = m.to;
    if (m.ending == MoveFollower::Ending::Failed) return m.code;
    return m.ending == MoveFollower::Ending::Arrived ? 0 : -1;
}

void PtySessionTest::expectUsableAfterReopening() {
    EXPECT_EQ(session->link().closeLink(), 0);
    ASSERT_EQ(session->link().openLink(), 0) << session->serialFailure();
    int position = 0;
    EXPECT_EQ(session->motion().position(position), 0);
    EXPECT_EQ(position, focuser->position());
    EXPECT_EQ(followMove(50, position), 0);
    EXPECT_EQ(position, focuser->position());
}

SimulatedFocuser::Options PtySessionTest::fast() {
    SimulatedFocuser::Options o;
    // At 4000 steps a second, a 2000-step move lasts 0.5 s, about 25 reports at 20 ms.
    o.position = 30000;
    o.stepsPerSecond = 4000;
    o.reportIntervalMs = 20;
    return o;
}

double PtySessionTest::secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}
