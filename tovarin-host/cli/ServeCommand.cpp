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

#include "alpaca/AlpacaServer.h"
#include "alpaca/BrowserGuard.h"
#include "alpaca/ThisMachine.h"
#include "cli/CommandContext.h"
#include "cli/Interruption.h"
#include "services/Clock.h"
#include "services/IniSettingsStore.h"
#include "session/FocuserOptions.h"
#include "session/FocuserSession.h"

namespace {

// How often the waiting main thread looks for a stop.
constexpr auto StopCheck = std::chrono::milliseconds(50);

// Now as a person at the terminal reads it, for each event's line.
std::string clockTime() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
#ifdef _WIN32
    localtime_s(&local, &now);
#else
    localtime_r(&now, &local);
#endif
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

std::string ServeCommand::listenAdvice(const Listen& where) {
    const std::vector<std::string> own = ThisMachine::addresses(true, true);
    const bool ours = where.address == "0.0.0.0" || where.address == "::" ||
                      std::find(own.begin(), own.end(), where.address) != own.end();
    if (!ours) {
        std::string list;
        for (const auto& a : own) list += (list.empty() ? "" : ", ") + a;
        return "--listen takes only an address of this machine" +
               (list.empty() ? std::string() : " (" + list + ")") + ", or 0.0.0.0 for all.";
    }
    const std::string shown =
        where.address.find(':') == std::string::npos ? where.address : "[" + where.address + "]";
    if (where.port != 0 && where.port < 1024) {
        return "Ports under 1024 take an administrator's rights, and another program may hold "
               "this one: choose another port, say --listen " +
               shown + ":11111.";
    }
    const int other = where.port == 0 || where.port == 65535 ? 11112 : where.port + 1;
    return "Another program serves on that port (another 'tovarin-host serve', say): stop it, or "
           "choose another port, say --listen " +
           shown + ":" + std::to_string(other) + ".";
}

std::string ServeCommand::haltThroughIt(int process, const std::vector<std::string>& words) {
    // Under an emulator the program is a word further on; the command follows it.
    const auto program = std::find_if(words.begin(), words.end(), [](const std::string& w) {
        const auto slash = w.find_last_of("/\\");
        return w.compare(slash == std::string::npos ? 0 : slash + 1, 12, "tovarin-host") == 0;
    });
    if (program == words.end() || std::find(program, words.end(), "serve") == words.end()) {
        return "";
    }
    std::string listen = DefaultListen;
    for (auto w = program; w != words.end(); ++w) {
        if (*w == "--listen" && w + 1 != words.end()) listen = *(w + 1);
        if (w->compare(0, 9, "--listen=") == 0) listen = w->substr(9);
    }
    Listen where;
    std::string ignored;
    const std::string who = "'tovarin-host serve' (process " + std::to_string(process) + ")";
    const std::string stop = "; Ctrl-C in its terminal halts a move and closes the link.";
    if (!parseListen(listen, where, ignored) || where.port == 0) {
        return who +
               " holds the port. Halt through it: a client's Halt, or an HTTP PUT to "
               "/api/v1/focuser/0/halt at the address it printed" +
               stop;
    }
    std::string host = where.address == "0.0.0.0" ? "127.0.0.1"
                       : where.address == "::"    ? "::1"
                                                  : where.address;
    if (host.find(':') != std::string::npos) host = "[" + host + "]";
    return who + " holds the port. Halt through it: a client's Halt, or 'curl -X PUT http://" +
           host + ":" + std::to_string(where.port) + "/api/v1/focuser/0/halt'" + stop;
}

bool ServeCommand::parseListen(const std::string& text, Listen& out, std::string& error) {
    const std::size_t colon = text.rfind(':');
    if (colon == std::string::npos || colon == 0 || colon + 1 == text.size()) {
        error =
            "--listen needs ADDRESS:PORT (say 127.0.0.1:11111 or [::1]:11111), not '" + text + "'";
        return false;
    }
    std::string address = text.substr(0, colon);
    if (address.front() == '[' && address.back() == ']' && address.size() > 2) {
        address = address.substr(1, address.size() - 2);
    } else if (address.find(':') != std::string::npos) {
        error = "an IPv6 address goes in brackets: [" + address + "]:PORT";
        return false;
    }
    const std::string port = text.substr(colon + 1);
    long value = 0;
    for (char c : port) {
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
    out.address = address == "localhost" ? "127.0.0.1" : address;
    out.port = static_cast<unsigned short>(value);
    out.loopback = out.address.rfind("127.", 0) == 0 || out.address == "::1";
    return true;
}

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
        .add_option("--backlash", backlash,
                    "take up this many steps of play in the gears at the end of every move, "
                    "for this run: positive, moves end outward; negative, inward")
        ->type_name("STEPS")
        ->transform(CommandLine::wholeNumber(-FocuserOptions::LargestBacklash,
                                             FocuserOptions::LargestBacklash));
    command
        .add_option("--temperature-coefficient", coefficient,
                    "steps to move per degree Celsius the temperature rises while a client has "
                    "TempComp on, for this run; negative moves inward as it warms")
        ->type_name("STEPS_PER_DEGREE")
        ->transform(CommandLine::number(-FocuserOptions::SteepestCoefficient,
                                        FocuserOptions::SteepestCoefficient));
    command
        .add_option("--temperature-deadband", deadBand,
                    "no compensating move until the averaged temperature has changed this much "
                    "since the last one, for this run")
        ->type_name("DEGREES")
        ->transform(CommandLine::number(0, FocuserOptions::WidestDeadBand));
    command.add_flag("--quiet", quiet,
                     "print only the banner, not a line for each client's connect or disconnect, "
                     "the focuser going away, a move that missed its target or a name refused");
}

std::string ServeCommand::refusal() const {
    Listen ignored;
    std::string error;
    return parseListen(listen, ignored, error) ? "" : error;
}

ExitStatus ServeCommand::run(CommandContext& context) {
    Output& out = context.out();
    Listen where;
    std::string error;
    if (!parseListen(listen, where, error)) return out.badArgument(error);
    if (!context.startSession()) return ExitStatus::failed();
    IniSettingsStore& settings = context.session().settings();
    for (const auto& [key, value] : {std::pair{FocuserOptions::BacklashKey, &backlash},
                                     std::pair{FocuserOptions::CoefficientKey, &coefficient},
                                     std::pair{FocuserOptions::DeadBandKey, &deadBand}}) {
        if (!value->empty()) settings.overrideValue(FocuserOptions::Section, key, *value);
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
        options.events = [&](const std::string& line) {
            std::lock_guard<std::mutex> hold(eventLock);
            events.push_back(clockTime() + " " + line);
        };
    }
    AlpacaServer server(context.session(), options);
    if (!server.start(error)) {
        // Its UniqueID is kept in the settings file before it listens.
        const bool unsaved = !context.session().settings().lastError().empty();
        return out.error(error, ExitStatus::failed(),
                         unsaved ? CommandContext::UnwritableSettingsAdvice : listenAdvice(where));
    }

    const std::vector<std::string> hosts = reachedAt(where.address);
    auto base = [&](const std::string& host) {
        const std::string shown = host.find(':') == std::string::npos ? host : "[" + host + "]";
        return "http://" + shown + ":" + std::to_string(server.port());
    };
    out.field("url", "Alpaca focuser at", base(hosts.front()) + "/api/v1/focuser/0/");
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
    for (const auto& n : allowedHosts) names.push_back(BrowserGuard::normalised(n));
    std::string listed;
    for (const auto& n : names) listed += (listed.empty() ? "" : ", ") + n;
    out.field("names", "Names",
              (listed.empty() ? "" : listed + "; ") + "another with --allow-host NAME");
    // A list for machines, where people read the line above.
    out.data("names", names);
    out.field("uniqueId", "UniqueID", server.identity().uniqueId);
    for (const auto& problem : server.settingsProblems()) out.warn(problem);
    const FocuserOptions focuser = server.snapshot().options;
    out.field("backlash", "Backlash",
              focuser.backlash == 0
                  ? std::string("none")
                  : std::to_string(std::abs(focuser.backlash)) + " steps, moves end " +
                        (focuser.backlash > 0 ? "outward" : "inward"));
    out.data("backlash", focuser.backlash);
    const bool keptOn = focuser.keepTempComp && focuser.tempComp;
    out.field("temperatureCoefficient", "Compensation", focuser.stepsPerDegree,
              FocuserOptions::numberText(focuser.stepsPerDegree) + " steps/°C, dead band " +
                  FocuserOptions::numberText(focuser.deadBandDegrees) + " °C, averaged over " +
                  FocuserOptions::numberText(focuser.averagingMinutes) + " min; TempComp " +
                  (keptOn ? "on, as the last run left it" : "off until a client sets it"));
    out.data("temperatureDeadband", focuser.deadBandDegrees);
    out.field("discovery", "Discovery", server.discoverable());
    if (server.discoverable()) out.field("discoveryPort", "Discovery port", discoveryPort);
    if (options.discovery && !server.discoverable()) {
        out.warn("no discovery (" + server.discoveryProblem() +
                 "): give clients the address instead");
    }
    if (!where.loopback) {
        out.warn("Alpaca has no authentication, so anyone on that network can move the focuser.");
    }
    out.note("Ctrl-C stops it: a move under way is halted and the link closed.");
    out.finish(ExitStatus::success());

    auto printEvents = [&] {
        std::vector<std::string> lines;
        {
            std::lock_guard<std::mutex> hold(eventLock);
            lines.swap(events);
        }
        for (const auto& line : lines) out.note(line);
        std::cout.flush();
    };
    while (!Interruption::requested()) {
        printEvents();
        Clock::steady().sleepFor(StopCheck);
    }
    Interruption::beginShutdown();
    server.stop();
    printEvents();
    return ExitStatus::stopped();
}
