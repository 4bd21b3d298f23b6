#pragma once

#include <optional>
#include <string>
#include <vector>

#include "cli/Command.h"
#include "services/PortWords.h"
#include "services/SerialPortList.h"
#include "services/SerialPortProbe.h"

// ports: the serial devices of this machine, the stored one marked, and with
// --probe which of them a Tovarin focuser answers on.
class PortsCommand : public Command {
public:
    void addOptions(CLI::App& command) override;
    std::string refusal() const override;
    unsigned globals() const override { return SettingsOption | JsonOption; }
    std::string examples() const override {
        return std::string("tovarin-host ports\ntovarin-host ports --probe ") + PortWords::BuiltIn +
               "\n";
    }
    ExitStatus run(CommandContext& context) override;

private:
    using Answers = std::vector<std::optional<SerialPortProbe::Result>>;

    // Probes the devices named, or else every USB serial adapter; the
    // devices named that are not listed join the list.
    Answers probeChosen(CommandContext& context, std::vector<SerialPortList::Port>& ports) const;
    bool chosen(const SerialPortList::Port& port) const;
    static void show(CommandContext& context, const std::vector<SerialPortList::Port>& ports,
                     const std::string& stored, const Answers& answers);

    bool probe = false;
    std::vector<std::string> named;
};
