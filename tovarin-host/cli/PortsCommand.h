#pragma once

#include <optional>
#include <string>
#include <vector>

#include "cli/Command.h"
#include "services/PortWords.h"
#include "services/SerialPortList.h"
#include "services/SerialPortProbe.h"

// ports: the serial devices of this machine, the stored one marked (with
// the focuser each is stored for, when more than focuser 0 has one), and with
// --probe which of them a Tovarin focuser answers on.
class PortsCommand : public Command {
public:
    void addOptions(CLI::App& command) override;
    std::string refusal() const override;
    unsigned globals() const override { return SettingsOption | JsonOption | DeviceOption; }
    std::string examples() const override {
        return std::string("tovarin-host ports\ntovarin-host ports --probe ") + PortWords::BuiltIn +
               "\n";
    }
    ExitStatus run(CommandContext& context) override;

private:
    using Answers = std::vector<std::optional<SerialPortProbe::Result>>;
    // Each focuser's stored port, by number, for those that have one.
    using Stored = std::vector<std::pair<unsigned, std::string>>;

    // Probes the devices named, or else every USB serial adapter; the
    // devices named that are not listed join the list.
    Answers probeChosen(CommandContext& context, std::vector<SerialPortList::Port>& ports) const;
    bool chosen(const SerialPortList::Port& port) const;
    static Stored storedByFocuser(CommandContext& context);
    static void show(CommandContext& context, const std::vector<SerialPortList::Port>& ports,
                     const std::string& stored, const Stored& focusers, const Answers& answers);

    bool probe = false;
    std::vector<std::string> named;
};
