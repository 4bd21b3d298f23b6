/*
 * Declares the command that takes a single temperature reading, with an example of its use.
 */
#pragma once

#include <string>

#include "cli/Command.h"

// temp: the focuser's temperature.
class TemperatureCommand : public Command {
public:
    std::string examples() const override { return "tovarin-host temp\n"; }
    ExitStatus run(CommandContext& context) override;
};
