#include "alpaca/AlpacaServer.h"

#include <boost/asio/ip/host_name.hpp>
#include <cstdio>

#include "FocuserDriverInterface.h"
#include "TovarinDriver.h"
#include "alpaca/AlpacaService.h"
#include "alpaca/UniqueId.h"
#include "services/IniSettingsStore.h"
#include "services/PortChoice.h"
#include "services/StdHostString.h"
#include "session/FocuserSession.h"
#include "session/PlugInLibrary.h"

namespace {

template <typename Getter>
std::string text(Getter get) {
    StdHostString s;
    get(s);
    return s.str();
}

// "1.0" for 1.00, "1.25" for 1.25: the plug-in's version as people write it.
std::string versionText(double version) {
    char digits[32];
    std::snprintf(digits, sizeof digits, "%.2f", version);
    std::string s = digits;
    while (s.size() > 3 && s.back() == '0') s.pop_back();
    return s;
}

// Read from the plug-in without device I/O, once.
AlpacaApi::Identity identityOf(FocuserSession& session) {
    FocuserDriverInterface& d = session.driver();
    AlpacaApi::Identity id;
    id.name = text([&](HostString& s) { d.deviceShortName(s); });
    id.description = text([&](HostString& s) { d.deviceDescription(s); });
    id.driverInfo =
        session.plugIn().displayName() + ", " + text([&](HostString& s) { d.driverDetails(s); });
    id.driverVersion = versionText(d.driverVersion());
    id.manufacturerVersion = TOVARIN_VERSION;
    boost::system::error_code failed;
    const std::string host = boost::asio::ip::host_name(failed);
    if (!failed) id.location = host;
    id.largestMove = TovarinDriver::MaxMoveSteps;
    return id;
}

// This machine's names as browsers on it and beside it may write them:
// its host name, its first label, and that label in mDNS's .local.
std::vector<std::string> machineNames() {
    boost::system::error_code failed;
    const std::string full = boost::asio::ip::host_name(failed);
    if (failed || full.empty()) return {};
    const std::string label = full.substr(0, full.find('.'));
    return {full, label, label + ".local"};
}

bool isLoopback(const std::string& address) {
    return address.rfind("127.", 0) == 0 || address == "::1";
}

}  // namespace

AlpacaServer::AlpacaServer(FocuserSession& session, Options options)
    : session(session), options(std::move(options)) {}

AlpacaServer::~AlpacaServer() { stop(); }

bool AlpacaServer::start(std::string& error) {
    if (http) {
        error = "the server is already running";
        return false;
    }
    id = identityOf(session);
    id.uniqueId = UniqueId::kept(session.settings(), error);
    if (id.uniqueId.empty()) {
        error += " " + session.settings().path() + ": " + session.settings().lastError();
        return false;
    }
    owner = std::make_unique<FocuserOwner>(
        FocuserOwner::Driver{session.link(), session.motion(), session.temperature(),
                             session.port(), [this] { return session.serialFailure(); }},
        options.timing);
    AlpacaApi::Guard guard;
    guard.hostNames = machineNames();
    guard.hostNames.insert(guard.hostNames.end(), options.allowedHosts.begin(),
                           options.allowedHosts.end());
    guard.formToken = UniqueId::fresh();
    guard.portRefusal = [](const std::string& name) { return PortChoice::judge(name).reason(); };
    auto listPorts = options.listPorts;
    service = std::make_unique<AlpacaService>(
        AlpacaApi(id, guard), *owner, [listPorts](const std::string& stored) {
            std::vector<SetupPage::Port> shown;
            const auto machine = listPorts ? listPorts() : std::vector<SerialPortList::Port>{};
            for (const auto& p : PortChoice::withStored(machine, stored)) {
                shown.push_back({p.name, p.device, p.usb, SerialPortList::names(stored, p)});
            }
            return shown;
        });
    HttpServer::Options web;
    web.address = options.address;
    web.port = options.port;
    web.limits = options.limits;
    http = std::make_unique<HttpServer>(web, service->handler());
    if (!http->start(error)) {
        http.reset();
        service.reset();
        owner.reset();
        return false;
    }
    owner->start();

    discoveryError.clear();
    if (options.discovery) {
        const bool loopback = isLoopback(options.address);
        DiscoveryResponder::Options ask;
        ask.alpacaPort = http->port();
        ask.port = options.discoveryPort;
        if (loopback) ask.ipv4Address = "127.0.0.1";
        ask.ipv6 = !loopback;
        discovery = std::make_unique<DiscoveryResponder>(ask);
        if (!discovery->start(discoveryError)) discovery.reset();
    }
    return true;
}

void AlpacaServer::stop() {
    if (discovery) discovery->stop();
    if (http) http->stop();
    if (owner) owner->shutdown();
    discovery.reset();
    http.reset();
    service.reset();
    owner.reset();
}

unsigned short AlpacaServer::port() const { return http ? http->port() : 0; }

bool AlpacaServer::discoverable() const { return discovery != nullptr; }

FocuserSnapshot AlpacaServer::snapshot() const {
    return owner ? owner->snapshot() : FocuserSnapshot{};
}
