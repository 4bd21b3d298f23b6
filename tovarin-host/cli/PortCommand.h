#pragma once

#include <string>

#include "cli/Command.h"

// port: shows the stored serial port, or stores a new one.
class PortCommand : public Command {
public:
    void addOptions(CLI::App& command) override;
    int run(CommandContext& context) override;

private:
    std::string name;
    bool nameGiven = false;
    bool force = false;
};
