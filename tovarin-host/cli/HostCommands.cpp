#include "HostCommands.h"

#include <sys/stat.h>
#include <unistd.h>

#include <CLI/CLI.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "ConformanceCheck.h"
#include "FocuserController.h"
#include "FocuserDriverInterface.h"
#include "FocuserSession.h"
#include "FocuserTemperatureInterface.h"
#include "IniSettingsStore.h"
#include "Interruption.h"
#include "MoveFollower.h"
#include "PlugInLibrary.h"
#include "PtyFocuser.h"
#include "SerialPortError.h"
#include "SerialPortParams2Interface.h"
#include "StatusText.h"
#include "StdHostString.h"
#include "X2Focuser.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int DemoSteps = 500;
// A move that makes no progress this long has stopped.
constexpr double StallSeconds = MoveFollower::StallSeconds;
// How far against the asked direction a move may seem to go before it is
// taken for going the wrong way: one report's worth of jitter.
constexpr int WrongWaySteps = 2;
// The driver reads at most this many characters of a port name.
constexpr std::size_t LongestPortName = X2Focuser::PortNameBufferSize - 1;

double since(Clock::time_point t) {
    return std::chrono::duration<double>(Clock::now() - t).count();
}

template <typename Getter>
std::string text(Getter get) {
    StdHostString s;
    get(s);
    return s.str();
}

std::string formatted(const char* pattern, double value) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, pattern, value);
    return buffer;
}

PtyFocuser::Options simulatorOptions(const Options& line) {
    PtyFocuser::Options o;
    o.focuser = line.focuser;
    o.linkPath = line.linkPath;
    if (line.paced) o.sendByteMicros = o.receiveByteMicros = PtyFocuser::WireByteMicros;
    return o;
}

void addArgument(CLI::App& c, Options& o, const char* name, const char* what, bool required) {
    auto* option = c.add_option(name, o.argument, what)->each([&o](const std::string&) {
        o.argumentGiven = true;
    });
    if (required) option->required();
}

}  // namespace

struct HostCommands::Entry {
    CommandLine::Command command;
    int (HostCommands::*handler)();
};

const HostCommands::Entry HostCommands::Table[] = {
    {{"info", "identity, version, line settings and step choices (no device I/O)", nullptr},
     &HostCommands::info},
    {{"port", "show the stored serial port, or store NAME",
      [](CLI::App& c, Options& o) {
          addArgument(c, o, "NAME", "the serial port to store, e.g. /dev/ttyUSB0", false);
          CommandLine::addForce(c, o, "store NAME even if it is empty or does not exist");
      }},
     &HostCommands::port},
    {{"status", "open the link; show position, limits, temperature, motion; close", nullptr},
     &HostCommands::status},
    {{"move", "relative move, positive outward, followed to its end",
      [](CLI::App& c, Options& o) {
          addArgument(c, o, "STEPS",
                      "steps to move, positive outward (use -- before a negative "
                      "number if it is taken for an option)",
                      true);
          CommandLine::addForce(c, o, "move even if the target lies outside 0 to the maximum");
      }},
     &HostCommands::move},
    {{"goto", "absolute move, from 0 to the focuser's maximum",
      [](CLI::App& c, Options& o) {
          addArgument(c, o, "POSITION", "the position to move to", true);
          CommandLine::addForce(c, o, "move even if POSITION lies outside 0 to the maximum");
      }},
     &HostCommands::gotoPosition},
    {{"halt", "stop a move", nullptr}, &HostCommands::halt},
    {{"temp", "the focuser's temperature", nullptr}, &HostCommands::temperature},
    {{"simulate", "a simulated focuser on a pseudo-terminal, until stopped",
      [](CLI::App& c, Options& o) {
          c.add_option("--link", o.linkPath, "also make PATH a symlink to the pseudo-terminal")
              ->type_name("PATH");
          CommandLine::addSimulatorOptions(c, o);
      }},
     &HostCommands::simulate},
    {{"demo", "a short session against a simulated focuser (never a real one)",
      CommandLine::addSimulatorOptions},
     &HostCommands::demo},
    {{"check", "a conformance run of the whole setup, real or simulated",
      [](CLI::App& c, Options& o) {
          c.add_flag("--quick", o.quick, "a shorter run: fewer readings, shorter waits");
          c.add_option("--tolerance", o.tolerance, "steps a finished move may miss its target by")
              ->capture_default_str()
              ->check(CLI::NonNegativeNumber);
      }},
     &HostCommands::check},
    {{"help", "this overview, or the help of COMMAND",
      [](CLI::App& c, Options& o) {
          addArgument(c, o, "COMMAND", "the command to explain", false);
      }},
     &HostCommands::help},
};

std::vector<CommandLine::Command> HostCommands::commandLineTable() {
    std::vector<CommandLine::Command> commands;
    for (const Entry& e : Table) commands.push_back(e.command);
    return commands;
}

int HostCommands::main(int argc, const char* const* argv) {
    Options options;
    const auto commands = commandLineTable();
    CommandLine line(commands.data(), commands.data() + commands.size(), options);
    std::string error;
    switch (line.parse(argc, argv, error)) {
        case CommandLine::Outcome::Done:
            return 0;
        case CommandLine::Outcome::Bad:
            std::fprintf(stderr, "tovarin-host: %s (try --help)\n", error.c_str());
            return 2;
        case CommandLine::Outcome::Run:
            break;
    }
    return HostCommands(std::move(options)).run();
}

HostCommands::HostCommands(Options line) : options(std::move(line)), out(options.json) {}

HostCommands::~HostCommands() = default;

int HostCommands::run() {
    if (options.portGiven && options.port.empty()) return out.badArgument("--port needs a name");
    if (options.port.size() > LongestPortName) {
        return out.badArgument("the port name is longer than the " +
                               std::to_string(LongestPortName) + " characters the driver reads");
    }
    Interruption::install();
    for (const Entry& e : Table) {
        if (options.command == e.command.name) return (this->*e.handler)();
    }
    return out.badArgument("unknown command '" + options.command + "' (try --help)");
}

int HostCommands::info() {
    if (!startSession()) return 1;
    FocuserDriverInterface& d = session->driver();
    SerialPortParams2Interface& p = session->port();
    out.field("plugin", "Plug-in", session->plugIn().path());
    out.field("pluginName", "Listed as", session->plugIn().displayName());
    out.field("deviceType", "Device type", d.deviceType());
    out.field("shortName", "Short name", text([&](HostString& s) { d.deviceShortName(s); }));
    out.field("longName", "Long name", text([&](HostString& s) { d.deviceLongName(s); }));
    out.field("description", "Description", text([&](HostString& s) { d.deviceDescription(s); }));
    out.field("firmware", "Firmware", text([&](HostString& s) { d.deviceFirmwareVersion(s); }));
    out.field("model", "Model", text([&](HostString& s) { d.deviceModel(s); }));
    out.field("driverVersion", "Driver version", d.driverVersion(),
              formatted("%.1f", d.driverVersion()));
    out.field("driverDetails", "Driver details", text([&](HostString& s) { d.driverDetails(s); }));
    out.field("portName", "Port", text([&](HostString& s) { p.getPortName(s); }));
    char line[96];
    std::snprintf(line, sizeof line, "%d baud, %d data bits, %s parity, %d stop bit, %s",
                  p.getBaudRate(), p.getDataBits(), p.getParity() == 0 ? "no" : "some",
                  p.getStopBits(), p.getFlowControl() == 0 ? "no flow control" : "flow control");
    // People read the line as text, programs as data.
    out.field("line", "Line", line);
    out.data("line", {{"baudRate", p.getBaudRate()},
                      {"dataBits", p.getDataBits()},
                      {"parity", p.getParity()},
                      {"stopBits", p.getStopBits()},
                      {"flowControl", p.getFlowControl()},
                      {"fixed", p.baudRateIsFixed() && p.parityIsFixed() && p.dataBitsAreFixed() &&
                                    p.stopBitsAreFixed() && p.flowControlIsFixed()}});
    std::string choices;
    Output::Json list = Output::Json::array();
    FocuserGotoInterface2& m = session->motion();
    for (int i = 0; i < m.stepChoiceCount(); ++i) {
        StdHostString label;
        int steps = 0;
        m.stepChoice(i, label, steps);
        const bool byDefault = i == m.defaultStepChoice();
        choices += (i > 0 ? ", " : "") + label.str() + (byDefault ? " (default)" : "");
        list.push_back({{"label", label.str()}, {"steps", steps}, {"default", byDefault}});
    }
    out.field("stepChoices", "Step choices", choices);
    out.data("stepChoices", list);
    return out.finish(0);
}

int HostCommands::port() {
    if (!startSession()) return 1;
    SerialPortParams2Interface& p = session->port();
    if (options.argumentGiven) {
        const std::string& name = options.argument;
        if (name.size() > LongestPortName) {
            return out.badArgument("the port name is longer than the " +
                                   std::to_string(LongestPortName) +
                                   " characters the driver reads; nothing was stored");
        }
        struct stat st {};
        std::string doubt;
        if (name.empty()) {
            doubt = "the port name is empty";
        } else if (::stat(name.c_str(), &st) != 0) {
            doubt = name + " does not exist (yet?)";
        }
        if (!doubt.empty() && !options.force) {
            return out.error(doubt + "; nothing was stored (--force stores it all the same)");
        }
        if (!doubt.empty()) out.warn(doubt + "; stored all the same");
        p.setPortName(name.c_str());
        if (!session->settings().lastError().empty()) {
            return out.error("the port name was not stored: " + session->settings().lastError());
        }
    }
    out.field("portName", "Port", text([&](HostString& s) { p.getPortName(s); }));
    out.field("settings", "Settings file", session->settings().path());
    return out.finish(0);
}

int HostCommands::status() {
    if (!startSession()) return 1;
    if (int failure = openLink()) return failure;
    out.field("linked", "Linked", session->link().linkIsOpen());
    int position = 0;
    int maximum = 0;
    if (int status = showPositionAndTemperature(position, maximum)) return status;
    bool complete = true;
    session->motion().isMoveComplete(complete);
    out.field("moving", "Moving", !complete);
    return closeAndFinish(0);
}

int HostCommands::move() {
    int steps = 0;
    const Number parsed = parseInt(options.argument, steps);
    if (parsed == Number::NotANumber) {
        return out.badArgument("move needs one whole number of steps, positive outward, not '" +
                               options.argument + "'");
    }
    if (parsed == Number::OutOfRange || steps > FocuserController::MaxMoveSteps ||
        steps < -FocuserController::MaxMoveSteps) {
        return out.badArgument(options.argument + " steps is out of range: a move is at most " +
                               std::to_string(FocuserController::MaxMoveSteps) +
                               " steps either way");
    }
    return moveTo(steps, true);
}

int HostCommands::gotoPosition() {
    int target = 0;
    switch (parseInt(options.argument, target)) {
        case Number::NotANumber:
            return out.badArgument("goto needs one whole-number position, not '" +
                                   options.argument + "'");
        case Number::OutOfRange:
            return out.badArgument("position " + options.argument + " is out of range");
        case Number::Whole:
            break;
    }
    return moveTo(target, false);
}

int HostCommands::moveTo(int value, bool relative) {
    if (!startSession()) return 1;
    if (int failure = openLink()) return failure;
    int from = 0;
    if (int rc = session->motion().position(from)) return failed(rc, "cannot read the position");
    const long long target = relative ? static_cast<long long>(from) + value : value;
    int minimum = 0;
    int maximum = 0;
    session->motion().minimumLimit(minimum);
    session->motion().maximumLimit(maximum);
    if ((target < minimum || target > maximum) && !options.force) {
        session->link().closeLink();
        return out.badArgument("the target " + std::to_string(target) + " is outside " +
                               std::to_string(minimum) + " to " + std::to_string(maximum) +
                               " (--force moves all the same)");
    }
    // A forced move beyond a limit ends at that limit.
    const int expected = static_cast<int>(
        std::clamp(target, static_cast<long long>(minimum), static_cast<long long>(maximum)));
    out.field("target", "Target", expected);
    if (target == from) {
        out.field("position", "Final position", from);
        out.field("moving", "Moving", false);
        return closeAndFinish(0);
    }
    const long long steps = target - from;
    if (steps > FocuserController::MaxMoveSteps || steps < -FocuserController::MaxMoveSteps) {
        session->link().closeLink();
        return out.badArgument("a move of " + std::to_string(steps) + " steps is out of range");
    }
    Move m = follow(from, static_cast<int>(steps), expected);
    out.field("position", "Final position", m.to);
    if (m.interrupted) {
        out.field("interrupted", "Interrupted", true);
        return closeAndFinish(Interruption::exitStatus());
    }
    if (m.rc != 0) {
        haltAfterTrouble("the move failed");
        return failed(m.rc, "the move failed at " + std::to_string(m.to));
    }
    if (m.stalled || m.wrongWay) {
        out.field("moving", "Moving", false);
        const std::string what =
            m.stalled ? "the focuser stopped making progress at " + std::to_string(m.to) +
                            " without saying the move was over (" +
                            formatted("%.0f s", StallSeconds) + " without a step)"
                      : "the focuser went the wrong way: from " + std::to_string(m.from) + " to " +
                            std::to_string(m.to) + ", asked for " + std::to_string(expected);
        haltAfterTrouble(m.stalled ? "it stalled" : "it went the wrong way");
        return closeAndFinish(out.error(what, 1));
    }
    out.field("moving", "Moving", false);
    if (m.to != expected) {
        return closeAndFinish(out.error(
            "the move ended at " + std::to_string(m.to) + ", not at " + std::to_string(expected),
            1));
    }
    return closeAndFinish(0);
}

int HostCommands::halt() {
    if (!startSession()) return 1;
    if (int failure = openLink()) return failure;
    if (int rc = session->motion().abortMove()) return failed(rc, "the halt failed");
    int position = 0;
    if (int rc = session->motion().position(position)) {
        return failed(rc, "cannot read the position");
    }
    out.field("position", "Halted at", position);
    out.field("moving", "Moving", false);
    return closeAndFinish(0);
}

int HostCommands::temperature() {
    if (!startSession()) return 1;
    if (int failure = openLink()) return failure;
    double t = 0;
    if (int rc = session->temperature().getTemperature(t)) {
        return failed(rc, "cannot read the temperature");
    }
    showTemperature(t);
    return closeAndFinish(0);
}

int HostCommands::simulate() {
    PtyFocuser focuser(simulatorOptions(options));
    std::string error;
    if (!focuser.start(error)) return out.error(error);
    out.field("device", "Simulated focuser", focuser.devicePath());
    if (!options.linkPath.empty()) out.field("link", "Also at", options.linkPath);
    out.note("Point a driver at it, for example:  tovarin-host --port " +
             (options.linkPath.empty() ? focuser.devicePath() : options.linkPath) + " status");
    out.note("Ctrl-C stops it.");
    out.finish(0);
    while (!Interruption::requested()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    focuser.stop();
    // Stopping is how a simulator ends: not a failure.
    return 0;
}

int HostCommands::demo() {
    // A demo must never move a real focuser.
    if (options.portGiven) {
        return out.badArgument("demo drives only its own simulated focuser; it takes no --port");
    }
    if (!options.settingsPath.empty()) {
        IniSettingsStore stored(options.settingsPath);
        std::string error;
        char name[X2Focuser::PortNameBufferSize] = "";
        if (stored.load(error)) {
            stored.readString(X2Focuser::SettingsSection, X2Focuser::PortNameKey, "", name,
                              sizeof name);
        }
        if (name[0] != '\0') {
            return out.badArgument("demo drives only its own simulated focuser, but " +
                                   options.settingsPath + " names the port " + name +
                                   "; leave out --settings");
        }
    }
    PtyFocuser focuser(simulatorOptions(options));
    std::string error;
    if (!focuser.start(error)) return out.error(error);
    // The demo's own settings, so that the user's stored port is left alone.
    char folder[] = "/tmp/tovarin-demo-XXXXXX";
    const bool ownSettings = options.settingsPath.empty();
    if (ownSettings) {
        if (::mkdtemp(folder) == nullptr) {
            return out.error("cannot make a folder for the demo's settings");
        }
        options.settingsPath = std::string(folder) + "/settings.ini";
    }
    out.note("Simulated focuser on " + focuser.devicePath());
    int status = 1;
    if (startSession()) {
        FocuserDriverInterface& d = session->driver();
        out.note("Plug-in " + session->plugIn().displayName() + " (" + session->plugIn().path() +
                 ")");
        out.field("device", "Device", text([&](HostString& s) { d.deviceLongName(s); }));
        out.field("driverVersion", "Driver version", d.driverVersion(),
                  formatted("%.1f", d.driverVersion()));
        session->port().setPortName(focuser.devicePath().c_str());
        out.field("portName", "Port", text([&](HostString& s) { session->port().getPortName(s); }));
        status = [&] {
            if (int failure = openLink()) return failure;
            out.field("linked", "Linked", session->link().linkIsOpen());
            int start = 0;
            int maximum = 0;
            if (int failure = showPositionAndTemperature(start, maximum)) return failure;
            const int steps = start + DemoSteps <= maximum ? DemoSteps : -DemoSteps;
            out.note("Moving " + std::to_string(steps) + " steps " +
                     (steps > 0 ? "outward" : "inward"));
            for (int leg : {steps, -steps}) {
                int from = 0;
                if (int rc = session->motion().position(from)) {
                    return failed(rc, "cannot read the position");
                }
                Move m = follow(from, leg, from + leg);
                if (m.interrupted) {
                    out.field("interrupted", "Interrupted", true);
                    return closeAndFinish(Interruption::exitStatus());
                }
                if (m.rc != 0) {
                    haltAfterTrouble("the move failed");
                    return failed(m.rc, "the move failed");
                }
                if (m.to != from + leg) {
                    out.note("The move ended at " + std::to_string(m.to) + ", not " +
                             std::to_string(from + leg));
                    return closeAndFinish(1);
                }
                if (leg == steps) out.note("Reached " + std::to_string(m.to) + "; moving back");
            }
            int back = 0;
            session->motion().position(back);
            out.field("position", "Back at", back);
            session->link().closeLink();
            out.field("linked", "Linked", session->link().linkIsOpen());
            out.note("Demo complete: every step went as expected.");
            return out.finish(0);
        }();
    }
    session.reset();
    focuser.stop();
    if (ownSettings) {
        std::remove(options.settingsPath.c_str());
        ::rmdir(folder);
    }
    return status;
}

int HostCommands::check() {
    if (!startSession()) return 1;
    ConformanceCheck::Settings settings;
    settings.quick = options.quick;
    settings.tolerance = options.tolerance;
    ConformanceCheck::Reporter reporter;
    reporter.row = [this](const ConformanceCheck::Row& r) {
        char line[256];
        std::snprintf(line, sizeof line, "%-36s %-7s %s", r.name.c_str(),
                      ConformanceCheck::resultText(r.result), r.figure.c_str());
        out.note(line);
    };
    reporter.stopRequested = [] { return Interruption::requested(); };
    reporter.halting = [] { Interruption::beginShutdown(); };
    out.note("Check                                Result  Figure");
    ConformanceCheck run(*session, settings, reporter);
    const ConformanceCheck::Outcome outcome = run.run();
    Output::Json rows = Output::Json::array();
    for (const auto& r : run.rows()) {
        const std::string result = r.result == ConformanceCheck::Result::Fail
                                       ? "fail"
                                       : ConformanceCheck::resultText(r.result);
        rows.push_back({{"check", r.name}, {"result", result}, {"figure", r.figure}});
    }
    out.data("checks", rows);
    if (outcome == ConformanceCheck::Outcome::Stopped) {
        const auto& end = run.ending();
        out.note(end.halted ? "Interrupted: the halt went out and the link is closed."
                            : "Interrupted, and the halt did not go out (" +
                                  statusText(end.haltCode) + "): check the focuser");
        out.data("interrupted", true);
        out.data("halted", end.halted);
        out.field("passed", "Passed", false);
        return out.finish(Interruption::exitStatus());
    }
    // The link failure a user meets first: name the port and the system's reason.
    if (!run.rows().empty() && run.rows().back().name == "link opens, handshake answers" &&
        run.rows().back().result == ConformanceCheck::Result::Fail) {
        StdHostString name;
        session->port().getPortName(name);
        const std::string why = session->serialFailure();
        out.note("The link did not open on " + name.str() + (why.empty() ? "" : " (" + why + ")"));
    }
    out.field("passed", "Passed", outcome == ConformanceCheck::Outcome::Passed);
    return out.finish(outcome == ConformanceCheck::Outcome::Passed ? 0 : 1);
}

int HostCommands::help() {
    const auto commands = commandLineTable();
    Options scratch;
    CommandLine line(commands.data(), commands.data() + commands.size(), scratch);
    const std::string text = line.help(options.argumentGiven ? options.argument : "");
    if (text.empty()) return out.badArgument("no command '" + options.argument + "' (try --help)");
    std::fputs(text.c_str(), stdout);
    return 0;
}

bool HostCommands::startSession() {
    FocuserSession::Setup setup;
    setup.pluginPath =
        options.pluginPath.empty() ? PlugInLibrary::defaultPath() : options.pluginPath;
    setup.settingsPath =
        options.settingsPath.empty() ? IniSettingsStore::defaultPath() : options.settingsPath;
    setup.portOverride = options.port;
    setup.trace = options.trace;
    setup.beforeTraceLine = [this] { out.endProgress(); };
    setup.giveUp = Interruption::giveUp;
    std::string error;
    session = FocuserSession::create(setup, error);
    if (!session) {
        out.error(error);
        return false;
    }
    return true;
}

int HostCommands::showPositionAndTemperature(int& position, int& maximum) {
    FocuserGotoInterface2& m = session->motion();
    if (int rc = m.position(position)) return failed(rc, "cannot read the position");
    int minimum = 0;
    m.minimumLimit(minimum);
    m.maximumLimit(maximum);
    out.field("position", "Position", position);
    out.field("minimum", "Minimum", minimum);
    out.field("maximum", "Maximum", maximum);
    double t = 0;
    if (int rc = session->temperature().getTemperature(t)) {
        return failed(rc, "cannot read the temperature");
    }
    showTemperature(t);
    return 0;
}

void HostCommands::showTemperature(double t) {
    if (t == FocuserController::NoTemperature) {
        out.absent("temperature", "Temperature", "no reading (no sensor, or none given yet)");
    } else {
        out.field("temperature", "Temperature", t, formatted("%.1f °C", t));
    }
}

int HostCommands::openLink() {
    const int rc = session->link().openLink();
    if (rc == 0) return 0;
    StdHostString name;
    session->port().getPortName(name);
    std::string what = "cannot open the link on " + name.str();
    const std::string why = session->serialFailure();
    if (!why.empty()) what += " (" + why + ")";
    return failed(rc, what);
}

HostCommands::Move HostCommands::follow(int from, int steps, int target) {
    FocuserGotoInterface2& m = session->motion();
    Move result;
    result.from = from;
    result.to = from;
    const auto start = Clock::now();
    if ((result.rc = m.startMove(steps))) return result;
    int position = result.from;
    auto lastProgress = Clock::now();
    out.progress(result.from, position, target, 0);
    bool complete = false;
    while (!complete) {
        if (Interruption::requested()) {
            result.interrupted = true;
            haltAfterTrouble("the program was asked to stop");
            m.position(result.to);
            return result;
        }
        int now = 0;
        if ((result.rc = m.position(now))) {
            if (Interruption::requested()) continue;  // the wait gave way to the stop
            return result;
        }
        if (now != position) lastProgress = Clock::now();
        position = now;
        result.to = now;
        out.progress(result.from, position, target, since(start));
        if ((steps > 0 && now < result.from - WrongWaySteps) ||
            (steps <= 0 && now > result.from + WrongWaySteps)) {
            result.wrongWay = true;
            return result;
        }
        m.isMoveComplete(complete);
        if (!complete && since(lastProgress) > StallSeconds) {
            result.stalled = true;
            return result;
        }
    }
    out.endProgress();
    return result;
}

void HostCommands::haltAfterTrouble(const char* why) {
    out.endProgress();
    Interruption::beginShutdown();
    FocuserGotoInterface2& m = session->motion();
    const int rc = m.abortMove();
    if (rc != 0) {
        out.warn(std::string(why) + "; the halt did not go out (" + statusText(rc) +
                 "): check the focuser");
        out.data("halted", false);
        return;
    }
    // Sent is not obeyed: see that the position stands still.
    int first = 0;
    int second = 0;
    const bool read = m.position(first) == 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    if (read && m.position(second) == 0 && first != second) {
        out.warn(std::string(why) + "; the halt went out, but the focuser moved on from " +
                 std::to_string(first) + " to " + std::to_string(second) + ": check it");
        out.data("halted", false);
        return;
    }
    out.note(std::string("Halted (") + why + ")" +
             (read ? " at " + std::to_string(first) : std::string()) + ".");
    out.data("halted", true);
}

int HostCommands::closeAndFinish(int status) {
    if (session) session->link().closeLink();
    return out.finish(status);
}

int HostCommands::failed(int code, const std::string& what) {
    if (session) session->link().closeLink();
    if (code == SerialPortError::Interrupted || Interruption::requested()) {
        return out.failure(code, what, Interruption::exitStatus());
    }
    return out.failure(code, what);
}
