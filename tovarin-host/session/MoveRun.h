#pragma once

#include <functional>
#include <vector>

#include "TovarinDriver.h"
#include "services/Clock.h"
#include "session/MotionWatch.h"
#include "session/MoveEnding.h"
#include "session/MoveFollower.h"

class FocuserGotoInterface2;
class FocuserTemperatureInterface;

// One move from start to standing, as every part of tovarin-host runs it:
// the command line's move, goto and halt, the conformance check and the
// Alpaca server's owner of the focuser. It sends the move (in legs, each no
// longer than the driver takes, through any stops on the way), follows each
// leg by MoveFollower's rules, halts when a halt is asked for or an ending
// calls for one, and then watches the focuser until it stands. How it
// ended is one MoveEnding. A move that did not arrive is never sent again.
//
// One thread at a time uses a run; the hooks run on that thread. Every halt
// it sends goes through the `halt` hook.
class MoveRun {
public:
    // What the focuser is doing as the run goes, for whoever shows it.
    enum class Stage { Moving, Halting, Watching, Ended };

    struct Settings {
        MoveFollower::Rules rules;
        MoveFollower::Pace pace;
        // The largest relative move the driver takes; longer ones go in legs.
        int largestMove = TovarinDriver::MaxMoveSteps;
        // How long a halted focuser may take to stand before the halt counts
        // as ignored.
        double haltGraceSeconds = 1.0;
        // Past the grace, or after a halt that failed, go on watching until
        // the focuser stands (a server, whose IsMoving must stay true while
        // the focuser moves), rather than end there (a command line, which
        // tells the person instead).
        bool watchUntilStanding = false;
        // Between reads while the focuser is watched: each read is a position
        // query on the wire.
        int watchReadMs = MotionWatch::ReadIntervalMs;
        double standingSeconds = MotionWatch::StandingSeconds;
    };
    struct Hooks {
        // Sends a halt and returns the driver's code (empty: abortMove).
        std::function<int()> halt;
        // How many halts have been asked for so far: one asked after the run
        // began halts the focuser (empty: none ever is).
        std::function<unsigned()> haltsAsked;
        // True once the focuser is to be let go of at once (a disconnect, the
        // program ending): a focuser that may be moving is halted first, and
        // not watched.
        std::function<bool()> letGo;
        // Told as each read of the position begins: each poll of a leg and
        // each read of the watch.
        std::function<void()> reading;
        // Told as each leg goes out, after each read, as a halt goes out and
        // once at the end, with the figures so far.
        std::function<void(Stage, const MoveEnding&)> progress;
    };

    // The temperature interface may be null when the pace reads none.
    MoveRun(FocuserGotoInterface2& motion, FocuserTemperatureInterface* temperature,
            Settings settings, Hooks hooks, Clock& clock = Clock::steady());

    // Moves from `from`, where the focuser stands as last read, to `target`,
    // through each of `via` first (a backlash approach is a stop past the
    // target and the target). A move of no steps sends nothing.
    const MoveEnding& move(int from, int target, const std::vector<int>& via = {});
    // Halts the focuser, whatever it is doing (it may be running a move that
    // a program stopped mid-move left behind), and watches it stand.
    const MoveEnding& halt();
    // Watches a focuser that was seen moving from `from` to `at` though no
    // move was sent here, until it stands; a halt asked meanwhile halts it.
    const MoveEnding& watch(int from, int at);

    const MoveEnding& ending() const { return result; }

private:
    void begin(MoveEnding::Cause cause, int from, int target);
    bool haltAskedNow() const;
    bool letGoNow() const;
    int sendHalt();
    // The follow of one leg ended without arriving: halts if it calls for it.
    const MoveEnding& legEnded(const MoveFollower::Move& m);
    // Ends for `cause`: halts a focuser that may be moving and watches it.
    const MoveEnding& haltAndWatch(MoveEnding::Cause cause);
    // Reads until the focuser stands, halting it again for each halt asked
    // meanwhile.
    const MoveEnding& watchUntilStanding();
    const MoveEnding& end();
    void tell(Stage stage);

    FocuserGotoInterface2& motion;
    FocuserTemperatureInterface* temperature;
    const Settings settings;
    const Hooks hooks;
    Clock& clock;
    MoveEnding result;
    // The halts asked for that a halt sent by this run has answered.
    unsigned answered = 0;
    // Where the focuser stood when the run began is known (not for halt()).
    bool positionKnown = true;
    // The focuser may be moving though no leg went out here.
    bool mayBeMoving = false;
};
