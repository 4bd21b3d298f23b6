/*
 * Holds the table of commands and carries one command line from its arguments to an exit status.
 * The table feeds the parser, which reports help or version, a bad line, or a command to run.
 * Help, version and bad lines are answered at once. For a command, the global options are checked
 * first, then stop requests are hooked up, and only then does the command run with a context built
 * on the same options, output and line. Each path returns a number taken from an ExitStatus.
 */
#include "cli/HostCommands.h"

#include <iostream>
#include <memory>
#include <tuple>

#include "cli/CheckCommand.h"
#include "cli/CommandContext.h"
#if !defined(_WIN32)
#include "cli/DemoCommand.h"
#endif
#include "cli/HaltCommand.h"
#include "cli/HelpCommand.h"
#include "cli/InfoCommand.h"
#include "cli/Interruption.h"
#include "cli/MoveCommand.h"
#include "cli/PortCommand.h"
#include "cli/PortsCommand.h"
#include "cli/ServeCommand.h"
#if !defined(_WIN32)
#include "cli/SimulateCommand.h"
#endif
#include "cli/StatusCommand.h"
#include "cli/TemperatureCommand.h"
#include "cli/TerminalWidth.h"
#include "services/PortChoice.h"
#include "services/SerialPortList.h"

namespace {

// Gives each command type a plain function that fits the table's make pointer.
template <typename C>
std::unique_ptr<Command> make() {
    return std::make_unique<C>();
}

// One class serves both move and goto. The kind is a template argument because a plain function
// pointer cannot carry a captured value.
template <MoveCommand::Kind K>
std::unique_ptr<Command> makeMove() {
    return std::make_unique<MoveCommand>(K);
}

// Rows left out on Windows match the headers left out above, so a command added for one platform
// needs the same condition in both places.
const CommandLine::Entry Table[] = {
    {"info", "identity, version, line settings and step choices (no device I/O)",
     make<InfoCommand>},
    {"ports", "this machine's serial ports; with --probe, which one a focuser answers on",
     make<PortsCommand>},
    {"port", "show the stored serial port, or store NAME", make<PortCommand>},
    {"status", "open the link; show position, limits, temperature, motion; close",
     make<StatusCommand>},
    {"move", "relative move, positive outward, followed to its end",
     makeMove<MoveCommand::Kind::Relative>},
    {"goto", "absolute move, from 0 to the focuser's maximum",
     makeMove<MoveCommand::Kind::Absolute>},
    {"halt", "stop a move", make<HaltCommand>},
    {"temp", "the focuser's temperature", make<TemperatureCommand>},
#if !defined(_WIN32)
    // A pseudo-terminal is not to be had on Windows; the overview says so there.
    {"simulate", "a simulated focuser on a pseudo-terminal, until stopped", make<SimulateCommand>},
    {"demo", "a short session against a simulated focuser (never a real one)", make<DemoCommand>},
#endif
    {"serve", "the focuser for other programs, as an Alpaca device, until stopped",
     make<ServeCommand>},
    {"check", "a conformance run of the whole setup, real or simulated; it moves the focuser",
     make<CheckCommand>},
    {"help", "this overview, or the help of COMMAND", make<HelpCommand>},
};

}  // namespace

const CommandLine::Entry* HostCommands::begin() { return std::begin(Table); }

const CommandLine::Entry* HostCommands::end() { return std::end(Table); }

int HostCommands::main(int argc, const char* const* argv) {
    Output::Columns columns;
    // Off a terminal text is wrapped at $COLUMNS, else 80.
    TerminalWidth::install();
    // Left empty when stdout is no terminal, which tells Output to wrap at the width passed last
    // instead.
    if (TerminalWidth::stdoutIsTerminal()) columns = TerminalWidth::columns;
    return main(argc, argv, std::cout, std::cerr, columns, TerminalWidth::columns);
}

int HostCommands::main(int argc, const char* const* argv, std::ostream& out, std::ostream& err,
                       const Output::Columns& columns, const Output::Columns& width) {
    CommandLine line(begin(), end());
    std::string text;
    const CommandLine::Outcome outcome = line.parse(argc, argv, text);
    const GlobalOptions& options = line.global();
    // Made only after parsing, since whether --json was given decides how even a refusal is
    // printed.
    Output output(options.json, out, err, columns, width);
    switch (outcome) {
        case CommandLine::Outcome::Done:
            if (line.versionAsked()) {
                // With --json the bare number goes out as data; otherwise the parser's full
                // version text is printed.
                output.data("version", CommandLine::versionNumber());
                if (!options.json) output.plain("version", text);
            } else {
                output.plain("help", text);
            }
            return output.finish(ExitStatus::success()).code();
        case CommandLine::Outcome::Bad:
            return output.badArgument(text).code();
        case CommandLine::Outcome::Run:
            break;
    }
    // An empty name is a slip, never a wish for the default.
    for (const auto& [given, value, option] :
         {std::make_tuple(options.portGiven, &options.port, "--port"),
          std::make_tuple(options.settingsGiven, &options.settingsPath, "--settings"),
          std::make_tuple(options.pluginGiven, &options.pluginPath, "--plugin")}) {
        // The given flag tells --port "" from no --port at all: both leave the value empty, but
        // only the first is refused.
        if (given && value->empty()) {
            return output.badArgument(std::string(option) + " needs a name, not \"\"").code();
        }
    }
    // Refused here rather than cut short, as a shortened name could be that of another port. A
    // name of exactly the longest length passes.
    if (options.port.size() > CommandContext::LongestPortName) {
        return output
            .badArgument("the port name is longer than the " +
                         std::to_string(CommandContext::LongestPortName) +
                         " characters the driver reads")
            .code();
    }
    // By the rule `port` stores by: a name Windows keeps for a device of its
    // own is opened by no command (AUX would open COM1).
    if (options.portGiven && SerialPortList::kindOf(options.port).reserved) {
        return output.badArgument(PortChoice::judge(options.port).refusal + "; nothing was opened")
            .code();
    }
    // Stop requests are caught from here on, before the command can open a link or start a move.
    Interruption::install();
    CommandContext context(options, output, line);
    // The line owns the chosen command, so it has to outlive this call.
    return line.chosen()->run(context).code();
}
