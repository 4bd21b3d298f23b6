#pragma once

#include "cli/Command.h"

// temp: the focuser's temperature.
class TemperatureCommand : public Command {
public:
    int run(CommandContext& context) override;
};
