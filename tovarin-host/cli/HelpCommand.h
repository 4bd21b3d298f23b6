/*
 * Declares the command that explains the others, holding the typed name from parsing until run().
 */
#pragma once

#include <string>

#include "cli/Command.h"

// help: the overview, or one command's help.
class HelpCommand : public Command {
public:
    void addOptions(CLI::App& command) override;
    unsigned globals() const override { return JsonOption; }
    std::string examples() const override { return "tovarin-host help move\n"; }
    ExitStatus run(CommandContext& context) override;

private:
    // Stays empty when no name was typed.
    std::string command;
};
