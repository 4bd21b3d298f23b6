#pragma once

#include <string>

#include "cli/Command.h"

// status: opens the link, shows position, limits, temperature and motion, closes.
class StatusCommand : public Command {
public:
    std::string examples() const override {
        return "tovarin-host status\ntovarin-host --port /dev/ttyUSB0 --json status\n";
    }
    ExitStatus run(CommandContext& context) override;
};
