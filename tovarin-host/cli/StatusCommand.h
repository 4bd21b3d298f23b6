#pragma once

#include "cli/Command.h"

// status: opens the link, shows position, limits, temperature and motion, closes.
class StatusCommand : public Command {
public:
    int run(CommandContext& context) override;
};
