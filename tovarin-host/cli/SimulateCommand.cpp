/*
 * Runs a simulated focuser on a pseudo-terminal until it is interrupted, reporting where each move
 * really ended. The main thread waits for news in short spells, so one loop serves both the
 * reports and the check for a stop. After the simulator is stopped, one last look collects what
 * the loop had not yet told.
 */
#include "cli/SimulateCommand.h"

#include <CLI/CLI.hpp>

#include <chrono>

#include "cli/CommandContext.h"
#include "cli/Interruption.h"
#include "simulator/PtyFocuser.h"

namespace {

// How soon a stop is heard while nothing happens.
constexpr std::chrono::milliseconds StopCheck{100};

const char* inWords(SimulatedFocuser::Ending how) {
    switch (how) {
        case SimulatedFocuser::Ending::Done:
            return "Move done";
        case SimulatedFocuser::Ending::Halted:
            return "Move halted";
        case SimulatedFocuser::Ending::CutOff:
            return "Move cut off by the hang-up";
    }
    // Reached only by a value outside the cases above; with no default there, a compiler can warn
    // when a new Ending is left out.
    return "Move ended";
}

// Where focus really is after each move, for a test or a person to compare
// with what the driver was told.
void tell(Output& out, const PtyFocuser::News& news) {
    for (const auto& end : news.moveEnds) {
        out.event({{"motor", end.motor}, {"tube", end.tube}},
                  std::string(inWords(end.how)) + ": motor " + std::to_string(end.motor) +
                      ", draw tube " + std::to_string(end.tube));
    }
    if (news.hungUp) {
        out.event({{"hungUp", true}},
                  "The line went dead (--fault hang-up) and stays so; Ctrl-C stops the "
                  "simulator.");
    }
}

}  // namespace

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
        // The error may hold two parts: its first line is the message and the rest is advice.
        // Without a newline the advice must be empty, since npos + 1 wraps to 0 and would repeat
        // the whole message.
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
    while (!Interruption::requested()) tell(out, focuser.waitForNews(StopCheck));
    focuser.stop();
    // A wait of zero only collects what is there already, such as a move that ended after the
    // loop's last look.
    tell(out, focuser.waitForNews(std::chrono::milliseconds(0)));
    // By the rule every command keeps: 128 + the signal that stopped it.
    return ExitStatus::stopped();
}
