#pragma once

#include <string>

#include "cli/Command.h"

// check: a conformance run of the whole setup, real or simulated, a table of
// rows for people and the same rows for programs.
class CheckCommand : public Command {
public:
    void addOptions(CLI::App& command) override;
    std::string examples() const override {
        return "tovarin-host check\ntovarin-host --port /tmp/focuser check --quick\n";
    }
    int run(CommandContext& context) override;

private:
    bool quick = false;
    int tolerance = 0;
};
