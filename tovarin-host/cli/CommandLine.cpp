#include "CommandLine.h"

#include <CLI/CLI.hpp>

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "FaultCatalogue.h"

#ifndef TOVARIN_VERSION
#define TOVARIN_VERSION "unknown"
#endif

namespace {

constexpr char Description[] =
    "Drives a Tovarin focuser through the Tovarin plug-in, loaded the way TheSkyX loads it, or "
    "runs a simulated focuser to drive.";
constexpr char Footer[] =
    "Exit status: 0 when all went well, 1 when the focuser or the driver failed, 2 for a bad "
    "command line, 128 + the signal when stopped by one (130 for Ctrl-C, 129 when the terminal "
    "hung up, 131 for SIGQUIT, 143 for SIGTERM).\n'tovarin-host help COMMAND' or "
    "'tovarin-host COMMAND --help' tells more of a command.";

std::string faultNames() {
    std::string names;
    for (const auto* f = FaultCatalogue::begin(); f != FaultCatalogue::end(); ++f) {
        names += std::string(names.empty() ? "" : ", ") + f->name;
    }
    return names;
}

std::string faultHelp() {
    std::string text = "misbehave, once for each fault wanted:";
    for (const auto* f = FaultCatalogue::begin(); f != FaultCatalogue::end(); ++f) {
        text += std::string("\n  ") + f->name + ": " + f->help;
    }
    return text;
}

}  // namespace

Number parseInt(const std::string& text, int& value) {
    if (text.empty()) return Number::NotANumber;
    errno = 0;
    char* end = nullptr;
    const long long n = std::strtoll(text.c_str(), &end, 10);
    if (*end != '\0' || end == text.c_str()) return Number::NotANumber;
    if (errno == ERANGE || n < INT_MIN || n > INT_MAX) return Number::OutOfRange;
    value = static_cast<int>(n);
    return Number::Whole;
}

CommandLine::CommandLine(const Command* begin, const Command* end, Options& o)
    : app(new CLI::App(Description, "tovarin-host")), options(o) {
    app->set_version_flag("--version", std::string("tovarin-host ") + TOVARIN_VERSION);
    app->footer(Footer);
    app->require_subcommand(1);
    // The options every command takes may come before or after the command.
    app->fallthrough();
    app->add_option("--port", options.port,
                    "use this serial port for this run only (the stored one stays)")
        ->each([this](const std::string&) { options.portGiven = true; });
    app->add_option("--settings", options.settingsPath,
                    "settings file (default: $XDG_CONFIG_HOME/tovarin/settings.ini)");
    app->add_option("--plugin", options.pluginPath,
                    "the plug-in to load (default: the one installed with this program)");
    app->add_flag("--trace", options.trace, "every byte written and read, time-stamped, on stderr");
    app->add_flag("--json", options.json, "one JSON object on stdout");
    for (const Command* c = begin; c != end; ++c) {
        CLI::App* sub = app->add_subcommand(c->name, c->synopsis);
        sub->callback([this, c] { options.command = c->name; });
        if (c->addOptions != nullptr) c->addOptions(*sub, options);
    }
}

CommandLine::~CommandLine() { delete app; }

CommandLine::Outcome CommandLine::parse(int argc, const char* const* argv, std::string& error) {
    try {
        app->parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        // The help of the command it follows, or the overview.
        std::fputs(app->help().c_str(), stdout);
        return Outcome::Done;
    } catch (const CLI::CallForVersion& e) {
        std::printf("%s\n", e.what());
        return Outcome::Done;
    } catch (const CLI::ParseError& e) {
        error = e.what();
        return Outcome::Bad;
    }
    return Outcome::Run;
}

std::string CommandLine::help(const std::string& command) const {
    if (command.empty()) {
        return app->get_formatter()->make_help(app, app->get_name(), CLI::AppFormatMode::Normal);
    }
    try {
        return app->get_subcommand(command)->help(app->get_name());
    } catch (const CLI::OptionNotFound&) {
        return "";
    }
}

void CommandLine::addForce(CLI::App& command, Options& o, const char* what) {
    command.add_flag("--force", o.force, what);
}

void CommandLine::addSimulatorOptions(CLI::App& command, Options& o) {
    SimulatedFocuser::Options& f = o.focuser;
    command.add_option("--position", f.position, "starting position")
        ->capture_default_str()
        ->check(CLI::NonNegativeNumber);
    command.add_option("--maximum", f.maximum, "maximum position")
        ->capture_default_str()
        ->check(CLI::PositiveNumber);
    command.add_option("--speed", f.stepsPerSecond, "steps per second")
        ->capture_default_str()
        ->check(CLI::PositiveNumber);
    command
        .add_option("--report-ms", f.reportIntervalMs, "time between position reports while moving")
        ->capture_default_str()
        ->check(CLI::PositiveNumber);
    command
        .add_option_function<std::string>(
            "--temperature",
            [&f](const std::string& v) {
                f.hasSensor = v != "none";
                if (f.hasSensor) f.temperature = std::stod(v);
            },
            "sensor reading in degrees Celsius, or 'none' for no sensor (default 12.5)")
        ->type_name("C|none")
        ->check([](const std::string& v) -> std::string {
            if (v == "none") return "";
            char* end = nullptr;
            std::strtod(v.c_str(), &end);
            return v.empty() || *end != '\0' ? "not a temperature: " + v : "";
        });
    command.add_flag("--paced", o.paced, "send and take bytes at the real 9600-baud byte time");
    command
        .add_option_function<std::vector<std::string>>(
            "--fault",
            [&f](const std::vector<std::string>& names) {
                for (const auto& n : names) FaultCatalogue::find(n)->apply(f.faults);
            },
            faultHelp())
        ->type_name("NAME")
        ->check([](const std::string& v) -> std::string {
            return FaultCatalogue::find(v) != nullptr
                       ? ""
                       : "no fault '" + v + "' (" + faultNames() + ")";
        });
    // Where the simulated focuser starts must lie within its travel.
    command.callback([&command, &o] {
        o.command = command.get_name();
        if (o.focuser.position > o.focuser.maximum) {
            throw CLI::ValidationError("--position", "must not be beyond --maximum");
        }
    });
}
