#include "served/ServedFocuser.h"

#include <chrono>
#include <nlohmann/json.hpp>
#include <thread>

#include "served/HttpTestClient.h"
#include "fakes/TemporaryFolder.h"
#include "session/FocuserSession.h"

namespace {

// How long the focuser may take to answer the connect, on any line speed the callers use.
constexpr auto kConnectTime = std::chrono::seconds(20);

}  // namespace

ServedFocuser::ServedFocuser(Options options) : options(std::move(options)) {}

ServedFocuser::~ServedFocuser() { stop(); }

bool ServedFocuser::start(std::string& error) {
    folder = std::make_unique<TemporaryFolder>("served");
    if (folder->path().empty()) {
        error = "no temporary folder";
        return false;
    }
    PtyFocuser::Options lineOptions = options.line;
    lineOptions.linkPath = *folder / "focuser";
    line = std::make_unique<PtyFocuser>(lineOptions);
    if (!line->start(error)) return false;

    FocuserSession::Setup setup;
    setup.pluginPath = options.pluginPath;
    setup.settingsPath = *folder / "settings.ini";
    setup.portOverride = lineOptions.linkPath;
    session = FocuserSession::create(setup, error);
    if (!session) return false;

    AlpacaServer::Options served;
    served.port = 0;
    served.discovery = false;
    served.limits = options.limits;
    served.timing = options.timing;
    server = std::make_unique<AlpacaServer>(*session, served);
    if (!server->start(error)) return false;

    HttpTestClient client(server->port());
    if (client.request("PUT", "/api/v1/focuser/0/connect", "", "").status != 200) {
        error = "PUT connect was not answered";
        return false;
    }
    const auto end = std::chrono::steady_clock::now() + kConnectTime;
    while (std::chrono::steady_clock::now() < end) {
        const auto r = client.request("GET", "/api/v1/focuser/0/connected");
        const auto answer = nlohmann::json::parse(r.body, nullptr, false);
        if (answer.is_object() && answer.value("Value", false)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    error = "the focuser did not connect";
    return false;
}

void ServedFocuser::stop() {
    server.reset();
    session.reset();
    if (line) line->stop();
    line.reset();
    folder.reset();
}

unsigned short ServedFocuser::port() const { return server ? server->port() : 0; }
