/*
 * Runs an Alpaca server over one or more focusers until it is interrupted, and words the advice
 * other situations need about such a server. The listening address passes through one parser,
 * which refusal, run and haltThroughIt share, so they agree on what is valid. A run checks its
 * arguments, starts a session for each focuser, lays the run's option values over the stored
 * settings, and then builds and starts the server on those sessions. Server threads put event
 * lines in a list guarded by a mutex; the main thread prints them while it polls for a stop, and
 * once more after the server has stopped.
 */
#include "cli/ServeCommand.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <iostream>
#include <mutex>
#include <string>
#include <vector>

#include "SerialPortParams2Interface.h"
#include "alpaca/AlpacaServer.h"
#include "alpaca/BrowserGuard.h"
#include "alpaca/ThisMachine.h"
#include "cli/CommandContext.h"
#include "cli/Interruption.h"
#include "services/Clock.h"
#include "services/DeviceSettings.h"
#include "services/IniSettingsStore.h"
#include "services/PortChoice.h"
#include "services/SerialPortList.h"
#include "session/FocuserOptions.h"
#include "session/FocuserSession.h"

namespace {

// The option of serve that gives a focuser's stored `key` for the run.
const char* optionName(const char* key) {
    // Made a std::string so that == compares the text and not the pointers. Whatever is neither of
    // the first two keys counts as the dead band, so a fourth key in run's tables needs a line of
    // its own here.
    const std::string k = key;
    if (k == FocuserOptions::BacklashKey) return "backlash";
    if (k == FocuserOptions::CoefficientKey) return "temperature-coefficient";
    return "temperature-deadband";
}

// How often the waiting main thread looks for a stop.
constexpr auto StopCheck = std::chrono::milliseconds(50);

// Now as a person at the terminal reads it, for each event's line.
std::string clockTime() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
#ifdef _WIN32
    // The two platforms take their arguments in opposite order. Both forms fill a tm of the
    // caller's, which matters because event lines are stamped on the server's threads and plain
    // localtime shares one buffer.
    localtime_s(&local, &now);
#else
    localtime_r(&now, &local);
#endif
    // The text takes eight characters and the terminating null, so 16 leaves room.
    char text[16];
    std::strftime(text, sizeof text, "%H:%M:%S", &local);
    return text;
}

// Where clients reach a server listening on `address`: this machine's
// addresses when it is every one of them (a browser opens no 0.0.0.0).
std::vector<std::string> reachedAt(const std::string& address) {
    std::vector<std::string> hosts;
    if (address == "0.0.0.0") hosts = ThisMachine::addresses(true, false);
    if (address == "::") hosts = ThisMachine::addresses(true, true);
    if (hosts.empty()) hosts.push_back(address);
    return hosts;
}

}  // namespace

// Works by elimination: first an address this machine doesn't have, then a port under 1024, and
// what is left is taken as a port already in use. The order matters, since advice about the port
// would mislead while the address itself is wrong. run asks for it only when the settings file
// reported no error.
std::string ServeCommand::listenAdvice(const Listen& where) {
    const std::vector<std::string> own = ThisMachine::addresses(true, true);
    // The two wildcard addresses are compared by themselves, as they stand for every interface
    // rather than naming one.
    const bool ours = where.address == "0.0.0.0" || where.address == "::" ||
                      std::find(own.begin(), own.end(), where.address) != own.end();
    if (!ours) {
        std::string list;
        for (const auto& a : own) list += (list.empty() ? "" : ", ") + a;
        return "--listen takes only an address of this machine" +
               (list.empty() ? std::string() : " (" + list + ")") + ", or 0.0.0.0 for all.";
    }
    // An IPv6 address needs its brackets back, because parseListen took them off and the advice
    // must be something --listen accepts: ::1 is shown as [::1].
    const std::string shown =
        where.address.find(':') == std::string::npos ? where.address : "[" + where.address + "]";
    if (where.port != 0 && where.port < 1024) {
        return "Ports under 1024 take an administrator's rights, and another program may hold "
               "this one: choose another port, say --listen " +
               shown + ":11111.";
    }
    // The next port up, so 11111 suggests 11112. From 65535 there is no next one, and 0 names no
    // port to count from, so both fall back to 11112.
    const int other = where.port == 0 || where.port == 65535 ? 11112 : where.port + 1;
    return "Another program serves on that port (another 'tovarin-host serve', say): stop it, or "
           "choose another port, say --listen " +
           shown + ":" + std::to_string(other) + ".";
}

// Rebuilds from another process's command line what that process serves: the last --listen gives
// the address, and counting the --focuser options gives the device number. Only the words are
// read, so a port the system picked can't be told from here, and the answer then points to the
// address that process printed.
std::string ServeCommand::haltThroughIt(int process, const std::vector<std::string>& words,
                                        const std::string& port) {
    // Under an emulator the program is a word further on; the command follows it.
    const auto program = std::find_if(words.begin(), words.end(), [](const std::string& w) {
        // Only the part after the last slash of either kind is compared, and only its first 12
        // characters, so /usr/bin/tovarin-host and C:\bin\tovarin-host.exe both match. With no
        // slash the comparison starts at 0.
        const auto slash = w.find_last_of("/\\");
        return w.compare(slash == std::string::npos ? 0 : slash + 1, 12, "tovarin-host") == 0;
    });
    if (program == words.end() || std::find(program, words.end(), "serve") == words.end()) {
        return "";
    }
    // Stays in force when the command line has no --listen, just as it does for the serve command
    // itself.
    std::string listen = DefaultListen;
    // The focuser that holds the port: the one whose --focuser names it.
    int device = 0;
    // Counts the --focuser options met so far, which is the number serve gives the next one. With
    // --focuser A --focuser B and B as the port, A raises it to 1, then B matches and device
    // becomes 1. Without a match device stays 0, which is also right for a serve without
    // --focuser.
    int given = 0;
    const SerialPortList::Port held = SerialPortList::entryFor(port);
    for (auto w = program; w != words.end(); ++w) {
        // Both spellings are read, "--listen X" and "--listen=X". The check for a following word
        // keeps a trailing --listen from reading past the end.
        if (*w == "--listen" && w + 1 != words.end()) listen = *(w + 1);
        if (w->compare(0, 9, "--listen=") == 0) listen = w->substr(9);
        std::string focuser;
        if (*w == "--focuser" && w + 1 != words.end()) focuser = *(w + 1);
        if (w->compare(0, 10, "--focuser=") == 0) focuser = w->substr(10);
        if (focuser.empty()) continue;
        // Matched through the port's list entry and not by comparing text, since the two processes
        // may have been given different names for one device. An empty port matches nothing.
        if (!port.empty() && SerialPortList::names(focuser, held)) device = given;
        ++given;
    }
    const std::string halt = "/api/v1/focuser/" + std::to_string(device) + "/halt";
    Listen where;
    std::string ignored;
    const std::string who = "'tovarin-host serve' (process " + std::to_string(process) + ")";
    const std::string stop = "; Ctrl-C in its terminal halts a move and closes the link.";
    // Port 0 can't go into a URL: the port really in use is known only to the running server.
    if (!parseListen(listen, where, ignored) || where.port == 0) {
        return who + " holds the port. Halt through it: a client's Halt, or an HTTP PUT to " +
               halt + " at the address it printed" + stop;
    }
    // A wildcard is an address to listen on, not one to send to, so the loopback address of the
    // same family takes its place. This suits a command typed on the same machine.
    std::string host = where.address == "0.0.0.0" ? "127.0.0.1"
                       : where.address == "::"    ? "::1"
                                                  : where.address;
    if (host.find(':') != std::string::npos) host = "[" + host + "]";
    return who + " holds the port. Halt through it: a client's Halt, or 'curl -X PUT http://" +
           host + ":" + std::to_string(where.port) + halt + "'" + stop;
}

// Fills `out` only on success and `error` only on failure, so a caller's Listen keeps its old
// contents when the text is refused. It checks the form alone: whether the address exists here
// shows only when the server starts.
bool ServeCommand::parseListen(const std::string& text, Listen& out, std::string& error) {
    // The last colon parts address from port, so those inside an IPv6 address stay with it:
    // [::1]:11111 splits into [::1] and 11111. A colon at either end means that one half is empty.
    const std::size_t colon = text.rfind(':');
    if (colon == std::string::npos || colon == 0 || colon + 1 == text.size()) {
        error =
            "--listen needs ADDRESS:PORT (say 127.0.0.1:11111 or [::1]:11111), not '" + text + "'";
        return false;
    }
    std::string address = text.substr(0, colon);
    // Without brackets ::1:11111 would be ambiguous, as the last group could be a port or part of
    // the address; it is therefore refused, with the bracketed form shown. The brackets themselves
    // aren't stored, so whoever prints the address adds them again.
    if (address.front() == '[' && address.back() == ']' && address.size() > 2) {
        address = address.substr(1, address.size() - 2);
    } else if (address.find(':') != std::string::npos) {
        error = "an IPv6 address goes in brackets: [" + address + "]:PORT";
        return false;
    }
    const std::string port = text.substr(colon + 1);
    long value = 0;
    for (char c : port) {
        // The size test comes before the next digit is added, so the value can't pass 655359 and a
        // long row of digits can't overflow it. For 65536 the loop ends normally and the range
        // test below refuses it; for 655360 the sixth digit sets -1.
        if (c < '0' || c > '9' || value > 65535) {
            value = -1;
            break;
        }
        value = value * 10 + (c - '0');
    }
    if (value < 0 || value > 65535) {
        error = "the port in --listen must be a number from 0 to 65535, not '" + port + "'";
        return false;
    }
    // Stored as a number, so the later comparisons with 127., ::1 and this machine's addresses
    // need no name lookup.
    out.address = address == "localhost" ? "127.0.0.1" : address;
    out.port = static_cast<unsigned short>(value);
    // Decides whether run warns that others on the network can move the focuser. All of 127.x.x.x
    // counts, and a wildcard address does not.
    out.loopback = out.address.rfind("127.", 0) == 0 || out.address == "::1";
    return true;
}

// The lists that stay empty mean "not given", which run reads as "leave the stored value". The
// three numeric options are checked here for their range but kept as text, the form in which run
// hands them to the settings.
void ServeCommand::addOptions(CLI::App& command) {
    command
        .add_option("--listen", listen,
                    "the address and port to serve on; beyond 127.0.0.1 only when asked (0.0.0.0 "
                    "for every network)")
        ->type_name("ADDR:PORT")
        ->capture_default_str();
    command
        .add_option("--allow-host", allowedHosts,
                    "another name (one in your DNS, say) that clients may reach the server by, "
                    "besides its addresses and this machine's own names; again for more")
        ->type_name("NAME");
    command
        .add_option("--discovery-port", discoveryPort,
                    "the UDP port discovery answers on (clients ask on 32227); 0 for no discovery")
        ->type_name("PORT")
        ->check(CLI::Range(0, 65535))
        ->capture_default_str();
    command
        .add_option("--focuser", focusers,
                    "the serial port of a focuser to serve, for this run (the stored one stays); "
                    "again for each: focusers 0, 1, ... in that order, each with settings of its "
                    "own. Without it, the stored port (or --port) is focuser 0")
        ->type_name("PORT");
    command
        .add_option("--backlash", backlash,
                    "take up this many steps of play in the gears at the end of every move, "
                    "for this run: positive, moves end outward; negative, inward. Once for "
                    "every focuser, or again for each --focuser in its order")
        ->type_name("STEPS")
        ->transform(CommandLine::wholeNumber(-FocuserOptions::LargestBacklash,
                                             FocuserOptions::LargestBacklash))
        ->allow_extra_args(false);
    command
        .add_option("--temperature-coefficient", coefficient,
                    "steps to move per degree Celsius the temperature rises while a client has "
                    "TempComp on, for this run; negative moves inward as it warms. Once for every "
                    "focuser, or again for each")
        ->type_name("STEPS_PER_DEGREE")
        ->transform(CommandLine::number(-FocuserOptions::SteepestCoefficient,
                                        FocuserOptions::SteepestCoefficient))
        ->allow_extra_args(false);
    command
        .add_option("--temperature-deadband", deadBand,
                    "no compensating move until the averaged temperature has changed this much "
                    "since the last one, for this run. Once for every focuser, or again for each")
        ->type_name("DEGREES")
        ->transform(CommandLine::number(0, FocuserOptions::WidestDeadBand))
        ->allow_extra_args(false);
    command.add_flag("--quiet", quiet,
                     "print only the banner, not a line for each client's connect or disconnect, "
                     "the focuser going away, a move that missed its target or a name refused");
}

// Judges what can be told from the options of serve alone. The checks against --device and --port,
// and the count of values for each focuser, need the context and are left to run.
std::string ServeCommand::refusal() const {
    Listen ignored;
    std::string error;
    if (!parseListen(listen, ignored, error)) return error;
    if (focusers.size() > DeviceSettings::MaxDevices) {
        return "serve takes at most " + std::to_string(DeviceSettings::MaxDevices) + " focusers";
    }
    std::vector<std::string> names;
    for (const std::string& f : focusers) {
        // As --port is judged: an empty name is a slip, a reserved one opens another device.
        if (f.empty()) return "--focuser needs a name, not \"\"";
        if (f.size() > CommandContext::LongestPortName) {
            return "the port name " + f.substr(0, 20) + "... is longer than the " +
                   std::to_string(CommandContext::LongestPortName) + " characters the driver reads";
        }
        const PortChoice::Verdict verdict = PortChoice::judge(f);
        if (SerialPortList::kindOf(f).reserved) return verdict.refusal + "; nothing was opened";
        // Compared by the name the verdict gives rather than as typed, so that two spellings it
        // reduces to one name count as the same port.
        if (std::find(names.begin(), names.end(), verdict.name) != names.end()) {
            return "--focuser " + f + " is given twice: each focuser needs a port of its own";
        }
        names.push_back(verdict.name);
    }
    return "";
}

ExitStatus ServeCommand::run(CommandContext& context) {
    Output& out = context.out();
    Listen where;
    std::string error;
    // Parsed again, since refusal discards its result and here the parts are needed.
    if (!parseListen(listen, where, error)) return out.badArgument(error);
    GlobalOptions& global = context.options();
    if (global.deviceGiven) {
        return out.badArgument(
            "serve numbers its focusers by --focuser (0, 1, ... in that order): --device is for "
            "the other commands");
    }
    // Has to come before the lines below, which set portGiven themselves; after them, every
    // --focuser would look like a clash with --port.
    if (!focusers.empty() && global.portGiven) {
        return out.badArgument("give each focuser's port with --focuser, and leave out --port");
    }
    // Focuser 0 is the session every command has; it takes the first port as --port.
    if (!focusers.empty()) {
        global.port = focusers.front();
        global.portGiven = true;
    }
    // Without --focuser there is still one focuser, on the stored port or --port.
    const std::size_t count = focusers.empty() ? 1 : focusers.size();
    for (const auto& [key, values] : {std::pair{FocuserOptions::BacklashKey, &backlash},
                                      std::pair{FocuserOptions::CoefficientKey, &coefficient},
                                      std::pair{FocuserOptions::DeadBandKey, &deadBand}}) {
        // For three focusers, one --backlash or three are accepted and two are refused, as nothing
        // would say which focuser goes without. This is settled before a session starts.
        if (values->size() > 1 && values->size() != count) {
            return out.badArgument(std::string("give --") + optionName(key) +
                                   " once for every focuser, or once for each --focuser (" +
                                   std::to_string(values->size()) + " given for " +
                                   std::to_string(count) + ")");
        }
    }
    if (!context.startSession()) return ExitStatus::failed();
    // Owns the sessions from focuser 1 on, while `sessions` holds plain pointers to them and to
    // the context's own. It is declared before the server and so destroyed after it, which keeps
    // those pointers valid for the server's whole life.
    std::vector<std::unique_ptr<FocuserSession>> others;
    std::vector<FocuserSession*> sessions{&context.session()};
    for (std::size_t n = 1; n < focusers.size(); ++n) {
        others.push_back(context.startAnother(static_cast<unsigned>(n), focusers[n]));
        if (!others.back()) return ExitStatus::failed();
        sessions.push_back(others.back().get());
    }
    // The focusers' options given for the run hold in place of what is
    // stored until the setup page stores another: one value for every
    // focuser, or one for each, as each focuser's gears and optics differ.
    IniSettingsStore& settings = context.session().settings();
    for (const auto& [key, values] : {std::pair{FocuserOptions::BacklashKey, &backlash},
                                      std::pair{FocuserOptions::CoefficientKey, &coefficient},
                                      std::pair{FocuserOptions::DeadBandKey, &deadBand}}) {
        for (std::size_t n = 0; n < sessions.size() && !values->empty(); ++n) {
            // All focusers share the store of focuser 0's session, and the section made from the
            // number keeps them apart. With --backlash 10 --backlash -20, focuser 0 gets 10 and
            // focuser 1 gets -20; a lone 10 goes to both.
            const std::string section =
                DeviceSettings::section(FocuserOptions::Section, static_cast<unsigned>(n));
            settings.overrideValue(section, key, (*values)[values->size() == 1 ? 0 : n]);
        }
    }

    // Events come on the server's threads; this one prints them.
    std::mutex eventLock;
    std::vector<std::string> events;
    AlpacaServer::Options options;
    options.address = where.address;
    options.port = where.port;
    options.allowedHosts = allowedHosts;
    options.discovery = discoveryPort != 0;
    options.discoveryPort = static_cast<unsigned short>(discoveryPort);
    options.stopRequested = [] { return Interruption::requested(); };
    if (!quiet) {
        // Captures the lock and the list by reference, so both must outlive the server; they do,
        // being declared before it. With --quiet no callback is set and the list stays empty.
        options.events = [&](const std::string& line) {
            std::lock_guard<std::mutex> hold(eventLock);
            events.push_back(clockTime() + " " + line);
        };
    }
    AlpacaServer server(sessions, options);
    if (!server.start(error)) {
        // Its UniqueID is kept in the settings file before it listens.
        const bool unsaved = !context.session().settings().lastError().empty();
        return out.error(error, ExitStatus::failed(),
                         unsaved ? CommandContext::UnwritableSettingsAdvice : listenAdvice(where));
    }

    const std::vector<std::string> hosts = reachedAt(where.address);
    auto base = [&](const std::string& host) {
        const std::string shown = host.find(':') == std::string::npos ? host : "[" + host + "]";
        // Asks the server for its port instead of using where.port, which may be 0. For that
        // reason it is called only once start has succeeded.
        return "http://" + shown + ":" + std::to_string(server.port());
    };
    // Each focuser: where clients reach it, the port it opens, its UniqueID.
    Output::Json served = Output::Json::array();
    for (std::size_t n = 0; n < sessions.size(); ++n) {
        const std::string url = base(hosts.front()) + "/api/v1/focuser/" + std::to_string(n) + "/";
        const std::string port =
            CommandContext::text([&](HostString& s) { sessions[n]->port().getPortName(s); });
        const std::string& uniqueId = server.devices()[n].uniqueId;
        const FocuserOptions options = server.snapshot(n).options;
        served.push_back({{"number", n},
                          {"url", url},
                          {"port", port},
                          {"uniqueId", uniqueId},
                          {"backlash", options.backlash},
                          {"temperatureCoefficient", options.stepsPerDegree},
                          {"temperatureDeadband", options.deadBandDegrees}});
        // "url" is a field for focuser 0 alone. The others print theirs only for people, because
        // the same key again would clash in the JSON, where "focusers" already has each one.
        if (n == 0) out.field("url", sessions.size() == 1 ? "Alpaca focuser at" : "Focuser 0", url);
        if (n > 0 && !global.json) out.field("url", "Focuser " + std::to_string(n), url);
        if (sessions.size() > 1) out.note("               on " + port + ", UniqueID " + uniqueId);
    }
    out.data("focusers", served);
    out.field("port", "HTTP port", static_cast<int>(server.port()));
    out.field("setup", "Setup page", base(hosts.front()) + "/setup");
    // Every address of this machine, when it listens on them all.
    Output::Json addresses = Output::Json::array();
    for (std::size_t i = 0; i < hosts.size(); ++i) {
        if (i > 0) out.note("               " + base(hosts[i]) + "/setup");
        addresses.push_back(hosts[i]);
    }
    out.data("addresses", addresses);
    // Besides its addresses, the names a request may come by; any other is
    // refused, and the option that lets one in is said here before it is.
    std::vector<std::string> names = ThisMachine::names();
    // Listed in the guard's normalised form, though the server was given the names as typed.
    for (const auto& n : allowedHosts) names.push_back(BrowserGuard::normalised(n));
    std::string listed;
    for (const auto& n : names) listed += (listed.empty() ? "" : ", ") + n;
    out.field("names", "Names",
              (listed.empty() ? "" : listed + "; ") + "another with --allow-host NAME");
    // A list for machines, where people read the line above.
    out.data("names", names);
    // With several focusers each UniqueID was already printed beside its port, so here only the
    // data gets focuser 0's.
    if (sessions.size() == 1) {
        out.field("uniqueId", "UniqueID", server.devices().front().uniqueId);
    } else {
        out.data("uniqueId", server.devices().front().uniqueId);
    }
    for (const auto& problem : server.settingsProblems()) out.warn(problem);
    // Each focuser's backlash and compensation, focuser 0's also as fields of their own.
    for (std::size_t n = 0; n < sessions.size(); ++n) {
        const FocuserOptions focuser = server.snapshot(n).options;
        // The sign gives the direction and the size is shown without it: -30 reads "30 steps,
        // moves end inward".
        const std::string play = focuser.backlash == 0
                                     ? std::string("none")
                                     : std::to_string(std::abs(focuser.backlash)) +
                                           " steps, moves end " +
                                           (focuser.backlash > 0 ? "outward" : "inward");
        // Both are needed: compensation that is on but not kept is not reported as carried over
        // from the last run.
        const bool keptOn = focuser.keepTempComp && focuser.tempComp;
        const std::string compensation =
            FocuserOptions::numberText(focuser.stepsPerDegree) + " steps/°C, dead band " +
            FocuserOptions::numberText(focuser.deadBandDegrees) + " °C, averaged over " +
            FocuserOptions::numberText(focuser.averagingMinutes) + " min; TempComp " +
            (keptOn ? "on, as the last run left it" : "off until a client sets it");
        if (n > 0) {
            // For people: machines have them in each entry of "focusers".
            if (!global.json) {
                out.field("backlash", "Backlash " + std::to_string(n), play);
                out.field("temperatureCoefficient", "Compensation " + std::to_string(n),
                          focuser.stepsPerDegree, compensation);
            }
            continue;
        }
        out.field("backlash", sessions.size() == 1 ? "Backlash" : "Backlash 0", play);
        out.data("backlash", focuser.backlash);
        out.field("temperatureCoefficient",
                  sessions.size() == 1 ? "Compensation" : "Compensation 0", focuser.stepsPerDegree,
                  compensation);
        out.data("temperatureDeadband", focuser.deadBandDegrees);
    }
    out.field("discovery", "Discovery", server.discoverable());
    if (server.discoverable()) out.field("discoveryPort", "Discovery port", discoveryPort);
    // Warns only when discovery was asked for and failed; --discovery-port 0 passes in silence.
    // Serving goes on either way, as clients can still be given the address.
    if (options.discovery && !server.discoverable()) {
        out.warn("no discovery (" + server.discoveryProblem() +
                 "): give clients the address instead");
    }
    if (!where.loopback) {
        out.warn("Alpaca has no authentication, so anyone on that network can move the focuser.");
    }
    out.note("Ctrl-C stops it: a move under way is halted and the link closed.");
    // Ends the startup report while the command keeps running; what follows goes out as separate
    // notes.
    out.finish(ExitStatus::success());

    auto printEvents = [&] {
        std::vector<std::string> lines;
        {
            std::lock_guard<std::mutex> hold(eventLock);
            // Swapping empties the shared list in one short step, so printing happens outside the
            // lock and a slow terminal doesn't hold up the server's threads.
            lines.swap(events);
        }
        for (const auto& line : lines) out.note(line);
        // Output to a pipe or a file is buffered, and events would otherwise show up long after
        // they happened.
        std::cout.flush();
    };
    while (!Interruption::requested()) {
        printEvents();
        Clock::steady().sleepFor(StopCheck);
    }
    Interruption::beginShutdown();
    // Stopping can itself raise events, a client's disconnect for one, so the list is printed once
    // more afterwards.
    server.stop();
    printEvents();
    return ExitStatus::stopped();
}
