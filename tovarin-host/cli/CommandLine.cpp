#include "cli/CommandLine.h"

#include <CLI/CLI.hpp>

#include <cctype>

#include "cli/Command.h"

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

std::string trimmed(const std::string& text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return "";
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// An optional sign and decimal digits, without leading zeros (which the
// conversion would read as octal): "" when it is not that shape.
std::string decimal(const std::string& text) {
    std::size_t i = text.empty() || (text[0] != '-' && text[0] != '+') ? 0 : 1;
    const std::string sign = i == 1 && text[0] == '-' ? "-" : "";
    if (i == text.size()) return "";
    for (std::size_t j = i; j < text.size(); ++j) {
        if (std::isdigit(static_cast<unsigned char>(text[j])) == 0) return "";
    }
    while (i + 1 < text.size() && text[i] == '0') ++i;
    return sign + text.substr(i);
}

}  // namespace

CommandLine::CommandLine(const Entry* begin, const Entry* end)
    : app(new CLI::App(Description, "tovarin-host")) {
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
    for (const Entry* e = begin; e != end; ++e) {
        commands.push_back(e->make());
        Command* command = commands.back().get();
        CLI::App* sub = app->add_subcommand(e->name, e->synopsis);
        command->addOptions(*sub);
        sub->callback([this, command, e] {
            picked = command;
            pickedEntry = e;
            const std::string why = command->refusal();
            if (!why.empty()) throw CLI::ValidationError(why);
        });
    }
}

CommandLine::~CommandLine() = default;

CommandLine::Outcome CommandLine::parse(int argc, const char* const* argv, std::string& text) {
    try {
        app->parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        // The help of the command it follows, or the overview.
        text = app->help();
        return Outcome::Done;
    } catch (const CLI::CallForVersion& e) {
        text = std::string(e.what()) + "\n";
        return Outcome::Done;
    } catch (const CLI::ParseError& e) {
        text = e.what();
        return Outcome::Bad;
    }
    return Outcome::Run;
}

std::string CommandLine::help(const std::string& command) const {
    if (command.empty()) {
        return app->get_formatter()->make_help(app.get(), app->get_name(),
                                               CLI::AppFormatMode::Normal);
    }
    try {
        return app->get_subcommand(command)->help(app->get_name());
    } catch (const CLI::OptionNotFound&) {
        return "";
    }
}

CLI::Validator CommandLine::wholeNumber(long long low, long long high, const std::string& range) {
    const std::string bounds =
        range.empty() ? "from " + std::to_string(low) + " to " + std::to_string(high) : range;
    return CLI::Validator(
        [low, high, bounds](std::string& value) -> std::string {
            const std::string digits = decimal(trimmed(value));
            long long n = 0;
            if (digits.empty() || !CLI::detail::lexical_cast(digits, n)) {
                // Too many digits for any number is out of range, not nonsense.
                return digits.empty() ? "'" + value + "' is not a whole number"
                                      : value + " is out of range: " + bounds;
            }
            if (n < low || n > high) return value + " is out of range: " + bounds;
            value = digits;
            return "";
        },
        "", "whole number");
}
