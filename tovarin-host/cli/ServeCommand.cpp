#include "cli/ServeCommand.h"

#include <CLI/CLI.hpp>

#include <chrono>
#include <cstdio>
#include <thread>

#include <unistd.h>

#include "FocuserDriverInterface.h"
#include "TovarinDriver.h"
#include "alpaca/AlpacaApi.h"
#include "alpaca/AlpacaService.h"
#include "alpaca/DiscoveryResponder.h"
#include "alpaca/FocuserOwner.h"
#include "alpaca/HttpServer.h"
#include "alpaca/UniqueId.h"
#include "cli/CommandContext.h"
#include "cli/Interruption.h"
#include "services/IniSettingsStore.h"
#include "services/SerialPortList.h"
#include "session/FocuserSession.h"
#include "session/PlugInLibrary.h"

namespace {

// How often the waiting main thread looks for a stop.
constexpr auto StopCheck = std::chrono::milliseconds(50);

std::string versionText(double version) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", version);
    std::string s = text;
    while (s.size() > 3 && s.back() == '0') s.pop_back();
    return s;
}

AlpacaApi::Identity identityOf(FocuserSession& session) {
    FocuserDriverInterface& d = session.driver();
    AlpacaApi::Identity id;
    id.name = CommandContext::text([&](HostString& s) { d.deviceShortName(s); });
    id.description = CommandContext::text([&](HostString& s) { d.deviceDescription(s); });
    id.driverInfo = session.plugIn().displayName() + ", " +
                    CommandContext::text([&](HostString& s) { d.driverDetails(s); });
    id.driverVersion = versionText(d.driverVersion());
    id.manufacturerVersion = TOVARIN_VERSION;
    char host[256] = "";
    if (::gethostname(host, sizeof host - 1) == 0) id.location = host;
    id.largestMove = TovarinDriver::MaxMoveSteps;
    return id;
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
    FocuserSession& session = context.session();

    AlpacaApi::Identity identity = identityOf(session);
    identity.uniqueId = UniqueId::kept(session.settings(), error);
    if (identity.uniqueId.empty()) {
        return out.error(error + " " + session.settings().path() + ": " +
                         session.settings().lastError());
    }
    FocuserOwner owner({session.link(), session.motion(), session.temperature(), session.port(),
                        [&session] { return session.serialFailure(); }},
                       FocuserOwner::Timing{});
    AlpacaService service(AlpacaApi(identity), owner, [] {
        std::vector<std::string> names;
        for (const auto& p : SerialPortList::list()) names.push_back(p.name);
        return names;
    });

    HttpServer::Options http;
    http.address = where.address;
    http.port = where.port;
    HttpServer server(http, service.handler());
    if (!server.start(error)) return out.error(error);
    owner.start();

    DiscoveryResponder::Options discoveryOptions;
    discoveryOptions.alpacaPort = server.port();
    if (where.loopback) discoveryOptions.ipv4Address = "127.0.0.1";
    discoveryOptions.ipv6 = !where.loopback;
    DiscoveryResponder discovery(discoveryOptions);
    const bool discoverable = discovery.start(error);

    const std::string shown =
        where.address.find(':') == std::string::npos ? where.address : "[" + where.address + "]";
    const std::string base = "http://" + shown + ":" + std::to_string(server.port());
    out.field("url", "Alpaca focuser at", base + "/api/v1/focuser/0/");
    out.field("port", "HTTP port", static_cast<int>(server.port()));
    out.field("setup", "Setup page", base + "/setup");
    out.field("uniqueId", "UniqueID", identity.uniqueId);
    out.field("discovery", "Discovery", discoverable);
    if (!discoverable) out.warn("no discovery (" + error + "): give clients the address instead");
    if (!where.loopback) {
        out.warn("Alpaca has no authentication, so anyone on that network can move the focuser.");
    }
    out.note("Ctrl-C stops it: a move under way is halted and the link closed.");
    out.finish(0);

    while (!Interruption::requested()) std::this_thread::sleep_for(StopCheck);
    Interruption::beginShutdown();
    discovery.stop();
    server.stop();
    owner.shutdown();
    return Interruption::exitStatus();
}
