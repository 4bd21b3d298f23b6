#include "cli/ServeCommand.h"

#include <CLI/CLI.hpp>

#include <chrono>
#include <ctime>
#include <iostream>
#include <mutex>
#include <string>
#include <vector>

#include "alpaca/AlpacaServer.h"
#include "alpaca/ThisMachine.h"
#include "cli/CommandContext.h"
#include "cli/Interruption.h"
#include "services/Clock.h"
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
                    "a name (in DNS, say) that browsers may reach the server by, besides its "
                    "addresses and this machine's names; again for more")
        ->type_name("NAME");
    command
        .add_option("--discovery-port", discoveryPort,
                    "the UDP port discovery answers on (clients ask on 32227); 0 for no discovery")
        ->type_name("PORT")
        ->check(CLI::Range(0, 65535))
        ->capture_default_str();
    command.add_flag("--quiet", quiet,
                     "print only the banner, not a line for each client's connect or disconnect, "
                     "the focuser going away or a move that missed its target");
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
    if (!server.start(error)) return out.error(error);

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
    out.field("uniqueId", "UniqueID", server.identity().uniqueId);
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
