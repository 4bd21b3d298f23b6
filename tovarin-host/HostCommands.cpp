/*
 * Runs the one command named on the command line and turns its outcome into the program's exit
 * status. Commands that talk to the focuser make a session, open the link, work through the
 * session's interfaces and normally leave through closeAndFinish or failed, which both close the
 * link. move, goto and demo share follow, which polls a relative move to its end or halts it on
 * Ctrl-C. simulate needs no session, while demo starts a simulated focuser first and then drives
 * it through a session of its own. Helpers that report a failure themselves leave the caller just
 * a status to return.
 */
#include "HostCommands.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "ConformanceCheck.h"
#include "FocuserDriverInterface.h"
#include "FocuserSession.h"
#include "FocuserTemperatureInterface.h"
#include "IniSettingsStore.h"
#include "Interruption.h"
#include "PlugInLibrary.h"
#include "PtyFocuser.h"
#include "SerialPortParams2Interface.h"
#include "StatusText.h"
#include "StdHostString.h"

namespace {

// 128 plus 2, the number of SIGINT: the shell convention for a program ended by Ctrl-C. follow
// also returns it, so callers must tell it apart from a driver's error code.
constexpr int ExitInterrupted = 130;
// The length of the demo's move out and of its move back. At CommandLine's default of 500 steps
// per second each leg lasts about a second.
constexpr int DemoSteps = 500;
// What the focuser answers when it has never given a reading.
constexpr double NoReading = -100.0;

std::string celsius(double t) {
    char text[64];
    // An exact comparison is enough because the value is a fixed marker, not a computed
    // temperature. The callers pass the raw number to the output as well, so just the readable
    // text changes: 21.37 becomes "21.4 °C".
    if (t == NoReading) return "no reading (no sensor, or none given yet)";
    std::snprintf(text, sizeof text, "%.1f °C", t);
    return text;
}

// Adapts the getters that fill a HostString to an expression that yields a std::string, so that
// they can be used directly as an argument. The getter runs before this returns, so a lambda may
// capture locals by reference.
template <typename Getter>
std::string text(Getter get) {
    StdHostString s;
    get(s);
    return s.str();
}

PtyFocuser::Options simulatorOptions(const CommandLine& line) {
    PtyFocuser::Options o;
    o.focuser = line.focuser;
    o.linkPath = line.linkPath;
    // Pacing applies the same time per byte in both directions. Without it PtyFocuser's own
    // defaults stay in force.
    if (line.paced) o.sendByteMicros = o.receiveByteMicros = PtyFocuser::WireByteMicros;
    return o;
}

}  // namespace

// The output is set up from options, not from line, which has been moved from by then. This relies
// on options being declared before out in the class, since members are initialised in that order.
HostCommands::HostCommands(CommandLine line) : options(std::move(line)), out(options.json) {}

// Defined here because the header only forward-declares FocuserSession, and the unique_ptr needs
// the complete type to destroy it.
HostCommands::~HostCommands() = default;

int HostCommands::run() {
    const std::string& c = options.command;
    if (options.help || c.empty() || c == "help") {
        // Help that was asked for goes to stdout with status 0. A missing command is a usage
        // error, so the same text goes to stderr with status 2.
        std::fputs(CommandLine::usage(), options.help || c == "help" ? stdout : stderr);
        return options.help || c == "help" ? 0 : 2;
    }
    // Installed before any command starts, so that the loops in simulate and follow can see a
    // Ctrl-C from the beginning.
    Interruption::install();
    if (c == "info") return info();
    if (c == "port") return port();
    if (c == "status") return status();
    if (c == "move") return move();
    if (c == "goto") return gotoPosition();
    if (c == "halt") return halt();
    if (c == "temp") return temperature();
    if (c == "simulate") return simulate();
    if (c == "demo") return demo();
    if (c == "check") return check();
    return out.badArgument("unknown command '" + c + "' (try --help)");
}

int HostCommands::info() {
    // Arguments are checked before the session is made, here and in the other commands, so a
    // mistyped line is refused without loading the plug-in.
    if (!options.arguments.empty()) return out.badArgument("info takes no argument");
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
    char version[16];
    std::snprintf(version, sizeof version, "%.1f", d.driverVersion());
    // The number and its one-decimal text are passed together, so the output has both forms to
    // choose from.
    out.field("driverVersion", "Driver version", d.driverVersion(), version);
    out.field("driverDetails", "Driver details", text([&](HostString& s) { d.driverDetails(s); }));
    out.field("portName", "Port", text([&](HostString& s) { p.getPortName(s); }));
    char line[64];
    std::snprintf(line, sizeof line, "%d baud, %d data bits, %s parity, %d stop bit, %s",
                  p.getBaudRate(), p.getDataBits(), p.getParity() == 0 ? "no" : "some",
                  p.getStopBits(), p.getFlowControl() == 0 ? "no flow control" : "flow control");
    out.field("line", "Line", std::string(line));
    std::string choices;
    FocuserGotoInterface2& m = session->motion();
    // Builds one comma-separated list. Labels 10, 100 and 1000 with default index 1 give "10, 100
    // (default), 1000".
    for (int i = 0; i < m.stepChoiceCount(); ++i) {
        StdHostString label;
        int steps = 0;
        m.stepChoice(i, label, steps);
        choices +=
            (i > 0 ? ", " : "") + label.str() + (i == m.defaultStepChoice() ? " (default)" : "");
    }
    out.field("stepChoices", "Step choices", choices);
    return out.finish(0);
}

// Without an argument this shows the port; with one it stores the name first. The link is not
// opened, so no focuser needs to be connected.
int HostCommands::port() {
    if (options.arguments.size() > 1) return out.badArgument("port takes at most one name");
    if (!startSession()) return 1;
    SerialPortParams2Interface& p = session->port();
    if (!options.arguments.empty()) {
        p.setPortName(options.arguments[0].c_str());
        // The outcome of storing the name is taken from the settings store, where an empty
        // lastError means that nothing went wrong.
        if (!session->settings().lastError().empty()) {
            std::fprintf(stderr, "tovarin-host: the port name was not stored: %s\n",
                         session->settings().lastError().c_str());
            return out.finish(1);
        }
    }
    // Read back from the port object rather than echoed from the argument, so it shows the name
    // the session really uses.
    out.field("portName", "Port", text([&](HostString& s) { p.getPortName(s); }));
    out.field("settings", "Settings file", session->settings().path());
    return out.finish(0);
}

int HostCommands::status() {
    if (!options.arguments.empty()) return out.badArgument("status takes no argument");
    if (!startSession() || !openLink()) return 1;
    out.field("linked", "Linked", session->link().linkIsOpen());
    int position = 0;
    int maximum = 0;
    // A non-zero status has already been reported and the link closed by failed(), so it is
    // returned as it is.
    if (int status = showPositionAndTemperature(position, maximum)) return status;
    FocuserGotoInterface2& m = session->motion();
    bool complete = true;
    m.isMoveComplete(complete);
    out.field("moving", "Moving", !complete);
    return closeAndFinish(0);
}

int HostCommands::move() {
    int steps = 0;
    if (options.arguments.size() != 1 || !parseInt(options.arguments[0], steps)) {
        return out.badArgument("move needs one whole number of steps, positive outward");
    }
    if (!startSession() || !openLink()) return 1;
    int position = 0;
    int rc = follow(steps, position);
    // Tested before the general failure: follow has already told the user about the interruption,
    // and 130 is not a driver code that failed() could explain. The link is still open here, so it
    // is closed on the way out.
    if (rc == ExitInterrupted) return closeAndFinish(ExitInterrupted);
    if (rc != 0) return failed(rc, "the move failed");
    out.field("position", "Final position", position);
    out.field("moving", "Moving", false);
    return closeAndFinish(0);
}

int HostCommands::gotoPosition() {
    int target = 0;
    if (options.arguments.size() != 1 || !parseInt(options.arguments[0], target)) {
        return out.badArgument("goto needs one whole-number position");
    }
    if (!startSession() || !openLink()) return 1;
    FocuserGotoInterface2& m = session->motion();
    int minimum = 0;
    int maximum = 0;
    m.minimumLimit(minimum);
    m.maximumLimit(maximum);
    // The limits come from the driver, which is why the link is opened before the target can be
    // judged. An out-of-range target is refused before any motion starts, and the link is closed
    // by hand because this exit bypasses closeAndFinish.
    if (target < minimum || target > maximum) {
        session->link().closeLink();
        return out.badArgument("position " + std::to_string(target) + " is outside " +
                               std::to_string(minimum) + " to " + std::to_string(maximum));
    }
    int position = 0;
    if (int rc = m.position(position)) return failed(rc, "cannot read the position");
    // When the focuser is already at the target no move is started, and position already holds the
    // value to report.
    if (target != position) {
        // Turns the absolute target into a relative move: from 1000 to 1200 is +200, from 1000 to
        // 700 is -300. The difference is passed by value, so follow can overwrite position with
        // where the move ended.
        int rc = follow(target - position, position);
        if (rc == ExitInterrupted) return closeAndFinish(ExitInterrupted);
        if (rc != 0) return failed(rc, "the move failed");
    }
    out.field("position", "Final position", position);
    out.field("moving", "Moving", false);
    return closeAndFinish(0);
}

int HostCommands::halt() {
    if (!options.arguments.empty()) return out.badArgument("halt takes no argument");
    if (!startSession() || !openLink()) return 1;
    if (int rc = session->motion().abortMove()) return failed(rc, "the halt failed");
    int position = 0;
    // Read after the abort, so that the figure is not one taken while the halt was still to be
    // sent.
    if (int rc = session->motion().position(position))
        return failed(rc, "cannot read the position");
    out.field("position", "Halted at", position);
    out.field("moving", "Moving", false);
    return closeAndFinish(0);
}

int HostCommands::temperature() {
    if (!options.arguments.empty()) return out.badArgument("temp takes no argument");
    if (!startSession() || !openLink()) return 1;
    double t = 0;
    if (int rc = session->temperature().getTemperature(t)) {
        return failed(rc, "cannot read the temperature");
    }
    out.field("temperature", "Temperature", t, celsius(t));
    return closeAndFinish(0);
}

int HostCommands::simulate() {
    if (!options.arguments.empty()) return out.badArgument("simulate takes no argument");
    PtyFocuser focuser(simulatorOptions(options));
    std::string error;
    if (!focuser.start(error)) return out.error(error);
    out.field("device", "Simulated focuser", focuser.devicePath());
    if (!options.linkPath.empty()) out.field("link", "Also at", options.linkPath);
    out.note("Point a driver at it, for example:  tovarin-host --port " +
             (options.linkPath.empty() ? focuser.devicePath() : options.linkPath) + " status");
    out.note("Ctrl-C stops it.");
    // The results are finished before the wait, not after it, because the device path is of use
    // while the simulator is running.
    out.finish(0);
    // The request flag is polled ten times a second, so the simulator stops about a tenth of a
    // second after Ctrl-C at the latest.
    while (!Interruption::requested()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    focuser.stop();
    return 0;
}

int HostCommands::demo() {
    if (!options.arguments.empty()) return out.badArgument("demo takes no argument");
    PtyFocuser focuser(simulatorOptions(options));
    std::string error;
    if (!focuser.start(error)) return out.error(error);
    // The demo's own settings, so that the user's stored port is left alone.
    char folder[] = "/tmp/tovarin-demo-XXXXXX";
    const bool ownSettings = options.settingsPath.empty();
    if (ownSettings) {
        // mkdtemp replaces the X characters in place, so folder has to be a writable array;
        // afterwards it holds the real path.
        if (::mkdtemp(folder) == nullptr) {
            return out.error("cannot make a folder for the demo's settings");
        }
        // Written into options because startSession takes the settings path from there.
        options.settingsPath = std::string(folder) + "/settings.ini";
    }
    out.note("Simulated focuser on " + focuser.devicePath());
    // Stays 1 when startSession fails, which has already reported the reason.
    int status = 1;
    if (startSession()) {
        FocuserDriverInterface& d = session->driver();
        out.note("Plug-in " + session->plugIn().displayName() + " (" + session->plugIn().path() +
                 ")");
        out.field("device", "Device", text([&](HostString& s) { d.deviceLongName(s); }));
        char version[16];
        std::snprintf(version, sizeof version, "%.1f", d.driverVersion());
        out.field("driverVersion", "Driver version", d.driverVersion(), version);
        session->port().setPortName(focuser.devicePath().c_str());
        out.field("portName", "Port", text([&](HostString& s) { session->port().getPortName(s); }));
        // Everything that uses the link sits in a lambda, so its early returns end this part alone
        // and the clean-up below still runs.
        status = [&] {
            if (!openLink()) return 1;
            out.field("linked", "Linked", session->link().linkIsOpen());
            int start = 0;
            int maximum = 0;
            if (int failure = showPositionAndTemperature(start, maximum)) return failure;
            // Moves outward if there is room, otherwise inward. With a maximum of 10000, a start
            // of 2000 gives +500, while 9800 gives -500 because 10300 would be past the end.
            const int steps = start + DemoSteps <= maximum ? DemoSteps : -DemoSteps;
            int reached = 0;
            out.note("Moving " + std::to_string(steps) + " steps " +
                     (steps > 0 ? "outward" : "inward"));
            int rc = follow(steps, reached);
            // The simulated move must end exactly on target; no tolerance is applied. The way back
            // is not tried after a miss.
            if (rc == 0 && reached != start + steps) {
                out.note("The move ended at " + std::to_string(reached) + ", not " +
                         std::to_string(start + steps));
                return closeAndFinish(1);
            }
            if (rc == 0) {
                out.note("Reached " + std::to_string(reached) + "; moving back");
                rc = follow(-steps, reached);
            }
            if (rc == ExitInterrupted) return closeAndFinish(ExitInterrupted);
            if (rc != 0) return failed(rc, "the move failed");
            if (reached != start) {
                out.note("The move back ended at " + std::to_string(reached));
                return closeAndFinish(1);
            }
            out.field("position", "Back at", reached);
            // Closed here rather than through closeAndFinish, so that the linked field below shows
            // the state the driver itself reports after closing.
            session->link().closeLink();
            out.field("linked", "Linked", session->link().linkIsOpen());
            out.note("Demo complete: every step went as expected.");
            return out.finish(0);
        }();
    }
    // The order matters: the session goes first, while the simulated device still exists for the
    // driver to close, and before the settings file it uses is removed.
    session.reset();
    focuser.stop();
    if (ownSettings) {
        // The file has to go before the folder, since rmdir removes empty folders only. A settings
        // path given by the user is left in place.
        std::remove(options.settingsPath.c_str());
        ::rmdir(folder);
    }
    return status;
}

int HostCommands::check() {
    if (!options.arguments.empty()) return out.badArgument("check takes no argument");
    if (!startSession()) return 1;
    ConformanceCheck::Settings settings;
    settings.quick = options.quick;
    settings.tolerance = options.tolerance;
    // No openLink before this: the check opens and closes the link as part of its run. Its 0, 1 or
    // 130 becomes the exit status.
    const int status = ConformanceCheck(*session, out, settings).run();
    return out.finish(status);
}

// Options left empty fall back to the default plug-in and settings paths. On failure session is
// null, which closeAndFinish and failed both allow for.
bool HostCommands::startSession() {
    FocuserSession::Setup setup;
    setup.pluginPath =
        options.pluginPath.empty() ? PlugInLibrary::defaultPath() : options.pluginPath;
    setup.settingsPath =
        options.settingsPath.empty() ? IniSettingsStore::defaultPath() : options.settingsPath;
    setup.portOverride = options.port;
    setup.trace = options.trace;
    std::string error;
    session = FocuserSession::create(setup, error);
    if (!session) {
        out.error(error);
        return false;
    }
    return true;
}

// On success the link stays open for the caller to go on with. On failure failed() has closed it,
// and the caller must return the status without using the link again.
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
    out.field("temperature", "Temperature", t, celsius(t));
    return 0;
}

bool HostCommands::openLink() {
    if (int rc = session->link().openLink()) {
        StdHostString name;
        session->port().getPortName(name);
        std::string what = "cannot open the link on " + name.str();
        // Fetched before failed() closes the link, so that the message can carry the serial port's
        // own reason in brackets after the port name.
        const std::string why = session->serialFailure();
        if (!why.empty()) what += " (" + why + ")";
        failed(rc, what);
        return false;
    }
    return true;
}

int HostCommands::follow(int steps, int& finalPosition) {
    FocuserGotoInterface2& m = session->motion();
    int from = 0;
    int maximum = 0;
    if (int rc = m.position(from)) return rc;
    m.maximumLimit(maximum);
    // Where the focuser will stop: it goes no further than its limits.
    const long long wanted = static_cast<long long>(from) + steps;
    // The sum is made in long long because a large step count added to the position could overflow
    // an int. With a maximum of 10000, 9800 + 500 is clamped to 10000, and 100 - 500 to 0. This
    // value serves the progress display; startMove gets the steps as asked.
    const int to = static_cast<int>(std::clamp(wanted, 0LL, static_cast<long long>(maximum)));
    if (int rc = m.startMove(steps)) return rc;
    int position = from;
    out.progress(from, position, to);
    bool complete = false;
    while (!complete) {
        // Checked at the top of each pass, so a Ctrl-C that arrives just after the start halts the
        // move before another poll.
        if (Interruption::requested()) {
            const int rc = m.abortMove();
            out.endProgress();
            if (rc != 0) {
                out.note("Interrupted, but the halt failed (" + statusText(rc) +
                         "): check the focuser");
            } else {
                out.note("Interrupted: the focuser was halted.");
                // The halt has succeeded by now, so a position that cannot be read is left out
                // rather than turned into a failure.
                if (m.position(position) == 0) out.field("position", "Halted at", position);
            }
            return ExitInterrupted;
        }
        // The link is left open on an error; the callers pass the code to failed(), which reports
        // it and closes the link.
        if (int rc = m.position(position)) return rc;
        out.progress(from, position, to);
        m.isMoveComplete(complete);
    }
    out.endProgress();
    finalPosition = position;
    return 0;
}

// The common way out after the work is done or interrupted. The link is closed first, so the
// linked field in JSON is false by then.
int HostCommands::closeAndFinish(int status) {
    if (session) session->link().closeLink();
    if (session && options.json) out.field("linked", "Linked", false);
    return out.finish(status);
}

// Takes a driver's error code, not an exit status; out.failure supplies the status. The link state
// is recorded before closing, so JSON shows how things stood when the call failed.
int HostCommands::failed(int code, const std::string& what) {
    if (session && options.json) out.field("linked", "Linked", session->link().linkIsOpen());
    if (session) session->link().closeLink();
    return out.failure(code, what);
}
