#include "cli/CommandContext.h"

#include <cstdio>

#include "FocuserGotoInterface2.h"
#include "FocuserTemperatureInterface.h"
#include "LinkInterface.h"
#include "SerialPortParams2Interface.h"
#include "TovarinDriver.h"
#include "check/ConformanceCheck.h"
#include "cli/Interruption.h"
#include "cli/ServeCommand.h"
#include "cli/WordWrap.h"
#include "services/IniSettingsStore.h"
#include "services/PortChoice.h"
#include "services/PortHolder.h"
#include "services/SerialPortList.h"
#include "services/StatusText.h"
#include "session/FocuserSession.h"
#include "session/MotionWatch.h"
#include "session/MoveEnding.h"
#include "session/MoveFollower.h"
#include "session/PlugInLibrary.h"

namespace {

constexpr char CheckWhereItIs[] = "'tovarin-host status' shows where it is now.";

}  // namespace

const std::size_t CommandContext::LongestPortName = TovarinDriver::PortNameBufferSize - 1;

CommandContext::CommandContext(GlobalOptions options, Output& out, const CommandLine& line)
    : global(std::move(options)), output(out), commandLine(line) {}

CommandContext::~CommandContext() = default;

std::string CommandContext::settingsPath() const {
    return global.settingsPath.empty() ? IniSettingsStore::defaultPath() : global.settingsPath;
}

std::string CommandContext::storedPortName(std::string& error) const {
    IniSettingsStore stored(settingsPath());
    char name[TovarinDriver::PortNameBufferSize] = "";
    if (!stored.load(error)) return TovarinDriver::DefaultPortName;
    stored.readString(TovarinDriver::SettingsSection, TovarinDriver::PortNameKey,
                      TovarinDriver::DefaultPortName, name, sizeof name);
    return name;
}

bool CommandContext::startSession() {
    FocuserSession::Setup setup;
    setup.pluginPath = global.pluginPath.empty() ? PlugInLibrary::defaultPath() : global.pluginPath;
    setup.settingsPath = settingsPath();
    // The port is opened by the name `port` would store for it.
    setup.portOverride = global.port.empty() ? "" : PortChoice::judge(global.port).name;
    setup.trace = global.trace;
    setup.beforeTraceLine = [this] { output.endProgress(); };
    setup.giveUp = Interruption::giveUp;
    setup.waiting = [this] { output.waiting("waiting for the focuser's answer…"); };
    std::string error;
    FocuserSession::Trouble trouble = FocuserSession::Trouble::None;
    focuser = FocuserSession::create(setup, error, trouble);
    if (!focuser) {
        output.error(error, ExitStatus::failed(), startAdvice(trouble));
        return false;
    }
    return true;
}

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

void CommandContext::endSession() { focuser.reset(); }

ExitStatus CommandContext::openLink(const std::string& inUse) {
    StdHostString name;
    focuser->port().getPortName(name);
    // By the rule that `port` stores by: a name the system keeps for a
    // device of its own is not opened at all (AUX would open COM1).
    const bool reserved = SerialPortList::kindOf(name.str()).reserved;
    const int rc = reserved ? DriverError::NotLinked : focuser->link().openLink();
    if (rc == 0) return ExitStatus::success();
    std::string next;
    ExitStatus status = ExitStatus::failed();
    const std::string why = linkTrouble(rc, next, status, inUse);
    focuser->link().closeLink();
    return output.failure(rc, "cannot open the link on " + name.str(),
                          ExitStatus::ofFailure(rc, status),
                          nextStep(next.empty() ? statusNextStep(rc) : next), why);
}

std::string CommandContext::linkTrouble(int code, std::string& next, ExitStatus& status,
                                        const std::string& inUse) const {
    StdHostString got;
    focuser->port().getPortName(got);
    const std::string name = got.str();
    const std::string serial = focuser->serialFailure();
    const bool typed = global.portGiven;
    const std::string choose = typed ? "Check the name: 'tovarin-host ports' lists this machine's "
                                       "serial ports."
                                     : "Run 'tovarin-host ports', then 'tovarin-host port NAME'.";
    status = ExitStatus::failed();
    if (code == DriverError::ReplyTimeout || code == DriverError::BadHandshake) {
        next = statusNextStep(code);
        if (!typed) next += " Then store it with 'tovarin-host port NAME'.";
        return "";
    }
    if (code != DriverError::NotLinked) return "";
    const SerialPortList::Kind kind = SerialPortList::kindOf(name);
    if (!kind.what.empty() && !kind.terminal) {
        // A folder, a file, /dev/null: what was typed (or stored) is no port at all.
        status = ExitStatus::typed();
        next = choose;
        return "it is " + kind.what + ", not a serial port";
    }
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
    if (serial.find("Permission denied") != std::string::npos) {
        next = PermissionAdvice;
        return "permission denied";
    }
    if (serial.find("in use by another program") != std::string::npos) {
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
    return serial.compare(0, prefix.size(), prefix) == 0 ? serial.substr(prefix.size()) : serial;
}

std::string CommandContext::holderAdvice(const std::string& port) {
    const std::vector<PortHolder::Holder> holders = PortHolder::of(port);
    for (const auto& h : holders) {
        const std::string serve = ServeCommand::haltThroughIt(h.process, h.words);
        if (!serve.empty()) return serve;
    }
    for (const auto& h : holders) {
        std::string line;
        for (const auto& w : h.words) {
            // The program by its name, not its folder's.
            const auto slash = line.empty() ? w.find_last_of("/\\") : std::string::npos;
            line +=
                (line.empty() ? "" : " ") + w.substr(slash == std::string::npos ? 0 : slash + 1);
        }
        // The simulator holds its own pseudo-terminal's far end: it is the focuser.
        if (line.find("tovarin-host") != std::string::npos &&
            line.find(" simulate") != std::string::npos) {
            continue;
        }
        if (WordWrap::columns(line) > 60) line = WordWrap::head(line, 57) + "...";
        return "Process " + std::to_string(h.process) + " (" + line +
               ") holds it: close that program; a move it follows halts with Ctrl-C there.";
    }
    return "";
}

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
    if (t == TovarinDriver::NoTemperature) {
        output.absent("temperature", "Temperature", "no reading (no sensor, or none given yet)");
    } else {
        output.field("temperature", "Temperature", t, formatted("%.1f °C", t));
    }
}

MoveFollower::Move CommandContext::follow(int from, int steps, int target) {
    MoveFollower::Callbacks callbacks;
    callbacks.progress = [this, target](const MoveFollower::Move& m) {
        output.progress(m.from, m.to, target, m.seconds);
    };
    callbacks.stopRequested = Interruption::requested;
    // A forced move beyond a limit is meant to end at that limit.
    MoveFollower::Rules rules;
    (steps > 0 ? rules.maximum : rules.minimum) = target;
    // Back to back, as a command line has nothing else to do meanwhile.
    MoveFollower follower(focuser->motion(), nullptr, rules, MoveFollower::Pace{}, callbacks);
    stands = true;
    if (!follower.start(from, steps)) return follower.move();
    output.progress(from, from, target, 0);
    MoveFollower::Move m = follower.run();
    if (m.ending == MoveFollower::Ending::Stopped) {
        stands = haltAfterTrouble("the program was asked to stop");
        focuser->motion().position(m.to);
    } else if (MoveEnding::callsForHalt(m)) {
        // At once: a focuser past its target or going the wrong way goes on while we talk.
        stands = haltAfterTrouble(haltReason(m.ending));
        if (haltedAt) m.to = *haltedAt;
    }
    output.endProgress();
    return m;
}

ExitStatus CommandContext::judge(const MoveFollower::Move& m, int expected) {
    using Ending = MoveFollower::Ending;
    const std::string at = std::to_string(m.to);
    switch (m.ending) {
        case Ending::Stopped:
            output.field("interrupted", "Interrupted", true);
            return closeAndFinish(ExitStatus::stopped());
        case Ending::Failed:
            return failed(m.code, "the move failed at " + at);
        case Ending::Arrived:
        case Ending::Missed:
        case Ending::UnderWay:
            break;
        default:
            return closeAndFinish(output.error(MoveEnding::reason(m), ExitStatus::failed(),
                                               nextStep(nextStepAfter(m.ending))));
    }
    if (m.to == expected) return ExitStatus::success();
    return closeAndFinish(
        output.error("the move ended at " + at + ", not at " + std::to_string(expected),
                     ExitStatus::failed(), nextStep(CheckWhereItIs)));
}

std::string CommandContext::nextStepAfter(MoveFollower::Ending ending) {
    switch (ending) {
        case MoveFollower::Ending::Overshot:
        case MoveFollower::Ending::WrongWay:
            return "Look at the focuser before the next move; 'tovarin-host check' tells how it "
                   "moves.";
        case MoveFollower::Ending::Stalled:
            return "Check that nothing blocks its travel; 'tovarin-host status' shows where it is.";
        default:
            return CheckWhereItIs;
    }
}

const char* CommandContext::haltReason(MoveFollower::Ending ending) {
    switch (ending) {
        case MoveFollower::Ending::Overshot:
            return "it went past its target";
        case MoveFollower::Ending::WrongWay:
            return "it went the wrong way";
        case MoveFollower::Ending::Stalled:
            return "it stalled";
        case MoveFollower::Ending::GaveUp:
            return "it went on too long";
        default:
            return "the move failed";
    }
}

bool CommandContext::haltAfterTrouble(const char* why) {
    output.endProgress();
    Interruption::beginShutdown();
    FocuserGotoInterface2& m = focuser->motion();
    haltedAt.reset();
    const int rc = m.abortMove();
    if (rc != 0) {
        output.warn(std::string(why) + "; the halt did not go out: " + output.inWords(rc) + ". " +
                    HaltAgainAdvice);
        output.data("halted", false);
        return false;
    }
    // Sent is not obeyed: see that the position stands still. A report the
    // focuser sent just before the halt reached it can still be the first
    // answer read, so a change is watched a little longer before it counts.
    MotionWatch watch(m);
    const bool stood = watch.untilStanding(HaltWatchSeconds);
    if (watch.reads() > 0) haltedAt = watch.position();
    if (!stood && watch.reads() > 0) {
        if (watch.movedAtAll()) {
            output.warn(std::string(why) + "; the halt went out, but the focuser moved on from " +
                        std::to_string(watch.firstPosition()) + " to " +
                        std::to_string(watch.position()) + ". " + HaltAgainAdvice);
            output.data("halted", false);
            return false;
        }
    }
    output.note(std::string("Halted (") + why + ")" +
                (watch.reads() > 0 ? " at " + std::to_string(watch.position()) : std::string()) +
                ".");
    output.data("halted", true);
    return true;
}

ExitStatus CommandContext::closeAndFinish(ExitStatus status) {
    if (focuser) focuser->link().closeLink();
    return output.finish(status);
}

ExitStatus CommandContext::failed(int code, const std::string& what, const std::string& next) {
    if (focuser) focuser->link().closeLink();
    return output.failure(code, what, ExitStatus::ofFailure(code),
                          nextStep(next.empty() ? statusNextStep(code) : next));
}

std::string CommandContext::nextStep(const std::string& usual) const {
    return usual.empty() || simulatorAdvice.empty() ? usual : simulatorAdvice;
}

std::string CommandContext::formatted(const char* pattern, double value) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, pattern, value);
    return buffer;
}
