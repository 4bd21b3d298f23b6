/*
 * Prints what the plug-in, its port settings and its step choices say, from a started session
 * whose link is never opened. Values go from the driver, port and motion interfaces straight to
 * the output, one field at a time. The line settings and the step choices go out twice under one
 * key, as a sentence for people and as structured data for programs.
 */
#include "cli/InfoCommand.h"

#include <cstdio>

#include "FocuserDriverInterface.h"
#include "SerialPortParams2Interface.h"
#include "cli/CommandContext.h"
#include "services/IniSettingsStore.h"
#include "session/FocuserSession.h"
#include "session/PlugInLibrary.h"

ExitStatus InfoCommand::run(CommandContext& context) {
    if (!context.startSession()) return ExitStatus::failed();
    Output& out = context.out();
    FocuserSession& session = context.session();
    FocuserDriverInterface& d = session.driver();
    SerialPortParams2Interface& p = session.port();
    // The getters write into a HostString they are handed; this turns such a call into a plain
    // string.
    const auto text = [](auto get) { return CommandContext::text(get); };
    out.field("plugin", "Plug-in", session.plugIn().path());
    out.field("pluginName", "Listed as", session.plugIn().displayName());
    out.field("deviceType", "Device type", d.deviceType());
    out.field("shortName", "Short name", text([&](HostString& s) { d.deviceShortName(s); }));
    out.field("longName", "Long name", text([&](HostString& s) { d.deviceLongName(s); }));
    out.field("description", "Description", text([&](HostString& s) { d.deviceDescription(s); }));
    out.field("firmware", "Firmware", text([&](HostString& s) { d.deviceFirmwareVersion(s); }));
    out.field("model", "Model", text([&](HostString& s) { d.deviceModel(s); }));
    out.field("driverVersion", "Driver version", d.driverVersion(),
              CommandContext::formatted("%.1f", d.driverVersion()));
    out.field("driverDetails", "Driver details", text([&](HostString& s) { d.driverDetails(s); }));
    const std::string port = text([&](HostString& s) { p.getPortName(s); });
    // An empty name means no port is set, so it is reported as absent, with the focuser number
    // whose settings were looked at.
    if (port.empty()) {
        out.absent("portName", "Port",
                   "none stored for focuser " + std::to_string(context.options().device));
    } else {
        out.field("portName", "Port", port);
    }
    out.field("settings", "Settings file", session.settings().path());
    char line[96];
    // With 9600, 8, 0, 1 and 0 this reads "9600 baud, 8 data bits, no parity, 1 stop bit, no flow
    // control". Any parity other than 0 shows as "some"; the data below keeps the exact number.
    // snprintf cuts text that would overrun the buffer.
    std::snprintf(line, sizeof line, "%d baud, %d data bits, %s parity, %d stop bit, %s",
                  p.getBaudRate(), p.getDataBits(), p.getParity() == 0 ? "no" : "some",
                  p.getStopBits(), p.getFlowControl() == 0 ? "no flow control" : "flow control");
    // People read the line as text, programs as data.
    out.field("line", "Line", line);
    // "fixed" is true only when all five settings are; a single changeable one makes it false.
    out.data("line", {{"baudRate", p.getBaudRate()},
                      {"dataBits", p.getDataBits()},
                      {"parity", p.getParity()},
                      {"stopBits", p.getStopBits()},
                      {"flowControl", p.getFlowControl()},
                      {"fixed", p.baudRateIsFixed() && p.parityIsFixed() && p.dataBitsAreFixed() &&
                                    p.stopBitsAreFixed() && p.flowControlIsFixed()}});
    // One loop builds both forms, so they list the same choices in the same order. Labels "10" and
    // "100" with default index 1 give "10, 100 (default)" for people and two objects for programs,
    // the second marked as default.
    std::string choices;
    Output::Json list = Output::Json::array();
    FocuserGotoInterface2& m = session.motion();
    for (int i = 0; i < m.stepChoiceCount(); ++i) {
        StdHostString label;
        int steps = 0;
        m.stepChoice(i, label, steps);
        const bool byDefault = i == m.defaultStepChoice();
        choices += (i > 0 ? ", " : "") + label.str() + (byDefault ? " (default)" : "");
        list.push_back({{"label", label.str()}, {"steps", steps}, {"default", byDefault}});
    }
    out.field("stepChoices", "Step choices", choices);
    out.data("stepChoices", list);
    return out.finish(ExitStatus::success());
}
