#include "cli/SimulateCommand.h"

#include <CLI/CLI.hpp>

#include <chrono>
#include <thread>

#include "cli/CommandContext.h"
#include "cli/Interruption.h"
#include "simulator/PtyFocuser.h"

void SimulateCommand::addOptions(CLI::App& command) {
    command.add_option("--link", linkPath, "also make PATH a symlink to the pseudo-terminal")
        ->type_name("PATH");
    simulator.addTo(command);
}

ExitStatus SimulateCommand::run(CommandContext& context) {
    Output& out = context.out();
    PtyFocuser focuser(simulator.focuser(linkPath));
    std::string error;
    if (!focuser.start(error)) {
        const auto next = error.find('\n');
        return out.error(error.substr(0, next), ExitStatus::failed(),
                         next == std::string::npos ? "" : error.substr(next + 1));
    }
    out.field("device", "Simulated focuser", focuser.devicePath());
    if (!linkPath.empty()) out.field("link", "Also at", linkPath);
    out.note("Point a driver at it, for example: tovarin-host --port " +
             (linkPath.empty() ? focuser.devicePath() : linkPath) + " status");
    out.note("Ctrl-C stops it.");
    out.finish(ExitStatus::success());
    while (!Interruption::requested()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    focuser.stop();
    // By the rule every command keeps: 128 + the signal that stopped it.
    return ExitStatus::stopped();
}
