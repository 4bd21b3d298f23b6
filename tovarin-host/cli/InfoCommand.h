#pragma once

#include <string>

#include "cli/Command.h"

// info: what the plug-in says of itself and of the line, with no device I/O.
class InfoCommand : public Command {
public:
    unsigned globals() const override {
        return PortOption | SettingsOption | PluginOption | JsonOption | DeviceOption;
    }
    std::string examples() const override {
        return "tovarin-host info\ntovarin-host --json info\n";
    }
    ExitStatus run(CommandContext& context) override;
};
