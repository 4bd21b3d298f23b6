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
// The moves of the halt and of the polling while moving, where the travel holds them.
constexpr int HaltedMoveSteps = 5000;
constexpr int PolledMoveSteps = 2000;
// The move after the halt, back the way the focuser came.
constexpr int FurtherMoveSteps = 10;

// Stalled, or still under way when the follow gave up: halted by the run.
bool neverEnded(const MoveEnding& e) {
    return e.cause == Cause::Stalled || e.cause == Cause::GaveUp;
}

// The numbers travel as doubles, so a pattern must use floating conversions, "%.0f" for a whole
// number. Arguments the pattern does not use are ignored, and text beyond 159 characters is cut
// off.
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
    // Reached only by a value outside the enum. Having no default above lets a compiler warn when
    // a new Result is not handled.
    return "";
}

const std::vector<std::string>& ConformanceCheck::rowNames() {
    static const std::vector<std::string> names{
        "identity answers, no device I/O",
        "findInterface offers four interfaces",
        "link opens, handshake answers",
        "maximum is positive",
        "position within the limits",
        "no move under way at first",
        "outward move",
        "outward move: under way until done",
        "outward move: right direction",
        "outward move: reaches its target",
        "inward move",
        "inward move: under way until done",
        "inward move: right direction",
        "inward move: reaches its target",
        "backlash taken up",
        "halt after a failed move",
        "halt mid-move",
        "halt: move ends at once",
        "halt: position stops changing",
        "halt: a further move works",
        "temperature",
        "position polling, idle",
        "position polling, moving",
        "slow host: move ends within one poll",
        "link closes and opens again",
        "starting position restored",
        "focuser still on the line",
    };
    return names;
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

// The serial call count is taken before the driver's first answer and compared after the last, so
// an identity answer that went out to the device to be found shows up as a changed count.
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

    // The pointer starts at null for each name, so an interface found earlier cannot count for a
    // later one that is not offered.
    int offered = 0;
    for (const char* id : {LinkInterfaceName, FocuserGotoInterface2Name,
                           SerialPortParams2InterfaceName, FocuserTemperatureInterfaceName}) {
        void* found = nullptr;
        d.findInterface(id, &found);
        offered += found != nullptr;
    }
    // Starts out non-null on purpose: the check passes only if findInterface() clears the pointer
    // for an unknown name, not if it leaves it untouched.
    void* none = &offered;
    d.findInterface("com.bisque.TheSkyX.NoSuchInterface/1.0", &none);
    // This row alone decides whether the run goes on to the link; a failed identity row above is
    // recorded but does not end the run.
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
        Witness w;
        const MoveEnding m = follow(steps, MoveFollower::Pace{}, &w);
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
        const bool there = m.arrived() && std::abs(m.at - target) <= settings.tolerance;
        // The driver also ends a move whose focuser fell silent: no word that it is over.
        const bool done = saidDone(w);
        judge(name + ": reaches its target", there && done,
              neverEnded(m) ? format("never ended; stuck at %.0f, target %.0f", m.seenAt, target)
              : there && done
                  ? format("%.0f of %.0f, %.2f s", m.at, target, seconds) + ", " + speedText(w, m)
              : there ? format("stood at %.0f of %.0f after %.2f s, but the focuser never said "
                               "the move was over (no DONE)",
                               m.at, target, seconds)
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
    const long donesBefore = session.movesDone();
    MoveRun run(session.motion(), nullptr, runSettings(), hooks, clock);
    const MoveEnding m =
        plan.straight() ? run.move(position, target) : run.move(position, target, {plan.legs[0]});
    if (m.wentAway()) gone = true;
    if (m.halt == Halt::Failed && !stopped) {
        judge("halt after a failed move", false, statusText(m.haltCode), m.haltCode);
    }
    if (stopped || gone) return;
    const bool past = plan.straight() || (farthest - plan.legs[0]) * way >= 0;
    // Each leg's end is the focuser's own word, its "DONE".
    const bool done = session.movesDone() - donesBefore >= m.legs;
    const bool ok = m.arrived() && done && std::abs(m.at - target) <= settings.tolerance && past;
    std::string figure = format("%.0f steps, ends ", std::abs(play)) + ends + ": " +
                         format("%.0f to %.0f, then %.0f", position, farthest, m.at);
    if (plan.cutAtLimit) figure += format(" (cut to %.0f steps at the limit)", plan.overshoot);
    judge(name, ok,
          ok             ? figure
          : !m.arrived() ? m.reason()
          : !done        ? figure + ", without the focuser's DONE"
                         : figure + format(", not past %.0f", plan.legs[0]),
          m.code);
}

MoveEnding ConformanceCheck::follow(int steps, const MoveFollower::Pace& pace, Witness* w) {
    int from = 0;
    if (int rc = session.motion().position(from)) {
        MoveEnding failed;
        failed.cause = rc == SerialPortError::HungUp ? Cause::WentAway : Cause::Failed;
        failed.code = rc;
        failed.stallSeconds = stallSeconds();
        if (rc == SerialPortError::HungUp) gone = true;
        return failed;
    }
    MoveRun::Hooks hooks = runHooks();
    if (w != nullptr) {
        *w = beginWitness();
        hooks.progress = [this, w](MoveRun::Stage, const MoveEnding& e) { witness(*w, e); };
    }
    MoveRun run(session.motion(), &session.temperature(), runSettings(pace), hooks, clock);
    const MoveEnding m = run.move(from, from + steps);
    if (m.wentAway()) gone = true;
    if (m.halt == Halt::Failed && !stopped) {
        judge("halt after a failed move", false, statusText(m.haltCode), m.haltCode);
    }
    return m;
}

ConformanceCheck::Witness ConformanceCheck::beginWitness() const {
    Witness w;
    w.reportsBefore = w.reportsSeen = session.positionReports();
    w.donesBefore = session.movesDone();
    return w;
}

void ConformanceCheck::witness(Witness& w, const MoveEnding& e) const {
    if (e.legs == 0 || (e.legs == w.legs && e.last.polls == w.polls)) return;
    w.legs = e.legs;
    w.polls = e.last.polls;
    // Timed from the moment the move command was on the wire, which is when
    // the focuser sets off; the driver's position read ahead of it is not.
    if (w.polls == 0) {
        w.sent = clock.now();
        return;
    }
    const long reports = session.positionReports();
    // A poll that a report answered, of a focuser that had not yet said it was done.
    if (reports > w.reportsSeen && !saidDone(w) && e.legs == 1) {
        const double seconds = clock.secondsSince(w.sent);
        if (w.reported++ == 0) {
            w.firstSeconds = seconds;
            w.firstAt = e.last.to;
        }
        w.lastSeconds = seconds;
        w.lastAt = e.last.to;
    }
    w.reportsSeen = reports;
}

bool ConformanceCheck::saidDone(const Witness& w) const {
    return session.movesDone() > w.donesBefore;
}

std::string ConformanceCheck::speedText(const Witness& w, const MoveEnding& m) const {
    // Two reports time the focuser between them; one, from the move's start.
    if (w.reported >= 2 && w.lastSeconds > w.firstSeconds && w.lastAt != w.firstAt) {
        return format("%.0f steps/s",
                      std::abs(w.lastAt - w.firstAt) / (w.lastSeconds - w.firstSeconds));
    }
    if (w.reported >= 1 && w.firstSeconds > 0 && w.firstAt != m.from) {
        return format("%.0f steps/s", std::abs(w.firstAt - m.from) / w.firstSeconds);
    }
    // Done before its first report: it went the whole way in less time than that.
    if (saidDone(w) && m.last.seconds > 0 && m.at != m.from) {
        return format("at least %.0f steps/s (done before its first report)",
                      std::abs(m.at - m.from) / m.last.seconds);
    }
    return "no position report to time its speed by";
}

void ConformanceCheck::halt(int maximum) {
    int position = 0;
    if (!read("halt mid-move", position)) return;
    const int room = std::max(position, maximum - position);
    const int steps = (position <= maximum - position ? 1 : -1) * std::min(room, HaltedMoveSteps);
    const int target = position + steps;
    // Followed for a moment, then halted as a person would halt it, once the
    // focuser has been seen on its way: only a move under way shows what a
    // halt does. The driver's word right after the halt is the first thing judged.
    const double haltAfter = settings.quick ? 0.3 : 0.5;
    const Clock::TimePoint started = clock.now();
    int seen = position;
    MoveRun::Hooks hooks =
        runHooks([&] { return seen != position && clock.secondsSince(started) >= haltAfter; });
    hooks.progress = [&](MoveRun::Stage stage, const MoveEnding& e) {
        if (stage == MoveRun::Stage::Moving) seen = e.at;
    };
    bool complete = false;
    hooks.halt = [&] {
        const int rc = sendHalt();
        session.motion().isMoveComplete(complete);
        return rc;
    };
    MoveRun run(session.motion(), nullptr, runSettings(), hooks, clock);
    const MoveEnding h = run.move(position, target);
    if (h.wentAway()) gone = true;
    if (interrupted() || gone) return;
    if (h.legs == 0) {
        judge("halt mid-move", false, statusText(h.code), h.code);
        return;
    }
    const std::string rows = "the halt's rows are left out";
    if (h.arrived()) {
        // Over before its halt: there was nothing under way to halt.
        leftOut("halt mid-move",
                format("the %.0f-step move ended before the halt, %.1f s in", std::abs(steps),
                       haltAfter),
                steps, HaltedMoveSteps, maximum, rows);
        return;
    }
    if (h.cause != Cause::HaltAsked) {
        // Halted all the same: a focuser that cannot be followed is better left standing.
        judge(
            "halt mid-move", false,
            h.cause == Cause::Failed ? "position while moving: " + statusText(h.code) : h.reason(),
            h.code);
        return;
    }
    const bool held = h.halt == Halt::Held && h.stands;
    if (held && h.at == target) {
        // Its end and the halt crossed on the wire: no halt stopped it.
        leftOut("halt mid-move",
                format("the focuser reached its target %.0f as the halt went out", target), steps,
                HaltedMoveSteps, maximum, rows);
        return;
    }
    const bool out = h.halt != Halt::Failed;
    if (!judge("halt: move ends at once", out && complete,
               out ? (complete ? "complete after abortMove" : "still under way")
                   : statusText(h.haltCode),
               h.haltCode)) {
        return;
    }
    judge("halt: position stops changing", held,
          held ? format("stopped at %.0f", h.at)
               : format("moved on from %.0f to %.0f", h.movedOnFrom, h.at));
    // Moving on after a halt that did not hold would judge the further move on a moving focuser.
    const int stood = held ? h.at : haltAndWatch().at;
    if (interrupted() || gone) return;
    // Back the way it came, which the travel holds (or on, should the focuser stand where it
    // began).
    const int back = stood > position ? -1 : 1;
    const int span = stood != position ? std::abs(stood - position) : std::abs(target - stood);
    const int further = (stood != position ? back : (steps > 0 ? 1 : -1)) *
                        std::min(FurtherMoveSteps, std::max(1, span));
    Witness w;
    const MoveEnding after = follow(further, MoveFollower::Pace{}, &w);
    if (stopped || gone) return;
    // The steps asked, in the direction asked, within the tolerance, on the
    // focuser's word: its code and its end alone would pass a focuser that never moved.
    const bool moved =
        after.arrived() && after.at != after.from && (after.at > after.from) == (further > 0);
    const bool works = moved && saidDone(w);
    judge("halt: a further move works", works,
          works   ? format("%.0f to %.0f", after.from, after.at)
          : moved ? format("%.0f to %.0f, but the focuser never said the move was over (no DONE)",
                           after.from, after.at)
                  : after.reason() + format(" (%.0f steps asked from %.0f)", further, after.from),
          after.code);
}

void ConformanceCheck::temperature() {
    const int reads = settings.quick ? 2 : 5;
    // Beyond any real reading, so that the first one replaces both.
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
        // An exact comparison is right here: this is the driver's fixed mark for no reading, not a
        // measured value.
        if (t == TovarinDriver::NoTemperature) {
            ++noReading;
            continue;
        }
        low = std::min(low, t);
        high = std::max(high, t);
    }
    // One failed read fails the row, whatever the others gave. The Info row needs all reads to be
    // without a reading; if just some are, the numbers that did come are judged.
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
    auto judgeRate = [&](const std::string& name, double rate, const std::string& when) {
        judge(name, rate >= SlowestHostPollsPerSecond,
              format("%.1f calls/s", rate) + when + " (a host needs 2 to 10)");
    };
    {
        const std::string name = "position polling, idle";
        int calls = 0;
        int failed = 0;
        const Clock::TimePoint start = clock.now();
        bool complete = false;
        while (clock.secondsSince(start) < window && !interrupted()) {
            int p = 0;
            if ((failed = motion.position(p)) != 0) break;
            ++calls;
            motion.isMoveComplete(complete);
        }
        if (failed != 0) {
            judge(name, false, statusText(failed), failed);
        } else {
            judgeRate(name, calls / clock.secondsSince(start), "");
        }
        if (gone) return;
    }
    const std::string name = "position polling, moving";
    int position = 0;
    if (!read(name, position)) return;
    const int steps = position <= maximum / 2 ? std::min(PolledMoveSteps, maximum - position)
                                              : -std::min(PolledMoveSteps, position);
    if (int rc = motion.startMove(steps)) {
        judge(name, false, statusText(rc), rc);
        return;
    }
    // Only the polls made while the focuser moved count: up to the last one
    // that found it somewhere new, before the driver took the move for over,
    // timed between the first and that one (the first alone, from the start).
    int calls = 0;
    int whileMoving = 0;
    double firstSeconds = 0;
    double movingSeconds = 0;
    int last = position;
    bool ended = false;
    int failed = 0;
    const Clock::TimePoint start = clock.now();
    while (clock.secondsSince(start) < window && !interrupted()) {
        int p = 0;
        if (int rc = motion.position(p)) {
            failed = rc;
            break;
        }
        ++calls;
        bool complete = false;
        motion.isMoveComplete(complete);
        // The poll that found the move over found the focuser standing.
        if (complete) {
            ended = true;
            last = p;
            break;
        }
        if (p != last) {
            whileMoving = calls;
            movingSeconds = clock.secondsSince(start);
            if (firstSeconds == 0) firstSeconds = movingSeconds;
            last = p;
        }
    }
    if (failed == SerialPortError::HungUp) gone = true;
    const MoveEnding h = haltAndWatch();
    if (interrupted() || gone) return;
    if (failed != 0) {
        judge(name, false, statusText(failed), failed);
        return;
    }
    const int halted = h.halt == Halt::Failed ? h.haltCode : 0;
    if (halted != 0) {
        judge(name, false, "the halt after it: " + statusText(halted), halted);
        return;
    }
    if (whileMoving > 1 && movingSeconds > firstSeconds) {
        judgeRate(name, (whileMoving - 1) / (movingSeconds - firstSeconds), " while it moved");
    } else if (whileMoving > 0) {
        judgeRate(name, whileMoving / movingSeconds, " while it moved");
    } else if (ended && last == position + steps) {
        leftOut(name,
                format("the %.0f-step move ended before a poll found the focuser moving",
                       std::abs(steps)),
                steps, PolledMoveSteps, maximum, "not measured");
    } else {
        judge(name, false,
              ended ? format("no poll found the focuser moving: the move ended at %.0f, not at "
                             "its target %.0f",
                             last, position + steps)
                    : format("no poll found the focuser moving in %.1f s", window));
    }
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

// Asking interrupted() makes each row a point where a stop is noticed. The reporter gets a
// reference into the table, which the next row may invalidate, so a callback that keeps a row must
// copy it.
void ConformanceCheck::row(const std::string& name, Result result, const std::string& figure) {
    // Whatever was measured after a stop request was cut short: it proves nothing.
    if (interrupted()) return;
    table.push_back({name, result, figure});
    reporter.row(table.back());
}

void ConformanceCheck::leftOut(const std::string& name, const std::string& why, int steps,
                               int usual, int maximum, const std::string& rows) {
    const std::string travel =
        std::abs(steps) < usual ? format(" (the travel, 0 to %.0f, holds no longer one)", maximum)
                                : "";
    if (!gone) row(name, Result::Info, why + travel + ": " + rows);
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
    if (!interrupted()) return session.halt();
    // The halt that ends a stopped run: its waits are waits again.
    reporter.halting();
    end.haltCode = session.halt();
    end.halted = end.haltCode == 0;
    haltedForStop = true;
    return end.haltCode;
}

// Once seen, a stop stays: the reporter is not asked again, and run() and the steps can read
// stopped directly without getting a different answer later.
bool ConformanceCheck::interrupted() {
    if (!stopped && reporter.stopRequested()) stopped = true;
    return stopped;
}
