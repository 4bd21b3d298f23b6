#pragma once

#include <string>

#include "cli/ExitStatus.h"

namespace CLI {
class App;
}

class CommandContext;

// One command of tovarin-host: it binds its own options and arguments, typed
// and checked, to its own members, and runs once with them, giving the
// program's exit status.
class Command {
public:
    virtual ~Command() = default;

    // The options every command takes, as bits of what globals() answers.
    enum Global : unsigned {
        PortOption = 1,
        SettingsOption = 2,
        PluginOption = 4,
        TraceOption = 8,
        JsonOption = 16,
        DeviceOption = 32,
        EveryGlobal = 63
    };

    virtual void addOptions(CLI::App& command) { (void)command; }
    // The options every command takes that mean something to this one, for its help.
    virtual unsigned globals() const { return EveryGlobal; }
    // A line or two of examples for its help, each "tovarin-host ..." and a newline.
    virtual std::string examples() const { return ""; }
    // Options that each make sense but not together: why, or "" when all is well.
    virtual std::string refusal() const { return ""; }
    virtual ExitStatus run(CommandContext& context) = 0;
};
