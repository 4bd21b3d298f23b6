/*
 * Sends one relative move and judges from repeated position reads how it ends. start() clears the
 * figures and sends the move, poll() makes one read and weighs it, and run() and follow() repeat
 * poll() until an ending is set. It sends no halt itself: it names the ending and leaves the rest
 * to its caller.
 */
#include "session/MoveFollower.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>

#include "FocuserGotoInterface2.h"
#include "FocuserTemperatureInterface.h"

MoveFollower::MoveFollower(FocuserGotoInterface2& m, FocuserTemperatureInterface* t, Rules r,
                           Pace p, Callbacks c, Clock& k)
    : motion(m), temperature(t), rules(r), pace(p), callbacks(std::move(c)), clock(k) {}

bool MoveFollower::start(int from, int steps) {
    figures = Move{};
    figures.from = figures.to = from;
    figures.steps = steps;
    // Added as long long because from + steps can overflow an int. From 900 with 300 steps and a
    // maximum of 1000, the target becomes 1000, though startMove() is still given all 300.
    const long long asked = static_cast<long long>(from) + steps;
    figures.target = static_cast<int>(std::clamp<long long>(asked, rules.minimum, rules.maximum));
    started = lastProgress = due = clock.now();
    if (steps == 0) {
        end(Ending::Arrived);
        return true;
    }
    if (int rc = motion.startMove(steps)) {
        figures.code = rc;
        return end(Ending::Failed);
    }
    figures.sent = true;
    bool complete = true;
    motion.isMoveComplete(complete);
    figures.reportedUnderWay = !complete;
    // Timed afresh once the move is out, so that the time startMove() took counts towards no
    // stall; `started` keeps the earlier time, so figures.seconds includes it.
    lastProgress = due = clock.now();
    return true;
}

bool MoveFollower::poll() {
    if (ended()) return false;
    if (stopAsked()) return end(Ending::Stopped);
    if (pace.pollIntervalMs > 0) {
        // Counted from the last due time, not from now, so reading does not stretch the interval:
        // at 100 ms, a poll that takes 30 ms is followed by a sleep of 70.
        due += std::chrono::milliseconds(pace.pollIntervalMs);
        clock.sleepUntil(due);
        if (stopAsked()) return end(Ending::Stopped);
    }
    if (callbacks.polling) callbacks.polling();
    if (pace.temperatureFirst && temperature != nullptr) {
        double celsius = 0;
        if (int rc = temperature->getTemperature(celsius)) figures.temperatureCode = rc;
    }
    int position = 0;
    if (int rc = motion.position(position)) {
        // A wait on the line may give way to the stop: that is no failure of the focuser's.
        if (stopAsked()) return end(Ending::Stopped);
        figures.code = rc;
        return end(Ending::Failed);
    }
    ++figures.polls;
    // Must come before the next line, as figures.to still holds the previous read. A change in
    // either direction counts as progress.
    if (position != figures.to) lastProgress = clock.now();
    figures.to = position;
    bool complete = false;
    motion.isMoveComplete(complete);
    figures.seconds = secondsSince(started);
    // A stop asked while the poll was under way comes first: its halt makes
    // the driver call the move complete at once, which is no arrival.
    if (stopAsked()) {
        end(Ending::Stopped);
    } else if (wentWrongWay(position)) {
        end(Ending::WrongWay);
    } else if (wentPast(position)) {
        // Weighed before `complete`: moving outward from 500 to 1000 with a tolerance of 2, a
        // focuser that reports it is done at 1010 has overshot, while one done at 990 has missed.
        end(Ending::Overshot);
    } else if (complete) {
        end(std::abs(position - figures.target) <= rules.tolerance ? Ending::Arrived
                                                                   : Ending::Missed);
    } else if (secondsSince(lastProgress) > rules.stallSeconds) {
        end(Ending::Stalled);
    } else if (pace.giveUpSeconds > 0 && figures.seconds > pace.giveUpSeconds) {
        end(Ending::GaveUp);
    }
    if (callbacks.progress) callbacks.progress(figures);
    return !ended();
}

const MoveFollower::Move& MoveFollower::run() {
    while (poll()) {
    }
    return figures;
}

const MoveFollower::Move& MoveFollower::follow(int from, int steps) {
    if (start(from, steps)) run();
    return figures;
}

bool MoveFollower::stopAsked() const {
    return callbacks.stopRequested && callbacks.stopRequested();
}

// A move of no steps is never followed, so every move followed has a direction.
bool MoveFollower::wentWrongWay(int position) const {
    // Moving outward from 5000 with 10 wrong-way steps allowed, 4990 still passes and 4989 does
    // not.
    return figures.steps > 0 ? position < figures.from - rules.wrongWaySteps
                             : position > figures.from + rules.wrongWaySteps;
}

bool MoveFollower::wentPast(int position) const {
    return figures.steps > 0 ? position > figures.target + rules.tolerance
                             : position < figures.target - rules.tolerance;
}

double MoveFollower::secondsSince(TimePoint t) const { return clock.secondsSince(t); }

// Always false, so that poll() can end and answer in one statement.
bool MoveFollower::end(Ending ending) {
    figures.ending = ending;
    return false;
}
