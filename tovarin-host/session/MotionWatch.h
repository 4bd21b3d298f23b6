#pragma once

#include <functional>

#include "services/Clock.h"

class FocuserGotoInterface2;

// Whether the focuser stands still, judged by what it does: its position,
// read again and again. The driver's own word covers only the moves it
// started on this link (a fresh link starts standing still, which keeps
// opening one quick), so a move that a program killed mid-move left running,
// or one that went on after a halt, shows only here: while the position
// changes between reads, the focuser is moving. One thread at a time uses a
// watch.
class MotionWatch {
public:
    // Unchanged for this long, with the driver following no move: standing.
    static constexpr double StandingSeconds = 0.3;
    // How often untilStanding() reads.
    static constexpr int ReadIntervalMs = 100;

    explicit MotionWatch(FocuserGotoInterface2& motion, Clock& clock = Clock::steady(),
                         double standingSeconds = StandingSeconds);

    // One read of the position: 0, or the driver's code, the figures then
    // left as they were.
    int look();
    // Reads until the focuser stands, `stop` says to stop, a read fails or
    // `giveUpSeconds` have passed (0: no such bound). True when it stands.
    bool untilStanding(double giveUpSeconds, const std::function<bool()>& stop = {});
    // Starts afresh: what was read before counts no more.
    void reset() { sinceReset = 0; }

    // Every read over the last StandingSeconds (and at least two) found the
    // same position, and the driver follows no move.
    bool standing() const;
    // Two reads in a row differed, or the driver follows a move.
    bool moving() const;
    // The position changed between any two reads since the watch began.
    bool movedAtAll() const { return everMoved; }
    int position() const { return last; }
    int firstPosition() const { return first; }
    int reads() const { return count; }
    // The code of the last read that failed (0: none).
    int code() const { return lastCode; }
    // When the last read that went well was made.
    Clock::TimePoint lastReadAt() const { return lastRead; }

private:
    FocuserGotoInterface2& motion;
    Clock& clock;
    double window;
    int sinceReset = 0;
    int count = 0;
    int first = 0;
    int last = 0;
    bool changed = false;
    bool everMoved = false;
    bool driverMoving = false;
    int lastCode = 0;
    Clock::TimePoint sameSince{};
    Clock::TimePoint lastRead{};
};
