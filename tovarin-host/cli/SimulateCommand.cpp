#include "cli/SimulateCommand.h"

#include <CLI/CLI.hpp>

#include <chrono>

#include "cli/CommandContext.h"
#include "cli/Interruption.h"
#include "services/Clock.h"
#include "simulator/PtyFocuser.h"

void SimulateCommand::addOptions(CLI::App& command) {
    command.add_option("--link", linkPath, "also make PATH a symlink to the pseudo-terminal")
        ->type_name("PATH");
    simulator.addTo(command);
}

int SimulateCommand::run(CommandContext& context) {
    Output& out = context.out();
    PtyFocuser focuser(simulator.focuser(linkPath));
    std::string error;
    if (!focuser.start(error)) return out.error(error);
    out.field("device", "Simulated focuser", focuser.devicePath());
    if (!linkPath.empty()) out.field("link", "Also at", linkPath);
    out.note("Point a driver at it, for example: tovarin-host --port " +
             (linkPath.empty() ? focuser.devicePath() : linkPath) + " status");
    out.note("Ctrl-C stops it.");
    out.finish(0);
    while (!Interruption::requested()) {
        Clock::steady().sleepFor(std::chrono::milliseconds(100));
    }
    focuser.stop();
    // By the rule every command keeps: 128 + the signal that stopped it.
    return Interruption::exitStatus();
}
