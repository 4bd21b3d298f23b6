#include <signal.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "HostProgram.h"
#include "check/ConformanceCheck.h"
#include "fakes/TemporaryFolder.h"
#include "session/FocuserSession.h"
#include "simulator/PtyFocuser.h"
#include "simulator/WireGrammar.h"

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

// Ctrl-C at any step of the check, as a user presses it in its terminal:
// the run ends as stopped, with 130, saying what became of the focuser,
// which stands afterwards.
TEST(CheckInterruptedTest, CtrlCAtAnyStepExitsWith130) {
    using Command = WireGrammar::Command;
    const struct {
        const char* when;
        bool silent;
        Command after;
        const char* says;
    } cases[] = {
        {"while the link opens", true, Command::Handshake,
         "Interrupted before the link was open: nothing was sent to move the focuser."},
        {"while it reads", false, Command::Temperature, "Interrupted"},
        {"during a move", false, Command::Move,
         "Interrupted: the halt went out and the link is closed."},
    };
    for (const auto& c : cases) {
        PtyFocuser::Options o;
        o.focuser.faults.silent = c.silent;
        o.focuser.stepsPerSecond = 500;
        PtyFocuser focuser(o);
        std::string error;
        ASSERT_TRUE(focuser.start(error)) << error;
        TemporaryFolder folder("check-ctrl-c");
        HostProgram check({"--settings", folder / "settings.ini", "--plugin", TOVARIN_PLUGIN_PATH,
                           "--port", focuser.devicePath(), "check"});
        ASSERT_TRUE(check.started());
        const auto heard = [&] {
            for (const auto& command : focuser.commands()) {
                int steps = 0;
                if (WireGrammar::recognise(command, steps) == c.after) return true;
            }
            return false;
        };
        // The moment is the focuser's: what it has taken in, not a guess of time.
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!heard() && std::chrono::steady_clock::now() < end) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        ASSERT_TRUE(heard()) << c.when << "\n" << check.output();
        if (c.after == Command::Move) {
            while (!focuser.isMoving() && std::chrono::steady_clock::now() < end) {
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        }
        EXPECT_EQ(check.stop(SIGINT), 130) << c.when << "\n" << check.output();
        EXPECT_NE(check.output().find(c.says), std::string::npos) << c.when << "\n"
                                                                  << check.output();
        // The focuser takes in what the program sent just before it exited.
        const auto halted = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        while (focuser.isMoving() && std::chrono::steady_clock::now() < halted) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        EXPECT_FALSE(focuser.isMoving()) << c.when;
        focuser.stop();
    }
}

}  // namespace
