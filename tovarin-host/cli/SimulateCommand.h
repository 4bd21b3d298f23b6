#pragma once

#include <string>

#include "cli/Command.h"
#include "cli/SimulatorOptions.h"

// simulate: a simulated focuser on a pseudo-terminal, until stopped, with a
// line on stdout for each move it ends (where the motor and the draw tube
// stopped) and for its line going dead.
class SimulateCommand : public Command {
public:
    void addOptions(CLI::App& command) override;
    std::string refusal() const override { return simulator.refusal(); }
    unsigned globals() const override { return JsonOption; }
    std::string examples() const override {
        return "tovarin-host simulate --link /tmp/focuser\n"
               "tovarin-host simulate --fault wrong-way --speed 2000\n"
               "tovarin-host simulate --backlash 80 --temperature-drift -0.05 --json\n";
    }
    ExitStatus run(CommandContext& context) override;

private:
    SimulatorOptions simulator;
    // Empty when no symlink is wanted.
    std::string linkPath;
};
