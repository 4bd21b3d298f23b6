/*
 * Turns argv into a filled CommandLine and holds the help text. parse splits each option into name
 * and value and looks the name up in one of two tables: flags, which point at a bool to set, and
 * valued options, whose setters store the value and judge it. What is not an option becomes the
 * command and then its arguments. The tables write straight into the caller's object, so it is
 * left partly filled when parsing fails. The check that spans several options waits until the loop
 * is done.
 */
#include "CommandLine.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <functional>
#include <map>

// Accepts the text only if strtol uses all of it: "12x" stops at the x and fails, as does empty
// text. The target is written only on success.
bool parseInt(const std::string& text, int& value) {
    if (text.empty()) return false;
    // strtol does not reset errno on success, so an older error would otherwise reject a good
    // number.
    errno = 0;
    char* end = nullptr;
    long n = std::strtol(text.c_str(), &end, 10);
    // Where long has 64 bits, 3000000000 converts without an error yet is above INT_MAX, hence the
    // separate range test.
    if (errno != 0 || *end != '\0' || n < INT_MIN || n > INT_MAX) return false;
    value = static_cast<int>(n);
    return true;
}

namespace {

// Unlike parseInt, this stores the result before judging it: "1.5x" returns false with 1.5 already
// in value.
bool parseDouble(const std::string& text, double& value) {
    if (text.empty()) return false;
    char* end = nullptr;
    value = std::strtod(text.c_str(), &end);
    return *end == '\0';
}

// Sets one field and leaves the others, so repeated --fault options add up. An unknown name
// changes nothing.
bool applyFault(const std::string& name, SimulatedFocuser::Faults& f) {
    if (name == "silent") {
        f.silent = true;
    } else if (name == "no-terminator") {
        f.noTerminator = true;
    } else if (name == "drop-bytes") {
        f.dropEveryNthByte = 7;
    } else if (name == "noise") {
        f.noiseBeforeFirstReply = "\x7f\x13~x?!\xfe";
    } else if (name == "bad-handshake") {
        f.handshakeReply = "ER";
    } else if (name == "hang-up") {
        f.hangUpAfterReports = 5;
    } else if (name == "never-done") {
        f.neverDone = true;
    } else if (name == "ignore-halt") {
        f.ignoreHalt = true;
    } else if (name == "wrong-way") {
        f.wrongWay = true;
    } else if (name == "silent-reports") {
        f.silentReports = true;
    } else {
        return false;
    }
    return true;
}

}  // namespace

// Option and fault names are written out by hand here, so a change to the tables in parse or to
// applyFault needs one here too.
const char* CommandLine::usage() {
    return R"(usage: tovarin-host [options] COMMAND [ARGUMENT]

Drives a Tovarin focuser through the Tovarin plug-in, loaded the way TheSkyX
loads it, or runs a simulated focuser to drive.

Commands:
  info              identity, version, line settings and step choices (no device I/O)
  port [NAME]       show the stored serial port, or store NAME
  status            open the link; show position, limits, temperature, motion; close
  move STEPS        relative move, positive outward, followed to its end
  goto POSITION     absolute move, from 0 to the focuser's maximum
  halt              stop a move
  temp              the focuser's temperature
  simulate          a simulated focuser on a pseudo-terminal, until Ctrl-C
  demo              a short session against a simulated focuser
  check             a conformance run of the whole setup, real or simulated
                    (--quick: shorter; --tolerance N: steps a move may miss by, default 0)

Options:
  --port NAME       use this serial port for this run only (the stored one stays)
  --settings FILE   settings file (default: $XDG_CONFIG_HOME/tovarin/settings.ini)
  --plugin PATH     the plug-in to load (default: the one installed beside this program)
  --trace           every byte written and read, time-stamped, on stderr
  --json            one JSON object on stdout
  --help            this text

Simulated focuser (simulate, demo):
  --link PATH           also make PATH a symlink to the pseudo-terminal
  --position N          starting position (default 30000)
  --maximum N           maximum position (default 60000)
  --speed N             steps per second (default 500)
  --report-ms N         time between position reports while moving (default 100)
  --temperature C|none  sensor reading in degrees Celsius, or no sensor (default 12.5)
  --paced               send and take bytes at the real 9600-baud byte time
  --fault NAME          silent, no-terminator, drop-bytes, noise, bad-handshake,
                        hang-up, never-done, ignore-halt, wrong-way, silent-reports

Exit status: 0 when all went well, 1 when the focuser or the driver failed,
2 for a bad command line, 130 when interrupted.
)";
}

// Stops at the first bad argument and returns false with error set. The command's name and the
// number of its arguments are not checked here.
bool CommandLine::parse(int argc, char** argv, CommandLine& out, std::string& error) {
    using Setter = std::function<bool(const std::string&)>;
    auto number = [&](int& target) {
        // Capturing by reference is valid after number returns, because target refers to a field
        // of out.
        return [&target](const std::string& v) { return parseInt(v, target); };
    };
    const std::map<std::string, Setter> valued = {
        {"--port",
         [&](const std::string& v) {
             out.port = v;
             return !v.empty();
         }},
        {"--settings",
         [&](const std::string& v) {
             out.settingsPath = v;
             return !v.empty();
         }},
        {"--plugin",
         [&](const std::string& v) {
             out.pluginPath = v;
             return !v.empty();
         }},
        {"--link",
         [&](const std::string& v) {
             out.linkPath = v;
             return !v.empty();
         }},
        {"--tolerance",
         [&](const std::string& v) { return parseInt(v, out.tolerance) && out.tolerance >= 0; }},
        {"--position", number(out.focuser.position)},
        {"--maximum", number(out.focuser.maximum)},
        {"--report-ms", number(out.focuser.reportIntervalMs)},
        {"--speed",
         [&](const std::string& v) {
             return parseDouble(v, out.focuser.stepsPerSecond) && out.focuser.stepsPerSecond > 0;
         }},
        {"--temperature",
         [&](const std::string& v) {
             // "none" turns the sensor off and skips the number; any other value turns it on and
             // must parse.
             out.focuser.hasSensor = v != "none";
             return !out.focuser.hasSensor || parseDouble(v, out.focuser.temperature);
         }},
        {"--fault", [&](const std::string& v) { return applyFault(v, out.focuser.faults); }},
    };
    const std::map<std::string, bool*> flags = {
        {"--trace", &out.trace}, {"--json", &out.json},   {"--help", &out.help},
        {"-h", &out.help},       {"--quick", &out.quick}, {"--paced", &out.paced},
    };

    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Tests for a leading "--" only, so "move -50" keeps "-50" as the command's argument
        // instead of taking it for an option.
        if (arg.rfind("--", 0) == 0 || arg == "-h") {
            std::string name = arg;
            std::string value;
            bool inlineValue = false;
            const auto equals = arg.find('=');
            if (equals != std::string::npos) {
                name = arg.substr(0, equals);
                value = arg.substr(equals + 1);
                inlineValue = true;
            }
            // A flag written with a value, such as "--json=1", falls through to the valued table,
            // is not found there and is reported as unknown.
            if (auto f = flags.find(name); f != flags.end() && !inlineValue) {
                *f->second = true;
                continue;
            }
            auto v = valued.find(name);
            if (v == valued.end()) {
                error = "unknown option " + arg;
                return false;
            }
            if (!inlineValue) {
                if (i + 1 >= argc) {
                    error = name + " needs a value";
                    return false;
                }
                // The next argument is taken as it stands, so "--temperature -5" works; advancing
                // i keeps the loop from reading it again.
                value = argv[++i];
            }
            if (!v->second(value)) {
                error = "bad value for " + name + ": '" + value + "'";
                return false;
            }
        } else if (out.command.empty()) {
            out.command = arg;
        } else {
            out.arguments.push_back(arg);
        }
    }
    // Checked after the loop because position and maximum may come in either order. With the
    // default position of 30000, "--maximum 20000" alone is refused, whatever the command.
    if (out.focuser.maximum <= 0 || out.focuser.position < 0 ||
        out.focuser.position > out.focuser.maximum || out.focuser.reportIntervalMs <= 0) {
        error =
            "the simulated focuser needs 0 <= position <= maximum, maximum > 0 and report-ms > 0";
        return false;
    }
    return true;
}
