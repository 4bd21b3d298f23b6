#pragma once

#include <string>

#include "cli/Command.h"
#include "cli/SimulatorOptions.h"

// simulate: a simulated focuser on a pseudo-terminal, until stopped.
class SimulateCommand : public Command {
public:
    void addOptions(CLI::App& command) override;
    std::string refusal() const override { return simulator.refusal(); }
    unsigned globals() const override { return JsonOption; }
    std::string examples() const override {
        return "tovarin-host simulate --link /tmp/focuser\ntovarin-host simulate --fault wrong-way "
               "--speed 2000\n";
    }
    ExitStatus run(CommandContext& context) override;

private:
    SimulatorOptions simulator;
    std::string linkPath;
};
