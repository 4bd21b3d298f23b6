#include "cli/PortCommand.h"

#include <CLI/CLI.hpp>

#include "SerialPortParams2Interface.h"
#include "cli/CommandContext.h"
#include "services/IniSettingsStore.h"
#include "services/SerialPortList.h"
#include "session/FocuserSession.h"

void PortCommand::addOptions(CLI::App& command) {
    command.add_option("NAME", name, "the serial port to store, e.g. /dev/ttyUSB0")
        ->each([this](const std::string&) { nameGiven = true; });
    command.add_flag("--force", force,
                     "store NAME even if it is empty, does not exist or is not a terminal device");
}

int PortCommand::run(CommandContext& context) {
    if (!context.startSession()) return 1;
    Output& out = context.out();
    FocuserSession& session = context.session();
    SerialPortParams2Interface& p = session.port();
    if (nameGiven) {
        if (name.size() > CommandContext::LongestPortName) {
            return out.badArgument("the port name is longer than the " +
                                   std::to_string(CommandContext::LongestPortName) +
                                   " characters the driver reads; nothing was stored");
        }
        // Judged from what the system says of the name: opening the device
        // would reset some focuser controllers.
        const SerialPortList::Kind kind = SerialPortList::kindOf(name);
        std::string doubt;
        if (name.empty()) {
            doubt = "the port name is empty";
        } else if (kind.what.empty()) {
            doubt = name + " does not exist (yet?)";
        } else if (!kind.terminal) {
            doubt = name + " is " + kind.what + ", not a serial port";
        }
        if (!doubt.empty() && !force) {
            return out.badArgument(doubt + "; nothing was stored (--force stores it all the same)");
        }
        if (!doubt.empty()) out.warn(doubt + "; stored all the same");
        p.setPortName(name.c_str());
        if (!session.settings().lastError().empty()) {
            return out.error("the port name was not stored: " + session.settings().lastError(), 1,
                             "Name a settings file you may write with --settings, or mend the "
                             "file or its folder.");
        }
    }
    // What the settings file holds now: --port only stands in for it during a run.
    std::string error;
    const std::string stored = context.storedPortName(error);
    if (!error.empty()) return out.error(error);
    if (context.options().portGiven) {
        out.warn("--port " + context.options().port + " is for one run only and was not stored");
    }
    out.field("portName", "Port", stored);
    out.field("settings", "Settings file", session.settings().path());
    return out.finish(0);
}
