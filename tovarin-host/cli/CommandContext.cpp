/*
 * Carries a command from its parsed options through a session with the focuser to an exit status.
 * The order is fixed: the session is made first, then the link is opened, and then the focuser is
 * read, moved or halted; the link, motion and option methods work on the session, so they need it
 * to exist. A move goes through a backlash plan and a MoveRun, whose hooks come back here for
 * progress, stop requests and halts, and its ending is then judged against the expected position.
 * The failure paths of these steps close the link as well as report, and a single stored advice
 * can replace their usual next step.
 */
#include "cli/CommandContext.h"

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "FocuserGotoInterface2.h"
#include "FocuserTemperatureInterface.h"
#include "LinkInterface.h"
#include "SerialPortParams2Interface.h"
#include "TovarinDriver.h"
#include "check/ConformanceCheck.h"
#include "cli/Interruption.h"
#include "cli/ServeCommand.h"
#include "cli/WordWrap.h"
#include "services/DeviceSettings.h"
#include "services/IniSettingsStore.h"
#include "services/PortChoice.h"
#include "services/PortHolder.h"
#include "services/SerialPortList.h"
#include "services/StatusText.h"
#include "session/BacklashPlan.h"
#include "session/FocuserSession.h"
#include "session/MotionWatch.h"
#include "session/PlugInLibrary.h"

namespace {

constexpr char CheckWhereItIs[] = "'tovarin-host status' shows where it is now.";

}  // namespace

// One less than the buffer the driver reads a name into, as the terminating null takes the last
// place.
const std::size_t CommandContext::LongestPortName = TovarinDriver::PortNameBufferSize - 1;

CommandContext::CommandContext(GlobalOptions options, Output& out, const CommandLine& line)
    : global(std::move(options)), output(out), commandLine(line) {}

CommandContext::~CommandContext() = default;

std::string CommandContext::settingsPath() const {
    return global.settingsPath.empty() ? IniSettingsStore::defaultPath() : global.settingsPath;
}

// When the file cannot be loaded, `error` is filled and focuser 0 still gets the driver's default
// name, while a focuser with a higher number gets an empty one. The buffer has the size the driver
// uses for a port name.
std::string CommandContext::storedPortName(std::string& error) const {
    auto stored = std::make_shared<IniSettingsStore>(settingsPath());
    char name[TovarinDriver::PortNameBufferSize] = "";
    if (!stored->load(error)) return global.device == 0 ? TovarinDriver::DefaultPortName : "";
    DeviceSettings(stored, global.device)
        .readString(TovarinDriver::SettingsSection, TovarinDriver::PortNameKey,
                    TovarinDriver::DefaultPortName, name, sizeof name);
    return name;
}

// Shared by startSession() and startAnother(), so that both kinds of session trace, wait and give
// up alike. The two output hooks capture `this`: the context must outlive a session made from this
// setup, including one that startAnother() handed to its caller.
FocuserSession::Setup CommandContext::setupFor(unsigned device, const std::string& port) {
    FocuserSession::Setup setup;
    setup.pluginPath = global.pluginPath.empty() ? PlugInLibrary::defaultPath() : global.pluginPath;
    setup.settingsPath = settingsPath();
    setup.device = device;
    // The port is opened by the name `port` would store for it.
    setup.portOverride = port.empty() ? "" : PortChoice::judge(port).name;
    setup.trace = global.trace;
    // A progress line may still be open on the terminal; it is ended first so that the trace does
    // not run into it.
    setup.beforeTraceLine = [this] { output.endProgress(); };
    setup.giveUp = Interruption::giveUp;
    setup.signal = Interruption::waitSignal();
    setup.waiting = [this] { output.waiting("waiting for the focuser's answer…"); };
    return setup;
}

// A failure leaves `focuser` null and has already been reported with its advice, so the caller has
// nothing to add. The failed status passed to the output is not returned; the caller sees just
// false.
bool CommandContext::startSession() {
    std::string error;
    FocuserSession::Trouble trouble = FocuserSession::Trouble::None;
    focuser = FocuserSession::create(setupFor(global.device, global.port), error, trouble);
    if (!focuser) {
        output.error(error, ExitStatus::failed(), startAdvice(trouble));
        return false;
    }
    return true;
}

// Needs a running session, since the new one takes over its settings file object instead of
// starting from the path alone. The caller owns the result, and this context's own session is left
// as it was.
std::unique_ptr<FocuserSession> CommandContext::startAnother(unsigned device,
                                                             const std::string& port) {
    FocuserSession::Setup setup = setupFor(device, port);
    setup.settingsFile = focuser->settingsFile();
    std::string error;
    FocuserSession::Trouble trouble = FocuserSession::Trouble::None;
    auto session = FocuserSession::create(setup, error, trouble);
    if (!session) output.error(error, ExitStatus::failed(), startAdvice(trouble));
    return session;
}

// This advice goes to the output directly, not through nextStep(), so adviseInstead() does not
// replace it. The plug-in case depends on whether --plugin was typed: a wrong path calls for
// checking it, a missing default for naming one.
std::string CommandContext::startAdvice(FocuserSession::Trouble trouble) const {
    switch (trouble) {
        case FocuserSession::Trouble::PlugIn:
            return global.pluginGiven
                       ? "Check the path given to --plugin, or leave it out to load the plug-in "
                         "installed with this program (" +
                             PlugInLibrary::defaultPath() + ")."
                       // A program copied on its own, without the plug-in beside it.
                       : "Point at the plug-in with --plugin PATH (the one TheSkyX loads, in its "
                         "FocuserPlugIns folder), or put it beside this program.";
        case FocuserSession::Trouble::Settings:
            return IniSettingsStore::whatToDo(settingsPath());
        case FocuserSession::Trouble::Driver:
            return "Install tovarin-host again, or name another build of the plug-in with "
                   "--plugin PATH.";
        case FocuserSession::Trouble::None:
            break;
    }
    return "";
}

// Destroys the session; session() must not be used again until startSession() has succeeded once
// more.
void CommandContext::endSession() { focuser.reset(); }

// Opens the link by the name the session's port holds. On failure linkTrouble() finds the reason,
// the next step and possibly another exit status, then the link is closed and the failure
// reported; an empty next step falls back to the one for the code.
ExitStatus CommandContext::openLink(const std::string& inUse) {
    StdHostString name;
    focuser->port().getPortName(name);
    // By the rule that `port` stores by: a name the system keeps for a
    // device of its own is not opened at all (AUX would open COM1).
    const bool reserved = SerialPortList::kindOf(name.str()).reserved;
    // A reserved name gets the code of a link that did not open, without touching the device, so
    // that linkTrouble() treats it like any other port that would not open.
    const int rc = reserved ? DriverError::NotLinked : focuser->link().openLink();
    if (rc == 0) return ExitStatus::success();
    std::string next;
    ExitStatus status = ExitStatus::failed();
    // Asked before closeLink(), while the session's serial failure and cause still stem from this
    // attempt.
    const std::string why = linkTrouble(rc, next, status, inUse);
    focuser->link().closeLink();
    const std::string on =
        name.str().empty() ? "of focuser " + std::to_string(global.device) : "on " + name.str();
    return output.failure(rc, "cannot open the link " + on, ExitStatus::ofFailure(rc, status),
                          nextStep(next.empty() ? statusNextStep(rc) : next), why);
}

// Goes from the most specific explanation to the least: a focuser that did not answer properly, no
// name at all, a name that is no serial port, a missing device, a refused permission, a port in
// use, and last the system's own words. The order matters, because the later branches rely on the
// name being there and being a serial device. An empty result leaves the explaining to the code's
// own words.
std::string CommandContext::linkTrouble(int code, std::string& next, ExitStatus& status,
                                        const std::string& inUse) const {
    StdHostString got;
    focuser->port().getPortName(got);
    const std::string name = got.str();
    const std::string serial = focuser->serialFailure();
    const SystemSerialPort::Cause cause = focuser->serialCause();
    const bool typed = global.portGiven;
    const std::string choose = typed ? "Check the name: 'tovarin-host ports' lists this machine's "
                                       "serial ports."
                                     : "Run 'tovarin-host ports', then 'tovarin-host port NAME'.";
    status = ExitStatus::failed();
    // These codes concern the focuser's answer and not the opening of the port, so the advice for
    // the code is kept. A port that was not typed came from the settings or the default, hence the
    // added hint to store the right one.
    if (code == DriverError::ReplyTimeout || code == DriverError::BadHandshake) {
        next = statusNextStep(code);
        if (!typed) next += " Then store it with 'tovarin-host port NAME'.";
        return "";
    }
    // Other codes leave `next` untouched, which makes openLink() use the advice that belongs to
    // the code.
    if (code != DriverError::NotLinked) return "";
    if (name.empty()) {
        // Only focuser 0 has the driver's default port.
        const std::string device = std::to_string(global.device);
        next = "Store its port with 'tovarin-host --device " + device +
               " port NAME' ('tovarin-host ports' lists them), or give one with --port NAME.";
        return "no port is stored for focuser " + device;
    }
    const SerialPortList::Kind kind = SerialPortList::kindOf(name);
    if (!kind.what.empty() && !kind.terminal) {
        // A folder, a file, /dev/null: what was typed (or stored) is no port at all.
        status = ExitStatus::typed();
        next = choose;
        return "it is " + kind.what + ", not a serial port";
    }
    // An empty `what` means that nothing was found under this name. The advice then depends on
    // where the name came from: typed for this run, the driver's default, or a name stored
    // earlier.
    if (kind.what.empty() && !name.empty()) {
        std::string stored;
        if (!typed && storedPortName(stored) == TovarinDriver::DefaultPortName) {
            next = choose;
            return "no port is stored yet, and the driver's default, " + name +
                   ", does not exist here";
        }
        next = typed ? choose
                     : "Plug the focuser in; if its port has another name, run 'tovarin-host "
                       "ports', then 'tovarin-host port NAME'.";
        return "there is no such device";
    }
    if (cause == SystemSerialPort::Cause::PermissionDenied) {
        next = PermissionAdvice;
        return "permission denied";
    }
    if (cause == SystemSerialPort::Cause::InUse) {
        // The program actually seen holding the port gives the best advice; after it comes what
        // the calling command supplied, and last the general hint.
        const std::string held = holderAdvice(name);
        next = !held.empty()    ? held
               : !inUse.empty() ? inUse
                                : "Close the program that has it open; a move followed in "
                                  "another terminal ends with Ctrl-C there, and 'tovarin-host "
                                  "serve' lets go of it on Ctrl-C.";
        return "it is in use by another program";
    }
    next = choose;
    // The system's own words, without the port's name that the message already gives.
    const std::string prefix = name + ": ";
    // For the port /dev/ttyUSB0 the prefix is 14 characters long, so "/dev/ttyUSB0: Input/output
    // error" becomes "Input/output error". A text that does not start with the prefix is kept
    // whole.
    return serial.compare(0, prefix.size(), prefix) == 0 ? serial.substr(prefix.size()) : serial;
}

// Takes two passes over the holders: a 'tovarin-host serve' that can be halted through wins even
// when another program is listed before it. The second pass names the first holder that is not the
// simulator, and an empty result means there was none to name.
std::string CommandContext::holderAdvice(const std::string& port) {
    const std::vector<PortHolder::Holder> holders = PortHolder::of(port);
    for (const auto& h : holders) {
        const std::string serve = ServeCommand::haltThroughIt(h.process, h.words, port);
        if (!serve.empty()) return serve;
    }
    for (const auto& h : holders) {
        std::string line;
        for (const auto& w : h.words) {
            // The program by its name, not its folder's.
            const auto slash = line.empty() ? w.find_last_of("/\\") : std::string::npos;
            // Builds the command line with the folder cut from its first word:
            // "/usr/bin/tovarin-host" and "serve" become "tovarin-host serve". Later words keep
            // their slashes, as they may be paths that matter.
            line +=
                (line.empty() ? "" : " ") + w.substr(slash == std::string::npos ? 0 : slash + 1);
        }
        // The simulator holds its own pseudo-terminal's far end: it is the focuser.
        if (line.find("tovarin-host") != std::string::npos &&
            line.find(" simulate") != std::string::npos) {
            continue;
        }
        // A line wider than 60 columns keeps 57 and gets three dots, which makes 60 again.
        if (WordWrap::columns(line) > 60) line = WordWrap::head(line, 57) + "...";
        return "Process " + std::to_string(h.process) + " (" + line +
               ") holds it: close that program; a move it follows halts with Ctrl-C there.";
    }
    return "";
}

// The values are shown as they are read, so a failing temperature still leaves the position and
// the limits in the output. Both failures go through failed(), which closes the link.
ExitStatus CommandContext::showPositionAndTemperature(int& position, int& maximum) {
    FocuserGotoInterface2& m = focuser->motion();
    if (int rc = m.position(position)) return failed(rc, "cannot read the position");
    int minimum = 0;
    m.minimumLimit(minimum);
    m.maximumLimit(maximum);
    output.field("position", "Position", position);
    output.field("minimum", "Minimum", minimum);
    output.field("maximum", "Maximum", maximum);
    double t = 0;
    if (int rc = focuser->temperature().getTemperature(t)) {
        return failed(rc, "cannot read the temperature");
    }
    showTemperature(t);
    return ExitStatus::success();
}

void CommandContext::showTemperature(double t) {
    // An exact comparison is right here: NoTemperature is the driver's marker for a missing
    // reading, not a measured value.
    if (t == TovarinDriver::NoTemperature) {
        output.absent("temperature", "Temperature", "no reading (no sensor, or none given yet)");
    } else {
        output.field("temperature", "Temperature", t, formatted("%.1f °C", t));
    }
}

FocuserOptions CommandContext::storedOptions() {
    std::vector<std::string> problems;
    const FocuserOptions options = FocuserOptions::read(focuser->deviceSettings(), problems);
    for (const auto& p : problems) output.warn(p);
    return options;
}

// `position` is set from the first look, before `read` is called and before the wait. A status
// from `read` that tests true is returned as it is, without closing the link here; the other
// unsuccessful endings close it.
ExitStatus CommandContext::standingAt(int& position, const std::function<ExitStatus(int)>& read) {
    MotionWatch watch(focuser->motion());
    if (int rc = watch.look()) return failed(rc, "cannot read the position");
    position = watch.position();
    if (read) {
        if (auto status = read(position)) return status;
    }
    // The wait counts from the first read and not from now, so time spent in `read` is part of it.
    // If `read` took 0.2 s, the sleep is 0.2 s shorter.
    Clock::steady().sleepUntil(watch.lastReadAt() + Clock::seconds(MotionWatch::StandingSeconds));
    if (int rc = watch.look()) return failed(rc, "cannot read the position");
    if (!watch.moving() && !watch.movedAtAll()) return ExitStatus::success();
    // A move started now would be judged from a position the focuser has left.
    output.field("position", "Position", watch.position());
    output.field("moving", "Moving", true);
    return closeAndFinish(output.error(
        "the focuser is moving (" + std::to_string(watch.firstPosition()) + " to " +
            std::to_string(watch.position()) + "), though no move was started here",
        ExitStatus::failed(), nextStep("'tovarin-host halt' stops it; then move it again.")));
}

// Plans the approach, sets the range the run is held to, announces a detour and then runs the
// move. The halt, if there was one, is told before returning, but the ending is not judged: the
// caller passes it to judge().
MoveEnding CommandContext::move(int from, int position, int target, int backlash) {
    MoveRun::Settings settings = runSettings();
    int minimum = 0;
    int maximum = 0;
    focuser->motion().minimumLimit(minimum);
    focuser->motion().maximumLimit(maximum);
    const BacklashPlan plan = BacklashPlan::plan(from, target, backlash, maximum);
    if (plan.straight()) {
        // A forced move beyond a limit is meant to end at that limit.
        (position > from ? settings.rules.maximum : settings.rules.minimum) = target;
    } else {
        // A detour travels in both directions, so both of the driver's limits apply and not just
        // the one at the target.
        settings.rules.minimum = minimum;
        settings.rules.maximum = maximum;
    }
    tellApproach(plan, from, target, backlash);
    // The time and speed shown are the whole move's, whatever leg it is on;
    // the way is shown a stop at a time: past the target first, then back.
    const Clock::TimePoint started = Clock::steady().now();
    const int past = plan.legs[0];
    bool turned = plan.straight();
    MoveRun run(focuser->motion(), nullptr, settings,
                runHooks([&](MoveRun::Stage stage, const MoveEnding& e) {
                    if (stage != MoveRun::Stage::Moving) return;
                    const double seconds = Clock::steady().secondsSince(started);
                    // True once the focuser has reached the stop past the target, and kept true
                    // from then on. From 5000 to 3000 by way of 2800, a reading of 4000 gives -200
                    // * 1200, below zero: still on the way out. At 2800 the product is 0 and the
                    // way back begins; at 2900 it is negative again, which is why the old value is
                    // kept. A straight move counts as turned from the start.
                    turned = turned || (past - target) * (e.at - past) >= 0;
                    if (turned) {
                        output.progress(plan.straight() ? e.from : past, e.at, target, seconds);
                    } else {
                        output.progress(e.from, e.at, past, seconds);
                    }
                }));
    // A straight move runs to `position`, which may lie beyond the limit; one with a detour runs
    // to `target` with `past` as its stop on the way.
    const MoveEnding e =
        plan.straight() ? run.move(from, position) : run.move(from, target, {past});
    // The progress line must be ended before tellHalt() or the caller writes anything more.
    output.endProgress();
    if (e.halt != MoveEnding::Halt::None) tellHalt(e);
    return e;
}

// Silent when there is no backlash or no leg to travel. A positive backlash makes the move end
// outward, a negative one inward; for a straight move just the value is put out, as there is no
// stop to announce.
void CommandContext::tellApproach(const BacklashPlan& plan, int from, int target, int backlash) {
    if (backlash == 0 || plan.count == 0) return;
    output.data("backlash", backlash);
    const char* way = backlash > 0 ? "outward" : "inward";
    if (!plan.straight()) {
        output.field("via", "Via", plan.legs[0]);
        output.note("Backlash " + std::to_string(std::abs(backlash)) + ": to " +
                    std::to_string(plan.legs[0]) + " first, so that the move ends " + way + ".");
    }
    if (plan.cutAtLimit && target != from) {
        // An outward ending passes the target on its low side, where the limit is 0; an inward one
        // passes it on the high side, where the first leg ends at the limit. With a target of 50
        // and a backlash of 200, an overshoot of 50 is told as 50 of 200 steps at the limit 0.
        const int limit = backlash > 0 ? 0 : plan.legs[0];
        output.warn("the backlash approach was cut to " + std::to_string(plan.overshoot) + " of " +
                    std::to_string(std::abs(backlash)) + " steps at the limit " +
                    std::to_string(limit) + ": the play may not all be taken up");
    }
}

// Runs without a progress hook, but its halt still goes through sendHalt() and the grace time of
// runSettings() applies. The ending is returned untold, so reporting it is up to the caller.
MoveEnding CommandContext::haltAndWatch() {
    MoveRun run(focuser->motion(), nullptr, runSettings(), runHooks({}));
    return run.halt();
}

// Success leaves the link open for further steps of the command; the other results close it and
// finish the output.
ExitStatus CommandContext::judge(const MoveEnding& e, int expected) {
    using Cause = MoveEnding::Cause;
    const std::string at = std::to_string(e.at);
    switch (e.cause) {
        case Cause::HaltAsked:
            output.field("interrupted", "Interrupted", true);
            return closeAndFinish(ExitStatus::stopped());
        case Cause::Failed:
        case Cause::WentAway:
            return failed(e.code, "the move failed at " + at);
        // These causes are not failures by themselves: the position decides. A move to 4200 that
        // ended at 4200 succeeds, while one that ended at 4190 is reported with both numbers.
        case Cause::Arrived:
        case Cause::Missed:
        case Cause::UnderWay:
            break;
        default:
            return closeAndFinish(
                output.error(e.reason(), ExitStatus::failed(), nextStep(nextStepAfter(e.cause))));
    }
    if (e.at == expected) return ExitStatus::success();
    return closeAndFinish(
        output.error("the move ended at " + at + ", not at " + std::to_string(expected),
                     ExitStatus::failed(), nextStep(CheckWhereItIs)));
}

std::string CommandContext::nextStepAfter(MoveEnding::Cause cause) {
    switch (cause) {
        case MoveEnding::Cause::Overshot:
        case MoveEnding::Cause::WrongWay:
            return "Look at the focuser before the next move; 'tovarin-host check' tells how it "
                   "moves.";
        case MoveEnding::Cause::Stalled:
            return "Check that nothing blocks its travel; 'tovarin-host status' shows where it is.";
        default:
            return CheckWhereItIs;
    }
}

int CommandContext::sendHalt() {
    // The halt and the closing of the link are under way: waits are waits again.
    Interruption::beginShutdown();
    // Follows beginShutdown() on purpose: the session's waits give up through Interruption, so a
    // stop already asked for could otherwise cut short the wait for the halt's own answer.
    return focuser->halt();
}

// Back to back, as a command line has nothing else to do meanwhile; a
// focuser that goes on after its halt is told of, not watched on.
MoveRun::Settings CommandContext::runSettings() const {
    MoveRun::Settings settings;
    settings.haltGraceSeconds = HaltWatchSeconds;
    return settings;
}

// Connects a MoveRun with this context. The halt hook ends the progress line before it sends the
// halt, and the count of halts asked is 0 or 1 however many times a stop was requested. The hooks
// capture `this`, so they must not be used after the context is gone.
MoveRun::Hooks CommandContext::runHooks(
    std::function<void(MoveRun::Stage, const MoveEnding&)> progress) {
    MoveRun::Hooks hooks;
    hooks.halt = [this] {
        output.endProgress();
        return sendHalt();
    };
    hooks.haltsAsked = [] { return Interruption::requested() ? 1u : 0u; };
    hooks.progress = std::move(progress);
    return hooks;
}

// Puts the outcome into the text and, as `halted`, into the data. A halt that failed or was
// ignored is a warning with advice to halt again, since the focuser may still be moving.
void CommandContext::tellHalt(const MoveEnding& e) {
    const std::string why =
        e.cause == MoveEnding::Cause::HaltAsked ? "the program was asked to stop" : e.haltReason();
    switch (e.halt) {
        case MoveEnding::Halt::Failed:
            output.warn(why + "; " + e.haltWords(output.inWords(e.haltCode)) + ". " +
                        HaltAgainAdvice);
            output.data("halted", false);
            return;
        case MoveEnding::Halt::Ignored:
            output.warn(why + "; " + e.haltWords("") + ". " + HaltAgainAdvice);
            output.data("halted", false);
            return;
        default:
            break;
    }
    // The position is added when it was read at least once while watching the halt, as in "Halted
    // (the program was asked to stop) at 4200."; without such a read `e.at` would not tell where
    // it stopped.
    output.note("Halted (" + why + ")" +
                (e.watchReads > 0 ? " at " + std::to_string(e.at) : std::string()) + ".");
    output.data("halted", true);
}

// The session may not exist yet, for instance when a command ends before starting one; then just
// the output is finished.
ExitStatus CommandContext::closeAndFinish(ExitStatus status) {
    if (focuser) focuser->link().closeLink();
    return output.finish(status);
}

// The exit status follows from the code. An explicit `next` wins over the advice for the code, and
// the advice set by adviseInstead() wins over both.
ExitStatus CommandContext::failed(int code, const std::string& what, const std::string& next) {
    if (focuser) focuser->link().closeLink();
    return output.failure(code, what, ExitStatus::ofFailure(code),
                          nextStep(next.empty() ? statusNextStep(code) : next));
}

// An empty step stays empty even for a simulated focuser: the replacement stands in for advice and
// does not add any where there was none.
std::string CommandContext::nextStep(const std::string& usual) const {
    return usual.empty() || simulatorAdvice.empty() ? usual : simulatorAdvice;
}

// The pattern must take exactly one double. Text beyond 63 characters is cut off, not written past
// the buffer.
std::string CommandContext::formatted(const char* pattern, double value) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, pattern, value);
    return buffer;
}
