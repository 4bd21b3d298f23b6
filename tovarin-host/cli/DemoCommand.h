#pragma once

#include <string>

#include "cli/Command.h"
#include "cli/SimulatorOptions.h"

// demo: a short session against a simulated focuser of its own, never a real
// one: identity, link, readings, a move out and back, close.
class DemoCommand : public Command {
public:
    void addOptions(CLI::App& command) override { simulator.addTo(command); }
    std::string refusal() const override { return simulator.refusal(); }
    unsigned globals() const override { return PluginOption | TraceOption | JsonOption; }
    std::string examples() const override {
        return "tovarin-host demo\ntovarin-host demo --fault noise --trace\n";
    }
    ExitStatus run(CommandContext& context) override;

private:
    // 0, or the exit status of the refusal when the line names a real focuser.
    static ExitStatus refuseRealFocuser(CommandContext& context);
    // The session on `device`, from identity to the closed link.
    static ExitStatus drive(CommandContext& context, const std::string& device);
    // Out by `steps` and back again, each leg followed and judged.
    static ExitStatus thereAndBack(CommandContext& context, int steps);

    SimulatorOptions simulator;
};
