#pragma once

#include <string>

#include "cli/Command.h"

// port: shows the stored serial port, or stores a new one.
class PortCommand : public Command {
public:
    void addOptions(CLI::App& command) override;
    unsigned globals() const override {
        return PortOption | SettingsOption | PluginOption | JsonOption;
    }
    std::string examples() const override {
        return "tovarin-host port /dev/serial/by-id/usb-FTDI_...-port0\ntovarin-host port\n";
    }
    ExitStatus run(CommandContext& context) override;

private:
    std::string name;
    bool nameGiven = false;
    bool force = false;
};
