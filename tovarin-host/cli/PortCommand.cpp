/*
 * Stores a serial port name when one is given, and in either case reports the one the settings
 * file then holds. A name is made absolute and judged first: a refusal is final, while a mere
 * doubt gives way to --force and becomes a warning. Storing goes through the session's port
 * interface, so the session must be started, but no link to the focuser is opened.
 */
#include "cli/PortCommand.h"

#include <CLI/CLI.hpp>

#include "SerialPortParams2Interface.h"
#include "cli/CommandContext.h"
#include "services/IniSettingsStore.h"
#include "services/PortChoice.h"
#include "services/PortWords.h"
#include "services/SerialPortList.h"
#include "session/FocuserSession.h"

void PortCommand::addOptions(CLI::App& command) {
    command
        .add_option("NAME", name,
                    std::string("the serial port to store, e.g. ") + PortWords::Example)
        ->each([this](const std::string&) { nameGiven = true; });
    command.add_flag(
        "--force", force,
        std::string("store NAME even if it is empty, does not exist or is not ") + PortWords::Kind);
}

ExitStatus PortCommand::run(CommandContext& context) {
    if (!context.startSession()) return ExitStatus::failed();
    Output& out = context.out();
    FocuserSession& session = context.session();
    SerialPortParams2Interface& p = session.port();
    // Tested by the flag and not by the text, so that an empty NAME is judged like any other
    // rather than taken as a request to show the port.
    if (nameGiven) {
        // Stored as it names the device from this folder, for runs from any other.
        const std::string absolute = SerialPortList::absoluteName(name);
        // The setup page stores by the same rule, without --force.
        const PortChoice::Verdict verdict = PortChoice::judge(absolute);
        // Comes before any look at --force, which therefore cannot override a refusal.
        if (!verdict.refusal.empty())
            return out.badArgument(verdict.refusal + "; nothing was stored");
        const std::string& doubt = verdict.doubt;
        if (verdict.absent && !force) {
            // As for every command: a device that is not there is no slip of typing.
            return out.error(doubt + "; nothing was stored", ExitStatus::failed(),
                             "Plug the focuser in and store it again, or check the name "
                             "('tovarin-host ports' lists the serial ports); --force stores "
                             "it all the same.");
        }
        if (!doubt.empty() && !force) {
            return out.badArgument(doubt + "; nothing was stored (--force stores it all the same)");
        }
        if (!doubt.empty()) out.warn(doubt + "; stored all the same");
        // The judged name is stored, not the text as typed. A failed write is seen through the
        // settings' lastError(), which is why it is read straight after.
        p.setPortName(verdict.name.c_str());
        if (!session.settings().lastError().empty()) {
            return out.error("the port name was not stored: " + session.settings().lastError(),
                             ExitStatus::failed(), CommandContext::UnwritableSettingsAdvice);
        }
    }
    // What the settings file holds now: --port only stands in for it during a run.
    std::string error;
    // Read back after the storing above, so the report shows what was kept and not what was asked
    // for.
    const std::string stored = context.storedPortName(error);
    if (!error.empty()) return out.error(error);
    if (context.options().portGiven) {
        out.warn("--port " + context.options().port + " is for one run only and was not stored");
    }
    if (stored.empty()) {
        out.absent("portName", "Port",
                   "none stored for focuser " + std::to_string(context.options().device));
    } else {
        out.field("portName", "Port", stored);
    }
    out.field("settings", "Settings file", session.settings().path());
    return out.finish(ExitStatus::success());
}
