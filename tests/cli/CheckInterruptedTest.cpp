/*
 * Runs a conformance check against a simulated focuser that stays silent, and asks it to stop from
 * a second thread while the link is still opening. Two flags join the parts: the stopper thread
 * sets one, the check's halting callback sets the other, and the session's give-up hook reads
 * both.
 */
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "check/ConformanceCheck.h"
#include "fakes/TemporaryFolder.h"
#include "session/FocuserSession.h"
#include "simulator/PtyFocuser.h"

namespace {

std::atomic<bool> stopAsked{false};
std::atomic<bool> shuttingDown{false};
// True from the stop request until halting begins, so what is sent while shutting down is not
// abandoned because of that same request.
bool giveUp() { return stopAsked && !shuttingDown; }

// Ctrl-C while the check waits for a silent focuser to answer the handshake:
// nothing more goes out, and no halt is claimed for a link that never opened.
TEST(CheckInterruptedTest, AStopWhileTheLinkOpensSendsNothingMoreAndClaimsNoHalt) {
    PtyFocuser::Options o;
    o.focuser.faults.silent = true;
    PtyFocuser focuser(o);
    std::string error;
    ASSERT_TRUE(focuser.start(error)) << error;
    TemporaryFolder folder("check-stop");
    FocuserSession::Setup setup;
    setup.pluginPath = TOVARIN_PLUGIN_PATH;
    setup.settingsPath = folder / "settings.ini";
    setup.portOverride = focuser.devicePath();
    setup.giveUp = giveUp;
    auto session = FocuserSession::create(setup, error);
    ASSERT_TRUE(session) << error;

    ConformanceCheck::Reporter reporter;
    reporter.row = [](const ConformanceCheck::Row&) {};
    reporter.stopRequested = [] { return stopAsked.load(); };
    reporter.halting = [] { shuttingDown = true; };
    std::thread stopper([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));  // into the first wait
        stopAsked = true;
    });
    ConformanceCheck check(*session, ConformanceCheck::Settings{}, reporter);
    const ConformanceCheck::Outcome outcome = check.run();
    // Joined before the expectations, since destroying a thread that is still joinable ends the
    // process.
    stopper.join();

    EXPECT_EQ(outcome, ConformanceCheck::Outcome::Stopped);
    EXPECT_FALSE(check.ending().linked);
    EXPECT_FALSE(check.ending().halted);
    // One handshake and nothing after it: neither a retry nor a halt.
    EXPECT_EQ(focuser.commands(), std::vector<std::string>{"??#"});
    session.reset();
    focuser.stop();
}

}  // namespace
