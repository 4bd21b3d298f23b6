/*
 * Builds the served stack from the bottom up: a temporary folder, then for each focuser a
 * simulated line and a session on it, then one server over all the sessions, and last the connects
 * over HTTP. stop() takes it down from the top, because the server works with plain pointers to
 * the sessions. When start() fails part way, what it has built stays until stop() or the
 * destructor.
 */
#include "served/ServedFocuser.h"

#include <chrono>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <thread>

#include "fakes/TemporaryFolder.h"
#include "served/HttpTestClient.h"
#include "session/FocuserSession.h"

namespace {

// How long the focuser may take to answer the connect, on any line speed the callers use.
constexpr auto kConnectTime = std::chrono::seconds(20);

}  // namespace

ServedFocuser::ServedFocuser(Options options) : options(std::move(options)) {}

ServedFocuser::~ServedFocuser() { stop(); }

std::string ServedFocuser::linkPath(std::size_t number) const {
    // Focuser 0 gets "focuser", focuser 1 "focuser-1". The folder exists only between start() and
    // stop(), so this must be called between them.
    return *folder / (number == 0 ? std::string("focuser") : "focuser-" + std::to_string(number));
}

bool ServedFocuser::start(std::string& error) {
    folder = std::make_unique<TemporaryFolder>("served");
    if (folder->path().empty()) {
        error = "no temporary folder";
        return false;
    }
    // The stream is a temporary that closes at the end of the statement, so the text is in the
    // file before a session is created.
    if (!options.settings.empty()) std::ofstream(*folder / "settings.ini") << options.settings;
    std::vector<FocuserSession*> served;
    for (std::size_t n = 0; n < options.focusers; ++n) {
        PtyFocuser::Options lineOptions = options.line;
        lineOptions.linkPath = linkPath(n);
        lines.push_back(std::make_unique<PtyFocuser>(lineOptions));
        if (!lines.back()->start(error)) return false;

        FocuserSession::Setup setup;
        setup.pluginPath = options.pluginPath;
        setup.settingsPath = *folder / "settings.ini";
        // The first session has only the path; later ones are handed the settings file that it
        // holds.
        if (!sessions.empty()) setup.settingsFile = sessions.front()->settingsFile();
        setup.device = static_cast<unsigned>(n);
        setup.portOverride = lineOptions.linkPath;
        sessions.push_back(FocuserSession::create(setup, error));
        if (!sessions.back()) return false;
        served.push_back(sessions.back().get());
    }

    AlpacaServer::Options o;
    // Port 0 lets the system choose a free port, which is asked for below once the server has
    // started.
    o.port = 0;
    o.discovery = false;
    o.limits = options.limits;
    o.timing = options.timing;
    alpaca = std::make_unique<AlpacaServer>(served, o);
    if (!alpaca->start(error)) return false;

    HttpTestClient client(alpaca->port());
    for (std::size_t n = 0; n < options.focusers; ++n) {
        const std::string api = "/api/v1/focuser/" + std::to_string(n) + "/";
        // A 200 does not yet mean connected. All the connects are sent before the first wait, so
        // the focusers can connect side by side within one shared kConnectTime.
        if (client.request("PUT", api + "connect", "", "").status != 200) {
            error = "PUT connect was not answered";
            return false;
        }
    }
    const auto end = std::chrono::steady_clock::now() + kConnectTime;
    for (std::size_t n = 0; n < options.focusers; ++n) {
        const std::string api = "/api/v1/focuser/" + std::to_string(n) + "/";
        for (;;) {
            const auto r = client.request("GET", api + "connected");
            const auto answer = nlohmann::json::parse(r.body, nullptr, false);
            // An answer that is missing or no JSON object counts as not connected yet and is asked
            // for again until the deadline.
            if (answer.is_object() && answer.value("Value", false)) break;
            if (std::chrono::steady_clock::now() > end) {
                error = "focuser " + std::to_string(n) + " did not connect";
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    return true;
}

void ServedFocuser::stop() {
    // The order matters: the server uses the sessions, the sessions have the lines' ports open,
    // and the folder holds the links and the settings file. A second call finds nothing left to
    // stop.
    alpaca.reset();
    sessions.clear();
    for (auto& line : lines) line->stop();
    lines.clear();
    folder.reset();
}

std::string ServedFocuser::settingsText() const {
    std::ifstream in(*folder / "settings.ini");
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

unsigned short ServedFocuser::port() const { return alpaca ? alpaca->port() : 0; }
