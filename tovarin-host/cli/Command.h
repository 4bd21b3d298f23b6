#pragma once

#include <string>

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

    virtual void addOptions(CLI::App& command) { (void)command; }
    // Options that each make sense but not together: why, or "" when all is well.
    virtual std::string refusal() const { return ""; }
    virtual int run(CommandContext& context) = 0;
};
