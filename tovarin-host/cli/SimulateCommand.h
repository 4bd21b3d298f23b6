#pragma once

#include <string>

#include "cli/Command.h"
#include "cli/SimulatorOptions.h"

// simulate: a simulated focuser on a pseudo-terminal, until stopped.
class SimulateCommand : public Command {
public:
    void addOptions(CLI::App& command) override;
    std::string refusal() const override { return simulator.refusal(); }
    int run(CommandContext& context) override;

private:
    SimulatorOptions simulator;
    std::string linkPath;
};
