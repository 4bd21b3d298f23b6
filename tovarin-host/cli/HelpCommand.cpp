/*
 * Prints help taken from the parsed command line, without starting a session.
 */
#include "cli/HelpCommand.h"

#include <CLI/CLI.hpp>

#include "cli/CommandContext.h"

void HelpCommand::addOptions(CLI::App& app) {
    app.add_option("COMMAND", command, "the command to explain");
}

ExitStatus HelpCommand::run(CommandContext& context) {
    const std::string text = context.line().help(command);
    // Only an unknown name gives empty text; with no COMMAND the empty name yields the overview.
    if (text.empty()) {
        return context.out().badArgument("no command '" + command + "' (try --help)");
    }
    context.out().plain("help", text);
    return context.out().finish(ExitStatus::success());
}
