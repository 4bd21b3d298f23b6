/*
 * Judges from repeated position reads whether the focuser stands. look() makes one read and
 * updates the figures, untilStanding() repeats it at intervals, and standing() and moving() only
 * interpret what the last look() left.
 */
#include "session/MotionWatch.h"

#include <chrono>

#include "FocuserGotoInterface2.h"

MotionWatch::MotionWatch(FocuserGotoInterface2& m, Clock& c, double standingSeconds)
    : motion(m), clock(c), window(standingSeconds) {}

int MotionWatch::look() {
    int p = 0;
    if (int rc = motion.position(p)) return lastCode = rc;
    const Clock::TimePoint now = clock.now();
    bool complete = true;
    motion.isMoveComplete(complete);
    driverMoving = !complete;
    if (count == 0) first = p;
    // The first read after reset() has nothing to be compared with, so it never counts as a
    // change.
    changed = sinceReset > 0 && p != last;
    everMoved = everMoved || changed;
    if (sinceReset == 0 || changed) sameSince = now;
    last = p;
    lastRead = now;
    ++sinceReset;
    ++count;
    return 0;
}

bool MotionWatch::untilStanding(double giveUpSeconds, const std::function<bool()>& stop) {
    const Clock::TimePoint start = clock.now();
    const Clock::Duration bound = Clock::seconds(giveUpSeconds);
    for (;;) {
        if (look() != 0) return false;
        if (standing()) return true;
        const Clock::TimePoint next = lastRead + std::chrono::milliseconds(ReadIntervalMs);
        // Judged by when the next read is due: with a bound of 1 s and a read at 0.95 s, it gives
        // up without sleeping until 1.05 s.
        if (giveUpSeconds > 0 && next - start > bound) return false;
        if (stop && stop()) return false;
        clock.sleepUntil(next);
        if (stop && stop()) return false;
    }
}

bool MotionWatch::standing() const {
    return sinceReset >= 2 && !driverMoving &&
           std::chrono::duration<double>(lastRead - sameSince).count() >= window;
}

bool MotionWatch::moving() const { return changed || driverMoving; }
