#pragma once

#include "cli/Command.h"

// check: a conformance run of the whole setup, real or simulated, a table of
// rows for people and the same rows for programs.
class CheckCommand : public Command {
public:
    void addOptions(CLI::App& command) override;
    int run(CommandContext& context) override;

private:
    bool quick = false;
    int tolerance = 0;
};
