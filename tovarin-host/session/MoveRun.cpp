#include "session/MoveRun.h"

#include <algorithm>
#include <chrono>

#include "FocuserGotoInterface2.h"
#include "services/SerialPortError.h"

namespace {

using Cause = MoveEnding::Cause;
using Halt = MoveEnding::Halt;

// A call that gave way to a halt, or to a stop of the program, has no news
// of the focuser's own.
bool gaveWay(int rc) {
    return rc == DriverError::GaveWayToHalt || rc == SerialPortError::Interrupted;
}

}  // namespace

MoveRun::MoveRun(FocuserGotoInterface2& m, FocuserTemperatureInterface* t, Settings s, Hooks h,
                 Clock& c)
    : motion(m), temperature(t), settings(std::move(s)), hooks(std::move(h)), clock(c) {}

const MoveEnding& MoveRun::move(int from, int target, const std::vector<int>& via) {
    const MoveFollower::Rules& rules = settings.rules;
    begin(Cause::UnderWay, from, std::clamp(target, rules.minimum, rules.maximum));
    std::vector<int> stops(via);
    stops.push_back(target);

    MoveFollower::Callbacks callbacks;
    callbacks.polling = hooks.reading;
    callbacks.stopRequested = [this] { return haltAskedNow() || letGoNow(); };
    callbacks.progress = [this](const MoveFollower::Move& m) {
        result.last = m;
        result.at = result.seenAt = m.to;
        tell(Stage::Moving);
    };
    for (const int stop : stops) {
        // A stop beyond a limit is meant to end at that limit.
        const int aim = std::clamp(stop, rules.minimum, rules.maximum);
        for (;;) {
            if (haltAskedNow() || letGoNow()) return haltAndWatch(Cause::HaltAsked);
            if (result.at == aim) break;
            const long long left = static_cast<long long>(stop) - result.at;
            const int steps = static_cast<int>(
                std::clamp<long long>(left, -settings.largestMove, settings.largestMove));
            MoveFollower follower(motion, temperature, rules, settings.pace, callbacks, clock);
            if (!follower.start(result.at, steps)) return legEnded(follower.move());
            ++result.legs;
            result.last = follower.move();
            tell(Stage::Moving);
            // A halt asked while the leg went out may have reached the wire
            // before it: the focuser is halted again, now that it is out.
            if (haltAskedNow() || letGoNow()) return haltAndWatch(Cause::HaltAsked);
            const MoveFollower::Move& m = follower.run();
            result.last = m;
            result.at = result.seenAt = m.to;
            if (m.ending != MoveFollower::Ending::Arrived) return legEnded(m);
            if (m.target == aim) break;
        }
    }
    result.cause = Cause::Arrived;
    result.stands = true;
    return end();
}

const MoveEnding& MoveRun::halt() {
    begin(Cause::HaltAsked, 0, 0);
    positionKnown = false;
    return haltAndWatch(Cause::HaltAsked);
}

const MoveEnding& MoveRun::watch(int from, int at) {
    begin(Cause::OnItsOwn, from, at);
    result.at = result.seenAt = at;
    mayBeMoving = true;
    tell(Stage::Watching);
    return watchUntilStanding();
}

void MoveRun::begin(Cause cause, int from, int target) {
    result = MoveEnding{};
    result.cause = cause;
    result.from = result.at = result.seenAt = from;
    result.target = target;
    result.stallSeconds = settings.rules.stallSeconds;
    answered = hooks.haltsAsked ? hooks.haltsAsked() : 0;
    positionKnown = true;
    mayBeMoving = cause != Cause::UnderWay;
}

bool MoveRun::haltAskedNow() const { return hooks.haltsAsked && hooks.haltsAsked() != answered; }

bool MoveRun::letGoNow() const { return hooks.letGo && hooks.letGo(); }

int MoveRun::sendHalt() {
    // Every halt asked for until now is answered by this one.
    answered = hooks.haltsAsked ? hooks.haltsAsked() : 0;
    return hooks.halt ? hooks.halt() : motion.abortMove();
}

const MoveEnding& MoveRun::legEnded(const MoveFollower::Move& m) {
    result.last = m;
    const bool stopped = m.ending == MoveFollower::Ending::Stopped ||
                         (m.ending == MoveFollower::Ending::Failed && gaveWay(m.code) &&
                          (haltAskedNow() || letGoNow()));
    if (stopped) return haltAndWatch(Cause::HaltAsked);
    result.code = m.code;
    if (MoveEnding::callsForHalt(m)) return haltAndWatch(MoveEnding::causeOf(m));
    result.cause = MoveEnding::causeOf(m);
    // Its "DONE" says it stands; so does a leg that never went out, after
    // one that arrived. A focuser that went away is nowhere to be seen.
    result.stands = result.cause != Cause::WentAway;
    return end();
}

const MoveEnding& MoveRun::haltAndWatch(Cause cause) {
    result.cause = cause;
    result.seenAt = result.at;
    // Nothing went out: the focuser stands where it stood.
    if (!mayBeMoving && result.legs == 0) {
        result.stands = true;
        return end();
    }
    mayBeMoving = true;
    tell(Stage::Halting);
    if (int rc = sendHalt()) {
        result.halt = Halt::Failed;
        result.haltCode = rc;
        if (!settings.watchUntilStanding || letGoNow()) return end();
    } else {
        result.halt = Halt::Held;
    }
    return watchUntilStanding();
}

const MoveEnding& MoveRun::watchUntilStanding() {
    MotionWatch watch(motion, clock, settings.standingSeconds);
    Clock::TimePoint since = clock.now();
    const Clock::Duration grace = Clock::seconds(settings.haltGraceSeconds);
    for (;;) {
        if (haltAskedNow()) {
            // Another halt asked meanwhile (a second client, a disconnect):
            // sent as asked, and the focuser judged afresh from it.
            tell(Stage::Halting);
            if (int rc = sendHalt()) {
                result.halt = Halt::Failed;
                result.haltCode = rc;
            } else {
                result.halt = Halt::Held;
                since = clock.now();
                watch.reset();
            }
        }
        if (letGoNow()) {
            // Let go of, the focuser is left halted: sent once more unless
            // the last halt went out and is not known to have failed to hold.
            if (result.halt != Halt::Held) {
                const int rc = sendHalt();
                result.halt = rc != 0 ? Halt::Failed : Halt::Unwatched;
                result.haltCode = rc;
            } else {
                result.halt = Halt::Unwatched;
            }
            result.stands = false;
            return end();
        }
        if (hooks.reading) hooks.reading();
        const int rc = watch.look();
        if (rc == SerialPortError::HungUp) {
            result.watchCode = rc;
            result.stands = false;
            return end();
        }
        if (rc != 0) {
            result.watchCode = rc;
            if (!settings.watchUntilStanding) return end();
        } else {
            ++result.watchReads;
            result.at = watch.position();
            if (!positionKnown) {
                result.from = result.seenAt = result.at;
                positionKnown = true;
            }
            tell(Stage::Watching);
        }
        // A read that gave way to a halt asked meanwhile answered the last
        // known position, which says nothing of whether the focuser stands.
        if (haltAskedNow()) continue;
        if (watch.standing()) {
            result.stands = true;
            return end();
        }
        const bool pastGrace = result.halt != Halt::None && clock.now() - since > grace;
        if (pastGrace && result.halt == Halt::Held && watch.movedAtAll()) {
            result.halt = Halt::Ignored;
            result.movedOnFrom = watch.firstPosition();
        }
        if (!settings.watchUntilStanding && (pastGrace || result.halt == Halt::Failed)) {
            return end();
        }
        const Clock::TimePoint last = rc == 0 ? watch.lastReadAt() : clock.now();
        clock.sleepUntil(last + std::chrono::milliseconds(settings.watchReadMs));
    }
}

const MoveEnding& MoveRun::end() {
    tell(Stage::Ended);
    return result;
}

void MoveRun::tell(Stage stage) {
    if (hooks.progress) hooks.progress(stage, result);
}
