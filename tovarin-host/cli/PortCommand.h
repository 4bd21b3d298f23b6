/*
 * Holds what the command line asked for: addOptions() binds these fields to the parser, and run()
 * reads them once parsing is done.
 */
#pragma once

#include <string>

#include "cli/Command.h"
#include "services/PortWords.h"

// port: shows the stored serial port, or stores a new one.
class PortCommand : public Command {
public:
    void addOptions(CLI::App& command) override;
    unsigned globals() const override {
        return PortOption | SettingsOption | PluginOption | JsonOption | DeviceOption;
    }
    std::string examples() const override {
        return std::string("tovarin-host port ") + PortWords::Stable + "\ntovarin-host port\n";
    }
    ExitStatus run(CommandContext& context) override;

private:
    std::string name;
    // Tells an empty NAME from none at all.
    bool nameGiven = false;
    bool force = false;
};
