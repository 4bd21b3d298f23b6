/*
 * Plays a whole session against a simulated focuser that lives only as long as the run. The run
 * first turns down a line that points at a real focuser, then starts the simulator, gives the
 * session a settings file in a fresh temporary folder, and hands over to the scripted part. That
 * part points the session's port at the simulator's device, opens the link, shows readings, moves
 * out and back, and closes the link. A failing step returns its exit status early, and the
 * session, the simulator and the folder are still cleared away afterwards.
 */
#include "cli/DemoCommand.h"

#include <unistd.h>

#include <cstdio>

#include "FocuserDriverInterface.h"
#include "LinkInterface.h"
#include "SerialPortParams2Interface.h"
#include "TovarinDriver.h"
#include "cli/CommandContext.h"
#include "services/IniSettingsStore.h"
#include "session/FocuserSession.h"
#include "session/PlugInLibrary.h"
#include "simulator/PtyFocuser.h"

namespace {

// The length of the demo move in steps, shortened when neither direction has that much room.
constexpr int DemoSteps = 500;

}  // namespace

ExitStatus DemoCommand::run(CommandContext& context) {
    if (auto refused = refuseRealFocuser(context)) return refused;
    Output& out = context.out();
    PtyFocuser focuser(simulator.focuser());
    std::string error;
    if (!focuser.start(error)) return out.error(error);
    // The demo's own settings, always: storing its pseudo-terminal in a file
    // the user named would leave a port there that is gone after the demo.
    std::string& settingsPath = context.options().settingsPath;
    char folder[] = "/tmp/tovarin-demo-XXXXXX";
    if (::mkdtemp(folder) == nullptr) {
        return out.error("cannot make a folder for the demo's settings", ExitStatus::failed(),
                         "Make room in /tmp, or mend its permissions, and run the demo again.");
    }
    // This is a reference into the context's options, so it has to be set before startSession()
    // for the session to use the temporary file. mkdtemp has by now replaced the X's in the array
    // with the real folder name.
    settingsPath = std::string(folder) + "/settings.ini";
    out.note("Simulated focuser on " + focuser.devicePath());
    context.adviseInstead(simulator.failureAdvice());
    // A session that will not start gives a failed status instead of returning here, so the
    // cleanup below runs either way.
    const ExitStatus status =
        context.startSession() ? drive(context, focuser.devicePath()) : ExitStatus::failed();
    // Order matters: the session ends before the device it talks to goes away, and the file is
    // removed before its folder, because rmdir takes only an empty one.
    context.endSession();
    focuser.stop();
    std::remove(settingsPath.c_str());
    ::rmdir(folder);
    return status;
}

ExitStatus DemoCommand::refuseRealFocuser(CommandContext& context) {
    const GlobalOptions& options = context.options();
    if (options.portGiven) {
        return context.out().badArgument(
            "demo drives only its own simulated focuser; it takes no --port");
    }
    if (options.settingsPath.empty()) return ExitStatus::success();
    IniSettingsStore stored(options.settingsPath);
    std::string error;
    char name[TovarinDriver::PortNameBufferSize] = "";
    if (stored.load(error)) {
        stored.readString(TovarinDriver::SettingsSection, TovarinDriver::PortNameKey, "", name,
                          sizeof name);
    }
    // A file that does not load, or that stores no port, leaves the name empty and is let through;
    // run() then puts its own settings path in place of it.
    if (name[0] == '\0') return ExitStatus::success();
    return context.out().badArgument("demo drives only its own simulated focuser, but " +
                                     options.settingsPath + " names the port " + name +
                                     "; leave out --settings");
}

ExitStatus DemoCommand::drive(CommandContext& context, const std::string& device) {
    Output& out = context.out();
    FocuserSession& session = context.session();
    FocuserDriverInterface& d = session.driver();
    out.note("Plug-in " + session.plugIn().displayName() + " (" + session.plugIn().path() + ")");
    out.field("device", "Device",
              CommandContext::text([&](HostString& s) { d.deviceLongName(s); }));
    out.field("driverVersion", "Driver version", d.driverVersion(),
              CommandContext::formatted("%.1f", d.driverVersion()));
    session.port().setPortName(device.c_str());
    // The demo's own port, named for this run as --port would be: no advice to store another.
    context.options().portGiven = true;
    out.field("portName", "Port",
              CommandContext::text([&](HostString& s) { session.port().getPortName(s); }));
    if (auto failure = context.openLink()) return failure;
    out.field("linked", "Linked", session.link().linkIsOpen());
    int start = 0;
    int maximum = 0;
    if (auto failure = context.showPositionAndTemperature(start, maximum)) return failure;
    // Out and back within the travel, however short it is.
    const int steps = start + DemoSteps <= maximum ? DemoSteps
                      : start >= DemoSteps         ? -DemoSteps
                      : maximum - start >= start   ? maximum - start
                                                   : -start;
    out.note("Moving " + std::to_string(steps) + " steps " + (steps > 0 ? "outward" : "inward"));
    if (auto failure = thereAndBack(context, steps)) return failure;
    int back = 0;
    session.motion().position(back);
    out.field("position", "Back at", back);
    // "linked" says the link opened, as status has it; that it closed again is for people.
    session.link().closeLink();
    out.note(session.link().linkIsOpen() ? "The link is still open." : "Link closed.");
    out.note("Demo complete: every step went as expected.");
    return out.finish(ExitStatus::success());
}

ExitStatus DemoCommand::thereAndBack(CommandContext& context, int steps) {
    Output& out = context.out();
    // The position is read afresh for each leg, so the way back starts from where the first leg
    // ended. With 500 steps from 0 the calls are move(0, 500, 500) and then move(500, 0, 0). A leg
    // judged a failure ends the loop, and no return is tried.
    for (int leg : {steps, -steps}) {
        int from = 0;
        if (int rc = context.session().motion().position(from)) {
            return context.failed(rc, "cannot read the position");
        }
        const MoveEnding e = context.move(from, from + leg, from + leg);
        if (auto status = context.judge(e, from + leg)) return status;
        if (leg == steps) out.note("Reached " + std::to_string(e.at) + "; moving back");
    }
    return ExitStatus::success();
}
