#pragma once

#include <string>

#include "cli/Command.h"
#include "services/PortWords.h"

// status: opens the link, shows position, limits, temperature and motion, closes.
class StatusCommand : public Command {
public:
    std::string examples() const override {
        return std::string("tovarin-host status\ntovarin-host --port ") + PortWords::Example +
               " --json status\n";
    }
    ExitStatus run(CommandContext& context) override;
};
