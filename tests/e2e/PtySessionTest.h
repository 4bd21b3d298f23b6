#pragma once

#include <chrono>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "fakes/TemporaryFolder.h"
#include "session/FocuserSession.h"
#include "simulator/PtyFocuser.h"

// The built plug-in loaded with dlopen, the stand-in host's real serial port,
// and the simulated focuser on a real pseudo-terminal, reached through a
// symlink that stays put when the focuser is unplugged and plugged in again.
class PtySessionTest : public ::testing::Test {
protected:
    using Clock = std::chrono::steady_clock;

    void SetUp() override;
    void TearDown() override;

    // `byteMicros`: each byte's time on the wire both ways (0 for none).
    void startFocuser(SimulatedFocuser::Options options = fast(), int byteMicros = 0);
    // A session whose port is the focuser's link unless another is named.
    void startSession(const std::string& port = focuserPort);
    // Moves from `position` and polls as the host does until the move ends,
    // leaving `position` where it ended: the code of a failed call, or -1 for
    // any other end than arriving.
    int followMove(int steps, int& position);
    // Closes and reopens the link; the driver must then work as new.
    void expectUsableAfterReopening();

    static SimulatedFocuser::Options fast();
    static double secondsSince(Clock::time_point start);
    static const std::string focuserPort;

    TemporaryFolder temporary{"e2e"};
    const std::string folder = temporary.path();
    std::unique_ptr<PtyFocuser> focuser;
    std::unique_ptr<FocuserSession> session;
};
