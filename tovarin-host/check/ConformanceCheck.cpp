#include "check/ConformanceCheck.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>

#include "DeviceTypes.h"
#include "FocuserDriverInterface.h"
#include "FocuserTemperatureInterface.h"
#include "SerialPortParams2Interface.h"
#include "TovarinDriver.h"
#include "services/SerialPortError.h"
#include "services/StatusText.h"
#include "services/StdHostString.h"
#include "session/BacklashPlan.h"
#include "session/FocuserSession.h"
#include "session/MotionWatch.h"

namespace {

using Cause = MoveEnding::Cause;
using Halt = MoveEnding::Halt;

constexpr double ColdestPlausible = -50.0;
constexpr double WarmestPlausible = 60.0;
// A host typically polls the position 2 to 10 times a second while it follows a move.
constexpr double SlowestHostPollsPerSecond = 2.0;
// How long the focuser is watched for standing still before the first move.
constexpr double StandingWatchSeconds = 1.0;

// Stalled, or still under way when the follow gave up: halted by the run.
bool neverEnded(const MoveEnding& e) {
    return e.cause == Cause::Stalled || e.cause == Cause::GaveUp;
}

std::string format(const char* pattern, double a, double b = 0, double c = 0) {
    char text[160];
    std::snprintf(text, sizeof text, pattern, a, b, c);
    return text;
}

}  // namespace

const char* ConformanceCheck::resultText(Result r) {
    switch (r) {
        case ConformanceCheck::Result::Pass:
            return "pass";
        case ConformanceCheck::Result::Fail:
            return "FAIL";
        case ConformanceCheck::Result::Info:
            return "info";
    }
    return "";
}

ConformanceCheck::ConformanceCheck(FocuserSession& s, Settings c, Reporter r, Clock& k)
    : session(s), settings(c), reporter(std::move(r)), clock(k) {}

ConformanceCheck::Outcome ConformanceCheck::run() {
    int start = 0;
    int maximum = 0;
    reporter.began("the plug-in's identity");
    bool linked = identity();
    if (linked) {
        reporter.began("the link");
        linked = link(start, maximum);
    }
    if (linked) {
        // Each step runs only while the run goes on and the focuser is still
        // there; once it has gone, one row says so instead of a row of failures.
        auto goOn = [&] {
            if (gone && !goneReported && !interrupted()) {
                goneReported = true;
                row("focuser still on the line", Result::Fail,
                    statusText(SerialPortError::HungUp) + "; the remaining checks were not run");
            }
            return !interrupted() && !gone;
        };
        const auto step = [&](const char* what) {
            if (!goOn()) return false;
            reporter.began(what);
            return true;
        };
        if (step("a move out and back")) moves(maximum);
        if (step("a move that takes up the backlash")) backlash(maximum);
        if (step("a halt mid-move")) halt(maximum);
        if (step("the temperature")) temperature();
        if (step("how fast the position can be polled")) pollingRate(maximum);
        if (step("a move followed at a slow host's pace")) slowHost(maximum);
        if (step("closing and opening the link")) reopen();
        if (step("the way back to the starting position")) restore(start);
        goOn();
    }
    // A link whose opening failed or gave way to the stop is not open, whatever the driver says.
    end.linked = opened && session.link().linkIsOpen();
    // A stop halts the focuser, unless the move under way has halted it already.
    if (stopped && end.linked && !haltedForStop) sendHalt();
    session.link().closeLink();
    if (stopped) return Outcome::Stopped;
    const bool failed = std::any_of(table.begin(), table.end(),
                                    [](const Row& r) { return r.result == Result::Fail; });
    return failed ? Outcome::Failed : Outcome::Passed;
}

bool ConformanceCheck::identity() {
    FocuserDriverInterface& d = session.driver();
    const long before = session.serialCalls();
    StdHostString name;
    d.deviceLongName(name);
    StdHostString details;
    d.driverDetails(details);
    SerialPortParams2Interface& p = session.port();
    const bool fixedLine = p.getBaudRate() == static_cast<int>(TovarinDriver::BaudRate) &&
                           p.getDataBits() == TovarinDriver::DataBits &&
                           p.getParity() == TovarinDriver::Parity &&
                           p.getStopBits() == TovarinDriver::StopBits &&
                           p.getFlowControl() == TovarinDriver::FlowControl;
    const bool answered =
        d.deviceType() == FocuserDeviceType && !name.str().empty() && d.driverVersion() > 0;
    judge("identity answers, no device I/O",
          answered && fixedLine && session.serialCalls() == before,
          name.str() + ", driver " + format("%.1f", d.driverVersion()) + ", " + lineText());

    int offered = 0;
    for (const char* id : {LinkInterfaceName, FocuserGotoInterface2Name,
                           SerialPortParams2InterfaceName, FocuserTemperatureInterfaceName}) {
        void* found = nullptr;
        d.findInterface(id, &found);
        offered += found != nullptr;
    }
    void* none = &offered;
    d.findInterface("com.bisque.TheSkyX.NoSuchInterface/1.0", &none);
    return judge("findInterface offers four interfaces", offered == 4 && none == nullptr,
                 format("%.0f of 4", offered));
}

bool ConformanceCheck::link(int& start, int& maximum) {
    const Clock::TimePoint t = clock.now();
    const int rc = session.link().openLink();
    opened = rc == 0;
    if (!judge("link opens, handshake answers", rc == 0,
               rc == 0 ? format("%.0f ms", clock.secondsSince(t) * 1000) : statusText(rc), rc)) {
        return false;
    }
    int minimum = -1;
    session.motion().minimumLimit(minimum);
    session.motion().maximumLimit(maximum);
    judge("maximum is positive", maximum > 0 && minimum == 0,
          format("%.0f to %.0f", minimum, maximum));
    const int prc = session.motion().position(start);
    judge("position within the limits", prc == 0 && start >= 0 && start <= maximum,
          prc == 0 ? format("%.0f", start) : statusText(prc), prc);
    if (prc != 0) return false;
    // The driver starts a fresh link standing still; only the focuser itself
    // shows whether it is (a move left running by a program stopped mid-move).
    MotionWatch watch(session.motion(), clock);
    const bool stands = watch.untilStanding(StandingWatchSeconds, [this] { return interrupted(); });
    if (watch.code() != 0) {
        judge("no move under way at first", false, statusText(watch.code()), watch.code());
        return false;
    }
    if (stopped) return false;
    judge("no move under way at first", stands,
          stands ? format("standing at %.0f", watch.position())
                 : format("moving, %.0f to %.0f: a move left running was halted",
                          watch.firstPosition(), watch.position()));
    start = stands ? watch.position() : haltAndWatch().at;
    return maximum > 0;
}

void ConformanceCheck::moves(int maximum) {
    int position = 0;
    if (!read("outward move", position)) return;
    StdHostString label;
    int size = 0;
    session.motion().stepChoice(1, label, size);
    size = std::min(size, std::max(1, maximum / 4));
    // Outward first unless the focuser is too near its outer limit.
    const int first = position + size <= maximum ? size : -size;
    for (int steps : {first, -first}) {
        const std::string name = steps > 0 ? "outward move" : "inward move";
        const MoveEnding m = follow(steps);
        if (stopped || gone) return;
        if (m.code != 0) {
            judge(name, false, m.reason(), m.code);
            continue;
        }
        // The target as asked, not clamped: a move that overshoots to a limit has missed it.
        const int target = m.from + steps;
        const bool underWay = m.last.reportedUnderWay;
        judge(name + ": under way until done", underWay,
              underWay ? "isMoveComplete false while moving" : "complete at once");
        // A move that went nowhere went no way at all, least of all the right one.
        judge(name + ": right direction", m.cause != Cause::WrongWay && m.seenAt != m.from,
              format("%.0f to %.0f", m.from, m.seenAt));
        const double seconds = m.last.seconds;
        const double speed = seconds > 0 ? std::abs(m.seenAt - m.from) / seconds : 0;
        const bool arrived = m.arrived() && std::abs(m.at - target) <= settings.tolerance;
        judge(name + ": reaches its target", arrived,
              neverEnded(m) ? format("never ended; stuck at %.0f, target %.0f", m.seenAt, target)
              : arrived     ? format("%.0f of %.0f, %.2f s", m.at, target, seconds) +
                              format(", %.0f steps/s", speed)
                        : m.reason());
    }
}

void ConformanceCheck::backlash(int maximum) {
    const std::string name = "backlash taken up";
    const int play = settings.backlash;
    if (play == 0) {
        row(name, Result::Info, "none stored: moves go straight to their targets");
        return;
    }
    int position = 0;
    if (!read(name, position)) return;
    const char* ends = play > 0 ? "outward" : "inward";
    // Against the final direction: the move that goes past its target and back.
    const int way = play > 0 ? -1 : 1;
    const int room = way < 0 ? position : maximum - position;
    StdHostString label;
    int size = 0;
    session.motion().stepChoice(1, label, size);
    size = std::min({size, std::max(1, maximum / 4), room});
    if (size <= 0) {
        row(name, Result::Info,
            format("at the limit %.0f: no room for a move against the final direction", position));
        return;
    }
    const int target = position + way * size;
    const BacklashPlan plan = BacklashPlan::plan(position, target, play, maximum);
    // The farthest the focuser was seen beyond the target on the way.
    int farthest = target;
    MoveRun::Hooks hooks = runHooks();
    hooks.progress = [&](MoveRun::Stage, const MoveEnding& e) {
        if ((e.at - target) * way > (farthest - target) * way) farthest = e.at;
    };
    MoveRun run(session.motion(), nullptr, runSettings(), hooks, clock);
    const MoveEnding m =
        plan.straight() ? run.move(position, target) : run.move(position, target, {plan.legs[0]});
    if (m.wentAway()) gone = true;
    if (m.halt == Halt::Failed && !stopped) {
        judge("halt after a failed move", false, statusText(m.haltCode), m.haltCode);
    }
    if (stopped || gone) return;
    const bool past = plan.straight() || (farthest - plan.legs[0]) * way >= 0;
    const bool ok = m.arrived() && std::abs(m.at - target) <= settings.tolerance && past;
    std::string figure = format("%.0f steps, ends ", std::abs(play)) + ends + ": " +
                         format("%.0f to %.0f, then %.0f", position, farthest, m.at);
    if (plan.cutAtLimit) figure += format(" (cut to %.0f steps at the limit)", plan.overshoot);
    judge(name, ok,
          ok            ? figure
          : m.arrived() ? figure + format(", not past %.0f", plan.legs[0])
                        : m.reason(),
          m.code);
}

MoveEnding ConformanceCheck::follow(int steps, const MoveFollower::Pace& pace) {
    int from = 0;
    if (int rc = session.motion().position(from)) {
        MoveEnding failed;
        failed.cause = rc == SerialPortError::HungUp ? Cause::WentAway : Cause::Failed;
        failed.code = rc;
        failed.stallSeconds = stallSeconds();
        if (rc == SerialPortError::HungUp) gone = true;
        return failed;
    }
    MoveRun run(session.motion(), &session.temperature(), runSettings(pace), runHooks(), clock);
    const MoveEnding m = run.move(from, from + steps);
    if (m.wentAway()) gone = true;
    if (m.halt == Halt::Failed && !stopped) {
        judge("halt after a failed move", false, statusText(m.haltCode), m.haltCode);
    }
    return m;
}

void ConformanceCheck::halt(int maximum) {
    int position = 0;
    if (!read("halt mid-move", position)) return;
    const int room = std::max(position, maximum - position);
    const int steps = (position <= maximum - position ? 1 : -1) * std::min(room, 5000);
    // Followed for a moment, then halted as a person would halt it; the
    // driver's word right after the halt is the first thing judged.
    const double haltAfter = settings.quick ? 0.3 : 0.5;
    const Clock::TimePoint started = clock.now();
    MoveRun::Hooks hooks = runHooks([&] { return clock.secondsSince(started) >= haltAfter; });
    bool complete = false;
    hooks.halt = [&] {
        const int rc = sendHalt();
        session.motion().isMoveComplete(complete);
        return rc;
    };
    MoveRun run(session.motion(), nullptr, runSettings(), hooks, clock);
    MoveEnding h = run.move(position, position + steps);
    if (h.wentAway()) gone = true;
    if (interrupted() || gone) return;
    if (h.legs == 0) {
        judge("halt mid-move", false, statusText(h.code), h.code);
        return;
    }
    // A focuser quicker than the halt's moment is halted standing, all the same.
    if (h.arrived()) h = run.halt();
    if (h.wentAway()) gone = true;
    if (interrupted() || gone) return;
    if (h.cause != Cause::HaltAsked) {
        // Halted all the same: a focuser that cannot be followed is better left standing.
        judge(
            "halt mid-move", false,
            h.cause == Cause::Failed ? "position while moving: " + statusText(h.code) : h.reason(),
            h.code);
        return;
    }
    const bool out = h.halt != Halt::Failed;
    if (!judge("halt: move ends at once", out && complete,
               out ? (complete ? "complete after abortMove" : "still under way")
                   : statusText(h.haltCode),
               h.haltCode)) {
        return;
    }
    const bool held = h.halt == Halt::Held && h.stands;
    judge("halt: position stops changing", held,
          held ? format("stopped at %.0f", h.at)
               : format("moved on from %.0f to %.0f", h.movedOnFrom, h.at));
    // Moving on after a halt that did not hold would judge the further move on a moving focuser.
    const int stood = held ? h.at : haltAndWatch().at;
    if (interrupted() || gone) return;
    const int further = position > stood ? 10 : -10;
    const MoveEnding after = follow(further);
    if (stopped || gone) return;
    // The steps asked, in the direction asked, within the tolerance: its code
    // and its end alone would pass a focuser that never moved.
    const bool works =
        after.arrived() && after.at != after.from && (after.at > after.from) == (further > 0);
    judge("halt: a further move works", works,
          works ? format("%.0f to %.0f", after.from, after.at)
                : after.reason() + format(" (%.0f steps asked from %.0f)", further, after.from),
          after.code);
}

void ConformanceCheck::temperature() {
    const int reads = settings.quick ? 2 : 5;
    double low = 1e9;
    double high = -1e9;
    int failures = 0;
    int noReading = 0;
    int lastCode = 0;
    for (int i = 0; i < reads; ++i) {
        double t = 0;
        if (int rc = session.temperature().getTemperature(t)) {
            ++failures;
            lastCode = rc;
            continue;
        }
        if (t == TovarinDriver::NoTemperature) {
            ++noReading;
            continue;
        }
        low = std::min(low, t);
        high = std::max(high, t);
    }
    if (failures > 0) {
        judge("temperature", false, statusText(lastCode), lastCode);
    } else if (noReading == reads) {
        row("temperature", Result::Info, "no sensor (the focuser gives no reading)");
    } else {
        judge("temperature", low >= ColdestPlausible && high <= WarmestPlausible,
              format("%.1f to %.1f °C", low, high) + format(" over %.0f reads", reads));
    }
}

void ConformanceCheck::pollingRate(int maximum) {
    FocuserGotoInterface2& motion = session.motion();
    const double window = settings.quick ? 0.5 : 1.0;
    auto rateOf = [&](bool& ok) {
        int calls = 0;
        const Clock::TimePoint start = clock.now();
        bool complete = false;
        while (clock.secondsSince(start) < window && !interrupted()) {
            int p = 0;
            if (int rc = motion.position(p)) {
                ok = false;
                if (rc == SerialPortError::HungUp) gone = true;
                break;
            }
            ++calls;
            motion.isMoveComplete(complete);
        }
        return calls / clock.secondsSince(start);
    };
    auto judgeRate = [&](const std::string& name, double rate, bool ok) {
        judge(name, ok && rate >= SlowestHostPollsPerSecond,
              format("%.1f calls/s (a host needs 2 to 10)", rate));
    };
    bool ok = true;
    judgeRate("position polling, idle", rateOf(ok), ok);
    if (gone) return;
    int position = 0;
    if (!read("position polling, moving", position)) return;
    const int steps =
        position <= maximum / 2 ? std::min(2000, maximum - position) : -std::min(2000, position);
    if (int rc = motion.startMove(steps)) {
        judge("position polling, moving", false, statusText(rc), rc);
        return;
    }
    ok = true;
    const double moving = rateOf(ok);
    const MoveEnding h = haltAndWatch();
    const int halted = h.halt == Halt::Failed ? h.haltCode : 0;
    if (halted != 0) {
        judge("position polling, moving", false, "the halt after it: " + statusText(halted),
              halted);
        return;
    }
    judgeRate("position polling, moving", moving, ok);
}

// A move followed as a GUI follows it must be seen to end within one poll of
// the focuser arriving. The same distance followed back to back tells when
// the focuser arrives.
void ConformanceCheck::slowHost(int maximum) {
    const int pollMs = settings.quick ? 300 : 500;
    const std::string name = "slow host: move ends within one poll";
    int position = 0;
    if (int rc = session.motion().position(position)) {
        judge(name, false, statusText(rc), rc);
        return;
    }
    const int distance = settings.quick ? 1000 : 2000;
    const int steps = position <= maximum / 2 ? std::min(distance, maximum - position)
                                              : -std::min(distance, position);
    const MoveEnding reference = follow(steps);
    if (stopped || gone) return;
    if (!reference.arrived()) {
        judge(name, false, "the reference move: " + reference.reason(), reference.code);
        return;
    }
    MoveFollower::Pace gui;
    gui.pollIntervalMs = pollMs;
    gui.temperatureFirst = true;
    gui.giveUpSeconds = reference.last.seconds + 10.0 * pollMs / 1000.0;
    const MoveEnding slow = follow(-steps, gui);
    if (stopped || gone) return;
    const double lag = slow.last.seconds - reference.last.seconds;
    const std::string pace = format(" (a poll every %.0f ms, temperature before each)", pollMs);
    if (slow.code != 0) {
        judge(name, false, statusText(slow.code), slow.code);
    } else if (neverEnded(slow)) {
        judge(name, false, format("not ended %.1f s after the focuser arrived", lag) + pace);
    } else {
        // A little over one poll: the focuser's own report schedule and the wire.
        judge(
            name, lag <= pollMs / 1000.0 + 0.15 && slow.at == position,
            format("ended %.2f s after the focuser arrived, at %.0f", std::max(0.0, lag), slow.at) +
                pace);
    }
}

void ConformanceCheck::reopen() {
    int before = 0;
    int after = 0;
    if (!read("link closes and opens again", before)) return;
    const int closed = session.link().closeLink();
    const bool wasClosed = !session.link().linkIsOpen();
    const int rc = session.link().openLink();
    const int prc = rc == 0 ? session.motion().position(after) : rc;
    judge("link closes and opens again",
          closed == 0 && wasClosed && rc == 0 && prc == 0 && after == before,
          rc == 0 ? format("position %.0f before, %.0f after", before, after) : statusText(rc), rc);
}

void ConformanceCheck::restore(int start) {
    int position = 0;
    if (int rc = session.motion().position(position)) {
        judge("starting position restored", false, "cannot read the position: " + statusText(rc),
              rc);
        return;
    }
    if (position == start) {
        judge("starting position restored", true, format("%.0f", start));
        return;
    }
    const MoveEnding back = follow(start - position);
    if (stopped || gone) return;
    const bool restored = back.arrived() && std::abs(back.at - start) <= settings.tolerance;
    judge("starting position restored", restored,
          restored ? format("%.0f", back.at) : back.reason(), back.code);
}

void ConformanceCheck::row(const std::string& name, Result result, const std::string& figure) {
    // Whatever was measured after a stop request was cut short: it proves nothing.
    if (interrupted()) return;
    table.push_back({name, result, figure});
    reporter.row(table.back());
}

bool ConformanceCheck::judge(const std::string& name, bool ok, const std::string& figure,
                             int code) {
    // Gone is gone: one row says so (run() adds it), none for what it cut short.
    if (code == SerialPortError::HungUp) gone = true;
    if (gone) return false;
    row(name, ok ? Result::Pass : Result::Fail, figure);
    return ok;
}

bool ConformanceCheck::read(const std::string& name, int& position) {
    const int rc = session.motion().position(position);
    if (rc != 0) judge(name, false, "cannot read the position: " + statusText(rc), rc);
    return rc == 0;
}

double ConformanceCheck::stallSeconds() const {
    return settings.quick ? MoveFollower::QuickStallSeconds : MoveFollower::StallSeconds;
}

MoveRun::Settings ConformanceCheck::runSettings(const MoveFollower::Pace& pace) const {
    MoveRun::Settings run;
    run.rules.stallSeconds = stallSeconds();
    // A conformant focuser never reports a step back from where it started.
    run.rules.wrongWaySteps = 0;
    run.rules.tolerance = settings.tolerance;
    run.pace = pace;
    run.haltGraceSeconds = settings.quick ? 0.5 : 1.0;
    return run;
}

MoveRun::Hooks ConformanceCheck::runHooks(std::function<bool()> asked) {
    MoveRun::Hooks hooks;
    hooks.halt = [this] { return sendHalt(); };
    hooks.haltsAsked = [this, asked] { return interrupted() || (asked && asked()) ? 1u : 0u; };
    return hooks;
}

MoveEnding ConformanceCheck::haltAndWatch() {
    MoveRun run(session.motion(), nullptr, runSettings(), runHooks(), clock);
    const MoveEnding h = run.halt();
    if (h.wentAway()) gone = true;
    return h;
}

int ConformanceCheck::sendHalt() {
    if (!interrupted()) return session.motion().abortMove();
    // The halt that ends a stopped run: its waits are waits again.
    reporter.halting();
    end.haltCode = session.motion().abortMove();
    end.halted = end.haltCode == 0;
    haltedForStop = true;
    return end.haltCode;
}

bool ConformanceCheck::interrupted() {
    if (!stopped && reporter.stopRequested()) stopped = true;
    return stopped;
}
