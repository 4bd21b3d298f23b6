/*
 * Lists the serial ports, marks those the settings file names for a focuser, and on request probes
 * some of them with the handshake. No driver session is started: the settings file is read
 * directly. The system's list is first widened with the stored ports, then with devices named on
 * the command line, and the answers are kept in a second list matched to it by index. Both go to
 * show(), which writes the lines for people and the JSON entries in one pass; the exit status is
 * settled only after that, so the listing appears even when no focuser answered.
 */
#include "cli/PortsCommand.h"

#include <CLI/CLI.hpp>

#include <algorithm>

#include "TovarinDriver.h"
#include "cli/CommandContext.h"
#include "cli/Interruption.h"
#include "services/DeviceSettings.h"
#include "services/IniSettingsStore.h"
#include "services/PortChoice.h"
#include "services/PortWords.h"

void PortsCommand::addOptions(CLI::App& command) {
    command.add_flag("--probe", probe,
                     "send each USB serial adapter (or each DEVICE named) the focuser's handshake, "
                     "three bytes, and say which answered OK; opening a port resets some "
                     "controllers");
    command.add_option(
        "DEVICE", named,
        std::string("a device to probe, e.g. ") + PortWords::BuiltIn + " (with --probe)");
}

std::string PortsCommand::refusal() const {
    if (!named.empty() && !probe) return "a DEVICE is named only to probe it: add --probe";
    return "";
}

ExitStatus PortsCommand::run(CommandContext& context) {
    Output& out = context.out();
    std::string error;
    // Unreadable settings do not stop the listing; they cost only a warning.
    const std::string stored = context.storedPortName(error);
    if (!error.empty()) {
        out.warn(error + "; the driver's default port is shown. " +
                 IniSettingsStore::whatToDo(context.settingsPath()));
    }
    const Stored focusers = storedByFocuser(context);
    std::vector<SerialPortList::Port> ports =
        PortChoice::withStored(SerialPortList::list(), stored);
    for (const auto& f : focusers) ports = PortChoice::withStored(ports, f.second);
    if (!probe) {
        // Without a probe the answers are all empty, but there must be one for each port, as
        // show() indexes them alongside the ports.
        show(context, ports, stored, focusers, Answers(ports.size()));
        return out.finish(ExitStatus::success());
    }
    // A name that is there but no serial device at all was mistyped: nothing is probed.
    for (const auto& n : named) {
        const SerialPortList::Kind kind = SerialPortList::kindOf(n);
        if (!kind.what.empty() && !kind.terminal) {
            return out.badArgument(n + " is " + kind.what +
                                   ", not a serial port; nothing was probed");
        }
    }
    // May append to the ports, so show() must come after it and use the same list.
    const Answers answers = probeChosen(context, ports);
    show(context, ports, stored, focusers, answers);
    // Checked after the listing, so answers gathered before the stop are still shown, and before
    // the verdict below, since a probe cut short does not prove that no focuser is there.
    if (Interruption::requested()) return out.finish(ExitStatus::stopped());
    const bool any = std::any_of(answers.begin(), answers.end(), [](const auto& a) { return a; });
    const bool found = std::any_of(answers.begin(), answers.end(), [](const auto& a) {
        return a && a->answer == SerialPortProbe::Answer::Focuser;
    });
    // With nothing probed there is no failure: the command ends in success.
    if (any && !found) {
        // One port closed to this user is enough to change the advice, as the focuser may be
        // behind it.
        const bool refused = std::any_of(answers.begin(), answers.end(), [](const auto& a) {
            return a && a->answer == SerialPortProbe::Answer::CannotOpen &&
                   a->cause == SystemSerialPort::Cause::PermissionDenied;
        });
        return out.error("no Tovarin focuser answered", ExitStatus::failed(),
                         refused
                             ? CommandContext::PermissionAdvice
                             : "Check that the focuser is powered and plugged in; 'tovarin-host "
                               "ports --probe DEVICE' probes a device that is not a USB "
                               "serial adapter.");
    }
    return out.finish(ExitStatus::success());
}

PortsCommand::Answers PortsCommand::probeChosen(CommandContext& context,
                                                std::vector<SerialPortList::Port>& ports) const {
    for (const auto& n : named) {
        // Looks through the list as extended so far, and by SerialPortList::names() rather than by
        // plain text, so that a device listed already is not added again.
        const bool listed = std::any_of(ports.begin(), ports.end(),
                                        [&](const auto& p) { return SerialPortList::names(n, p); });
        if (!listed) ports.push_back(SerialPortList::entryFor(n));
    }
    const auto count =
        std::count_if(ports.begin(), ports.end(), [this](const auto& p) { return chosen(p); });
    context.out().note(count == 0 ? "No USB serial adapter to probe; name a DEVICE to probe it."
                                  : "Probing writes three bytes (the focuser's handshake) to " +
                                        std::to_string(count) + " device(s)...");
    // Sized only after the named devices were appended, which keeps answers[i] belonging to
    // ports[i].
    Answers answers(ports.size());
    for (std::size_t i = 0; i < ports.size(); ++i) {
        // A skipped port keeps its empty answer, which show() takes as "not probed". After a
        // request to stop, the loop runs out without opening another port.
        if (!chosen(ports[i]) || Interruption::requested()) continue;
        answers[i] = SerialPortProbe::probe(ports[i].device, Interruption::giveUp);
    }
    return answers;
}

// Named devices replace the default choice rather than add to it: once one is named, USB adapters
// not named are left alone.
bool PortsCommand::chosen(const SerialPortList::Port& port) const {
    if (named.empty()) return port.usb;
    return std::any_of(named.begin(), named.end(),
                       [&](const std::string& n) { return SerialPortList::names(n, port); });
}

// Pairs each focuser number that has a stored port with that port's name. A file that does not
// load gives an empty list, and its message is dropped.
PortsCommand::Stored PortsCommand::storedByFocuser(CommandContext& context) {
    IniSettingsStore file(context.settingsPath());
    std::string ignored;
    Stored stored;
    if (!file.load(ignored)) return stored;
    for (unsigned n : DeviceSettings::withStoredPort(file)) {
        const std::string section = DeviceSettings::section(TovarinDriver::SettingsSection, n);
        stored.emplace_back(n, file.value(section, TovarinDriver::PortNameKey).value_or(""));
    }
    return stored;
}

void PortsCommand::show(CommandContext& context, const std::vector<SerialPortList::Port>& ports,
                        const std::string& stored, const Stored& focusers, const Answers& answers) {
    Output& out = context.out();
    Output::Json list = Output::Json::array();
    bool storedListed = false;
    // Beside focuser 0, each port is marked with the focusers it is stored for.
    const bool several =
        std::any_of(focusers.begin(), focusers.end(), [](const auto& f) { return f.first != 0; });
    out.note(ports.empty() ? "No serial devices found." : "Serial devices:");
    for (std::size_t i = 0; i < ports.size(); ++i) {
        const SerialPortList::Port& p = ports[i];
        // This mark is for the focuser chosen for this run; the loop below gathers every focuser
        // the port is stored for.
        const bool isStored = !stored.empty() && SerialPortList::names(stored, p);
        storedListed = storedListed || isStored;
        Output::Json storedFor = Output::Json::array();
        std::string numbers;
        for (const auto& f : focusers) {
            if (!SerialPortList::names(f.second, p)) continue;
            storedFor.push_back(f.first);
            numbers += (numbers.empty() ? "" : ", ") + std::to_string(f.first);
        }
        std::string line = (isStored ? "* " : "  ") + p.name;
        if (p.device != p.name) line += " -> " + p.device;
        if (p.usb) line += "  (USB serial adapter)";
        // A port stored for focusers 0 and 2 reads "(stored for focusers 0, 2)". When focuser 0 is
        // the only one with a stored port, the plain "(stored)" is enough.
        if (several && !numbers.empty()) {
            line += "  (stored for focuser" + std::string(storedFor.size() > 1 ? "s " : " ") +
                    numbers + ")";
        } else if (isStored) {
            line += "  (stored)";
        }
        Output::Json entry = {{"name", p.name},
                              {"device", p.device},
                              {"usb", p.usb},
                              {"stored", isStored},
                              {"focusers", storedFor}};
        const auto& a = answers[i];
        if (a) line += ": " + SerialPortProbe::describe(*a);
        // Programs get three states: true for a focuser, false for a probe that found none, and
        // null for a port not probed.
        entry["answered"] =
            a ? Output::Json(a->answer == SerialPortProbe::Answer::Focuser) : Output::Json();
        entry["probe"] = a ? Output::Json(SerialPortProbe::describe(*a)) : Output::Json();
        out.note(line);
        list.push_back(entry);
    }
    out.data("ports", list);
    const std::string device = std::to_string(context.options().device);
    if (stored.empty()) {
        out.absent("stored", "Stored port", "none stored for focuser " + device);
    } else {
        out.field("stored", "Stored port", stored);
    }
    out.field("settings", "Settings file", context.settingsPath());
    if (!storedListed && !stored.empty()) {
        out.note("The stored port is not among them: 'tovarin-host port NAME' stores another.");
    }
}
