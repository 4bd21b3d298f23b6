#pragma once

#include <functional>
#include <limits>

#include "services/Clock.h"

class FocuserGotoInterface2;
class FocuserTemperatureInterface;

// Follows one relative move to its end as a host does: polls the position
// (after a temperature read, if the pace asks for one) and judges by the
// rules given how the move ended. It never halts the focuser: MoveEnding
// says what each ending calls for, and MoveRun, which follows each leg of a
// move with one, does it. It runs a poll at a time (poll(), with
// nextPollDue() to wait on something else meanwhile), or to the end (run()).
// One thread at a time uses it; the callbacks run on that thread.
class MoveFollower {
public:
    using TimePoint = Clock::TimePoint;

    // A move that makes no progress for this long has stopped without saying so.
    static constexpr double StallSeconds = 5.0;
    // What a quick conformance run waits instead.
    static constexpr double QuickStallSeconds = 3.0;
    // One report's worth of jitter against the asked direction.
    static constexpr int WrongWaySteps = 2;

    struct Rules {
        double stallSeconds = StallSeconds;
        // How far past the start against the asked direction the focuser may
        // seem to go before the move is taken for going the wrong way.
        int wrongWaySteps = WrongWaySteps;
        // How far from its target the move may end, or pass it on the way,
        // and still have arrived.
        int tolerance = 0;
        // The focuser's limits: a move asked to go beyond one is meant to
        // end there. By default the target is as asked, never clamped.
        int minimum = std::numeric_limits<int>::min();
        int maximum = std::numeric_limits<int>::max();
    };
    // Back to back (no interval), or as a GUI host follows a move: a poll
    // every few hundred milliseconds with a temperature read before each.
    struct Pace {
        int pollIntervalMs = 0;
        bool temperatureFirst = false;
        // 0: only the end, a stall or the wrong way ends the follow.
        double giveUpSeconds = 0;
    };

    enum class Ending {
        UnderWay,  // not ended yet
        Arrived,   // the focuser said the move was over, within the tolerance of its target
        Missed,    // the focuser said the move was over, away from its target
        Overshot,  // went past its target beyond the tolerance while under way
        Failed,    // a call failed: `code`
        Stalled,   // no progress for the stall time
        WrongWay,  // went against the asked direction beyond the wrong-way steps
        GaveUp,    // still under way after the give-up time
        Stopped,   // the caller asked to stop following
    };
    // A move's figures, so far or at its end.
    struct Move {
        Ending ending = Ending::UnderWay;
        int code = 0;
        int from = 0;
        int steps = 0;
        // Where the move is meant to end: `from + steps`, within the rules' limits.
        int target = 0;
        // The last position read; `from` until one is.
        int to = 0;
        // From just before the move was sent to the last poll.
        double seconds = 0;
        int polls = 0;
        // The driver took the move (a move of no steps is never sent).
        bool sent = false;
        // isMoveComplete said false just after the move was sent.
        bool reportedUnderWay = false;
        // The last failure of a temperature read before a poll (0: none).
        int temperatureCode = 0;
    };
    struct Callbacks {
        // Told as each poll begins, once its turn has come.
        std::function<void()> polling;
        // Told after each poll, with the figures and the ending it came to.
        std::function<void(const Move&)> progress;
        // Asked before and after each poll's wait whether to stop following.
        std::function<bool()> stopRequested;
    };

    // The temperature interface may be null when the pace reads none.
    MoveFollower(FocuserGotoInterface2& motion, FocuserTemperatureInterface* temperature,
                 Rules rules, Pace pace, Callbacks callbacks, Clock& clock = Clock::steady());

    // Sends a move of `steps` from `from`, the position last read. False
    // when the driver refused it: the follow has then ended as Failed. A
    // move of no steps is no move: nothing is sent, and it has arrived
    // where it stands (the focuser would otherwise be asked to move inward
    // by nothing and judged against a direction it was never given).
    bool start(int from, int steps);
    // Waits for the next poll's turn, polls once and judges: true while the
    // move is still under way.
    bool poll();
    // Polls until the move has ended.
    const Move& run();
    // start(), then run().
    const Move& follow(int from, int steps);

    // When the next poll is due: now or past when the pace is back to back.
    TimePoint nextPollDue() const { return due; }
    const Move& move() const { return figures; }
    bool ended() const { return figures.ending != Ending::UnderWay; }

private:
    bool stopAsked() const;
    bool wentWrongWay(int position) const;
    bool wentPast(int position) const;
    double secondsSince(TimePoint t) const;
    bool end(Ending ending);

    FocuserGotoInterface2& motion;
    FocuserTemperatureInterface* temperature;
    Rules rules;
    Pace pace;
    Callbacks callbacks;
    Clock& clock;
    Move figures;
    TimePoint started{};
    TimePoint lastProgress{};
    TimePoint due{};
};
