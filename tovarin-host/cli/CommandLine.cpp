/*
 * Turns the program's arguments into the global options and one picked command, or into a text to
 * print instead. The constructor registers the global options and a subcommand for each table
 * entry; parsing then runs the picked command's callback, which records it and lets it refuse its
 * arguments. Help, version and errors leave the parser as exceptions, which parse() turns into an
 * outcome and a text, with errors reworded on the way. The two number validators serve option
 * definitions and also rewrite the accepted text into a plain form.
 */
#include "cli/CommandLine.h"

#include <CLI/CLI.hpp>

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "cli/Command.h"
#include "cli/ExitStatus.h"
#include "services/DeviceSettings.h"

#ifndef TOVARIN_VERSION
// Used when the build defines no version.
#define TOVARIN_VERSION "unknown"
#endif

namespace {

#if defined(_WIN32)
constexpr char Description[] =
    "Drives a Tovarin focuser through the Tovarin plug-in, loaded the way TheSkyX loads it.";
constexpr char Footer[] =
    "First use: 'tovarin-host ports' lists this machine's COM ports, 'tovarin-host port COM3' "
    "stores the focuser's, 'tovarin-host check' tries the whole setup. 'simulate' and 'demo' "
    "are not available on Windows: the simulated focuser needs a pseudo-terminal, which only "
    "Linux and macOS have.";
constexpr char SettingsDefault[] = "settings file (default: %APPDATA%\\Tovarin\\settings.ini)";
#else
constexpr char Description[] =
    "Drives a Tovarin focuser through the Tovarin plug-in, loaded the way TheSkyX loads it, or "
    "runs a simulated focuser to drive.";
constexpr char Footer[] =
    "First use: 'tovarin-host ports' lists this machine's serial ports, 'tovarin-host port NAME' "
    "stores the focuser's, 'tovarin-host demo' shows a session without one.";

constexpr char SettingsDefault[] = "settings file (default: $XDG_CONFIG_HOME/tovarin/settings.ini)";
#endif
constexpr char MoreHelp[] =
    "'tovarin-host help COMMAND' or 'tovarin-host COMMAND --help' tells more of a command.";

// The options every command takes, in the order of Command::Global's bits.
struct GlobalOption {
    const char* name;
    const char* help;
};
// The position in this table counts twice: commandFooter() matches it to the bits of
// Command::globals(), and the constructor takes the help texts by index. A row moved or inserted
// needs both changed with it.
constexpr GlobalOption Globals[] = {
    {"--port NAME", "use this serial port for this run only (the stored one stays)"},
    {"--settings FILE", SettingsDefault},
    {"--plugin PATH", "the plug-in to load (default: the one installed with this program)"},
    {"--trace", "every byte written and read, time-stamped, on stderr"},
    {"--json", "one JSON object on stdout"},
    {"--device N", "use focuser N's stored settings: 0 (the default), 1, ..."},
};

// A command's help ends with the options every command takes that it heeds,
// and its examples.
std::string commandFooter(const Command& command) {
    std::string text;
    for (unsigned i = 0; i < sizeof Globals / sizeof Globals[0]; ++i) {
        // Bit i stands for row i: a mask of 5, binary 101, lists --port and --plugin and leaves
        // the rest out.
        if ((command.globals() & (1u << i)) == 0) continue;
        // Name column and spacing take 31 characters with the line break, which leaves 128 for the
        // help text. A longer one would be cut and would lose its line break too.
        char line[160];
        std::snprintf(line, sizeof line, "  %-26s  %s\n", Globals[i].name, Globals[i].help);
        text += line;
    }
    if (!text.empty()) text = "Options every command takes (before or after it):\n" + text;
    const std::string examples = command.examples();
    if (!examples.empty()) {
        text += std::string(text.empty() ? "" : "\n") + "Examples:\n";
        std::size_t from = 0;
        // Indents the examples line by line. The last line needs no line break at its end: `find`
        // then gives npos, `substr` takes the rest and `from` moves to the end, which stops the
        // loop.
        while (from < examples.size()) {
            const auto to = examples.find('\n', from);
            text += "  " + examples.substr(from, to - from) + "\n";
            from = to == std::string::npos ? examples.size() : to + 1;
        }
    }
    return text;
}

// Strips spaces and tabs from both ends; text made of nothing else gives an empty string.
std::string trimmed(const std::string& text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return "";
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// An optional sign and decimal digits, without leading zeros (which the
// conversion would read as octal): "" when it is not that shape.
std::string decimal(const std::string& text) {
    // Traced for "-007": the sign moves i to 1, the zeros are skipped up to i = 3 and the result
    // is "-7". "+5" gives "5", "0" keeps its last digit, and a lone sign gives an empty string.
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

// The callbacks registered here capture `this`, and the options are bound to members, so the
// object must stay where it was built. The entry table must live as long, since `pickedEntry`
// points into it.
CommandLine::CommandLine(const Entry* begin, const Entry* end)
    : app(new CLI::App(Description, "tovarin-host")) {
    app->set_version_flag("--version", std::string("tovarin-host ") + TOVARIN_VERSION);
    app->footer(std::string(Footer) + "\n\n" + ExitStatus::rule() + "\n" + MoreHelp);
    app->require_subcommand(1);
    // The options every command takes may come before or after the command.
    app->fallthrough();
    // A word that starts with / is a path or a port (//./COM9), never an
    // option, on Windows too; /? is help there, said before the parse.
    app->allow_windows_style_options(false);
    // The `portGiven` mark, like those of the other value options below, tells an option that was
    // typed from one left at its default, which the value alone cannot show.
    app->add_option("--port", options.port, Globals[0].help)
        ->type_name("NAME")
        ->each([this](const std::string&) { options.portGiven = true; });
    app->add_option("--settings", options.settingsPath, Globals[1].help)
        ->type_name("FILE")
        ->each([this](const std::string&) { options.settingsGiven = true; });
    app->add_option("--plugin", options.pluginPath, Globals[2].help)
        ->type_name("PATH")
        ->each([this](const std::string&) { options.pluginGiven = true; });
    app->add_flag("--trace", options.trace, Globals[3].help);
    app->add_flag("--json", options.json, Globals[4].help);
    // Focusers are numbered from 0, so the highest number is one below MaxDevices.
    app->add_option("--device", options.device, Globals[5].help)
        ->type_name("N")
        ->check(wholeNumber(0, DeviceSettings::MaxDevices - 1))
        ->each([this](const std::string&) { options.deviceGiven = true; });
    for (const Entry* e = begin; e != end; ++e) {
        commands.push_back(e->make());
        // The plain pointer stays good while `commands` grows, because the vector holds pointers
        // and the command itself does not move.
        Command* command = commands.back().get();
        CLI::App* sub = app->add_subcommand(e->name, e->synopsis);
        command->addOptions(*sub);
        sub->footer(commandFooter(*command));
        // Runs during the parse, once the subcommand has its values. A refusal is thrown as a
        // ValidationError, so parse() reports it in the same way as a mistake the library found.
        sub->callback([this, command, e] {
            picked = command;
            pickedEntry = e;
            const std::string why = command->refusal();
            if (!why.empty()) throw CLI::ValidationError(why);
        });
    }
}

CommandLine::~CommandLine() = default;

const char* CommandLine::versionNumber() { return TOVARIN_VERSION; }

// `text` is set for Done and Bad and left alone for Run, when `picked` holds the command to run.
CommandLine::Outcome CommandLine::parse(int argc, const char* const* argv, std::string& text) {
    // --json is wanted for the error too, even when the line breaks off before it is read.
    for (int i = 1; i < argc && std::string(argv[i]) != "--"; ++i) {
        if (std::string(argv[i]) == "--json") options.json = true;
    }
    // CallForHelp and CallForVersion are themselves ParseErrors in CLI11, so they must be caught
    // first; otherwise a request for help would be reported as a bad line.
    try {
        app->parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        // The help of the command it follows, or the overview.
        text = app->help();
        return Outcome::Done;
    } catch (const CLI::CallForVersion& e) {
        text = std::string(e.what()) + "\n";
        version = true;
        return Outcome::Done;
    } catch (const CLI::ParseError& e) {
        text = inOwnWords(e);
        return Outcome::Bad;
    }
    return Outcome::Run;
}

// Tells the kinds of error apart by type and by the words left over, first without a command and
// then with one. What none of the cases matches keeps the library's message, and every answer ends
// by naming the help to read.
std::string CommandLine::inOwnWords(const CLI::ParseError& e) const {
    const auto given = app->get_subcommands();
    const CLI::App* sub = given.empty() ? nullptr : given.front();
    const std::string see =
        "; see tovarin-host " + (sub ? sub->get_name() + " " : std::string()) + "--help";
    const std::string message = e.what();
    if (sub == nullptr && (dynamic_cast<const CLI::RequiredError*>(&e) != nullptr ||
                           dynamic_cast<const CLI::ExtrasError*>(&e) != nullptr)) {
        // The first leftover word that is not an option is taken for a mistyped command: "--fast
        // mvoe" gives "no command 'mvoe'". With nothing but options left, the first of them is
        // named.
        for (const std::string& word : app->remaining()) {
            if (word.empty() || word[0] != '-') return "no command '" + word + "'" + see;
        }
        const auto words = app->remaining();
        if (!words.empty()) return "no option " + words.front() + see;
        return "no command given" + see;
    }
    // An unknown option read where a value was wanted is the mistake to name,
    // not the value it left missing.
    const bool unknownWords = !app->remaining(true).empty();
    if (dynamic_cast<const CLI::ExtrasError*>(&e) != nullptr ||
        (unknownWords && dynamic_cast<const CLI::RequiredError*>(&e) != nullptr)) {
        // `sub` is set here, as both kinds of error have already returned above when there was no
        // command. 'status --fats' gives "status does not take '--fats'; see tovarin-host status
        // --help".
        std::string words;
        for (const std::string& w : app->remaining(true)) words += (words.empty() ? "" : " ") + w;
        return sub->get_name() + " does not take '" + words + "'" + see;
    }
    if (dynamic_cast<const CLI::RequiredError*>(&e) != nullptr) {
        const std::string suffix = " is required";
        // The words are cut just when they end the message: "NAME is required" becomes "port needs
        // NAME" for the port command. Another wording falls through to the cases below.
        const auto at = message.rfind(suffix);
        if (at != std::string::npos && at + suffix.size() == message.size()) {
            return sub->get_name() + " needs " + message.substr(0, at) + see;
        }
    }
    if (dynamic_cast<const CLI::ArgumentMismatch*>(&e) != nullptr) {
        // The library puts the option's name before the first colon, so "--port: At Most 1
        // required but received 2" becomes "--port is given more than once".
        const std::string option = message.substr(0, message.find(':'));
        const bool twice = message.find("At Most") != std::string::npos;
        return option + (twice ? " is given more than once" : " needs a value") + see;
    }
    return message + see;
}

std::string CommandLine::help(const std::string& command) const {
    if (command.empty()) {
        // Calls the formatter directly because app->help() would give the help of a command
        // already picked in the parse, and the overview is wanted here.
        return app->get_formatter()->make_help(app.get(), app->get_name(),
                                               CLI::AppFormatMode::Normal);
    }
    try {
        // An unknown command throws OptionNotFound, which becomes an empty text for the caller to
        // recognise.
        return app->get_subcommand(command)->help(app->get_name());
    } catch (const CLI::OptionNotFound&) {
        return "";
    }
}

// Both bounds are allowed values. `range` replaces the wording of the bounds in the messages, not
// the bounds themselves.
CLI::Validator CommandLine::wholeNumber(long long low, long long high, const std::string& range) {
    const std::string bounds =
        range.empty() ? "from " + std::to_string(low) + " to " + std::to_string(high) : range;
    return CLI::Validator(
        [low, high, bounds](std::string& value) -> std::string {
            const std::string digits = decimal(trimmed(value));
            long long n = 0;
            // An empty `digits` means the wrong shape, as with "12x"; a failed conversion of real
            // digits means more than a long long can hold, as with thirty nines. The two get
            // different messages.
            if (digits.empty() || !CLI::detail::lexical_cast(digits, n)) {
                // Too many digits for any number is out of range, not nonsense.
                return digits.empty() ? "'" + value + "' is not a whole number"
                                      : value + " is out of range: " + bounds;
            }
            if (n < low || n > high) return value + " is out of range: " + bounds;
            // The cleaned form replaces what was typed, so the conversion after this check gets
            // "8" for "+008" and does not take it for octal.
            value = digits;
            return "";
        },
        "", "whole number");
}

CLI::Validator CommandLine::number(double low, double high, const std::string& range) {
    char bounds[96];
    std::snprintf(bounds, sizeof bounds, "from %.10g to %.10g", low, high);
    const std::string words = range.empty() ? bounds : range;
    return CLI::Validator(
        [low, high, words](std::string& value) -> std::string {
            const std::string text = trimmed(value);
            char* end = nullptr;
            // `end` stays null for empty text; the test below asks for that first and so does not
            // follow a null pointer.
            const double n = text.empty() ? 0 : std::strtod(text.c_str(), &end);
            // strtod would take "nan", "inf" and hexadecimal: a person means none of them.
            const bool plain = !text.empty() && *end == '\0' &&
                               text.find_first_not_of("0123456789+-.eE") == std::string::npos;
            // "1e999" has the right shape but becomes infinity, which the second test catches.
            // "1.5mm" fails the first, as the conversion stops before its end.
            if (!plain || !std::isfinite(n)) return "'" + value + "' is not a number " + words;
            if (n < low || n > high) return value + " is out of range: " + words;
            value = text;
            return "";
        },
        "", "number");
}
