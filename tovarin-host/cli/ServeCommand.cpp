#include "cli/ServeCommand.h"

#include <CLI/CLI.hpp>

#include <chrono>
#include <thread>

#include "alpaca/AlpacaServer.h"
#include "cli/CommandContext.h"
#include "cli/Interruption.h"
#include "session/FocuserSession.h"

namespace {

// How often the waiting main thread looks for a stop.
constexpr auto StopCheck = std::chrono::milliseconds(50);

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
}

std::string ServeCommand::refusal() const {
    Listen ignored;
    std::string error;
    return parseListen(listen, ignored, error) ? "" : error;
}

int ServeCommand::run(CommandContext& context) {
    Output& out = context.out();
    Listen where;
    std::string error;
    if (!parseListen(listen, where, error)) return out.badArgument(error);
    if (!context.startSession()) return 1;

    AlpacaServer::Options options;
    options.address = where.address;
    options.port = where.port;
    options.allowedHosts = allowedHosts;
    AlpacaServer server(context.session(), options);
    if (!server.start(error)) return out.error(error);

    const std::string shown =
        where.address.find(':') == std::string::npos ? where.address : "[" + where.address + "]";
    const std::string base = "http://" + shown + ":" + std::to_string(server.port());
    out.field("url", "Alpaca focuser at", base + "/api/v1/focuser/0/");
    out.field("port", "HTTP port", static_cast<int>(server.port()));
    out.field("setup", "Setup page", base + "/setup");
    out.field("uniqueId", "UniqueID", server.identity().uniqueId);
    out.field("discovery", "Discovery", server.discoverable());
    if (!server.discoverable()) {
        out.warn("no discovery (" + server.discoveryProblem() +
                 "): give clients the address instead");
    }
    if (!where.loopback) {
        out.warn("Alpaca has no authentication, so anyone on that network can move the focuser.");
    }
    out.note("Ctrl-C stops it: a move under way is halted and the link closed.");
    out.finish(0);

    while (!Interruption::requested()) std::this_thread::sleep_for(StopCheck);
    Interruption::beginShutdown();
    server.stop();
    return Interruption::exitStatus();
}
