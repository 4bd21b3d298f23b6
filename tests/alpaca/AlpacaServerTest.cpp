/*
 * Brings up a whole server for one test, from the bottom: the simulated focuser on its
 * pseudo-terminal, a session that opens the plug-in over it, the server over the session, and an
 * HTTP client. A test calls start() before anything that talks to the server, since get(), put()
 * and the helpers built on them share that one client. SetUp() makes the folder in which the
 * focuser's link and the settings file live.
 */
#include "AlpacaServerTest.h"

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <thread>

#include "TovarinDriver.h"
#include "alpaca/FormFields.h"
#include "services/SerialPortList.h"

void AlpacaServerTest::SetUp() {
    char tmpl[] = "/tmp/tovarin-alpaca-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    folder = tmpl;
}

void AlpacaServerTest::TearDown() {
    // The reverse of the order in start(): the server was given a reference to the session, so it
    // has to go first. After a test that never called start() these pointers are null, which
    // reset() accepts and the check on the focuser covers.
    client.reset();
    server.reset();
    session.reset();
    if (focuser) focuser->stop();
    // rmdir removes only an empty folder, so the files go first; one that was never written just
    // fails to be removed, unnoticed.
    std::remove((folder + "/settings.ini").c_str());
    std::remove((folder + "/settings.focus-points.csv").c_str());
    ::rmdir(folder.c_str());
}

SimulatedFocuser::Options AlpacaServerTest::quick() {
    SimulatedFocuser::Options o;
    o.position = 30000;
    o.stepsPerSecond = 60000;
    o.reportIntervalMs = 20;
    return o;
}

void AlpacaServerTest::start(SimulatedFocuser::Options options, const std::string& storedPort) {
    PtyFocuser::Options line;
    line.focuser = options;
    start(line, storedPort);
}

void AlpacaServerTest::start(PtyFocuser::Options p, const std::string& storedPort) {
    p.linkPath = linkPath();
    focuser = std::make_unique<PtyFocuser>(p);
    std::string error;
    ASSERT_TRUE(focuser->start(error)) << error;

    FocuserSession::Setup setup;
    setup.pluginPath = TOVARIN_PLUGIN_PATH;
    setup.settingsPath = folder + "/settings.ini";
    // Options stored without a port still write a settings file, but the override stays and the
    // file names no port.
    if (storedPort.empty()) setup.portOverride = p.linkPath;
    if (!storedPort.empty() || !storedOptions.empty()) {
        // The stream closes at the end of this block, so the file is complete before the session
        // is created.
        std::ofstream file(setup.settingsPath);
        file << "[" << TovarinDriver::SettingsSection << "]\n" << storedOptions;
        if (!storedPort.empty()) file << TovarinDriver::PortNameKey << " = " << storedPort << "\n";
    }
    session = FocuserSession::create(setup, error);
    ASSERT_TRUE(session) << error;

    server = std::make_unique<AlpacaServer>(*session, serverOptions());
    ASSERT_TRUE(server->start(error)) << error;
    client = std::make_unique<HttpTestClient>(server->port());
    ASSERT_TRUE(client->connected());
}

AlpacaServer::Options AlpacaServerTest::serverOptions() const {
    AlpacaServer::Options o;
    o.port = 0;
    o.discovery = false;
    o.timing.idleReadMs = 100;
    if (focusPointMs > 0) o.timing.focusPointMs = focusPointMs;
    const std::string link = linkPath();
    // The link is captured by value because the server calls this after the function has returned.
    o.listPorts = [link] {
        return std::vector<SerialPortList::Port>{SerialPortList::entryFor(link)};
    };
    return o;
}

AlpacaServerTest::Json AlpacaServerTest::get(const std::string& member) {
    auto r = client->request("GET", "/api/v1/focuser/0/" + member + "?ClientTransactionID=3");
    EXPECT_EQ(r.status, 200) << member << ": " << r.body;
    return r.status == 200 ? Json::parse(r.body) : Json{{"ErrorNumber", -1}};
}

AlpacaServerTest::Json AlpacaServerTest::put(const std::string& member, const std::string& body) {
    auto r = client->request("PUT", "/api/v1/focuser/0/" + member, body,
                             "Content-Type: application/x-www-form-urlencoded\r\n");
    EXPECT_EQ(r.status, 200) << member << " " << body << ": " << r.body;
    return r.status == 200 ? Json::parse(r.body) : Json{{"ErrorNumber", -1}};
}

bool AlpacaServerTest::waitFor(const std::string& member, bool want, std::chrono::seconds limit) {
    const auto end = Clock::now() + limit;
    while (Clock::now() < end) {
        const Json j = get(member);
        // Value is looked up only after an ErrorNumber of 0; an error answer counts as not yet and
        // is polled again.
        if (j.value("ErrorNumber", -1) == 0 && j.at("Value") == want) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

void AlpacaServerTest::connect() {
    ASSERT_EQ(put("connect").at("ErrorNumber"), 0);
    ASSERT_TRUE(waitFor("connected", true, std::chrono::seconds(10))) << get("connected").dump();
}

int AlpacaServerTest::storeOnTheSetupPage(const std::string& port) {
    const auto page = client->request("GET", "/setup");
    const std::string marker = "name=\"token\" value=\"";
    const std::size_t at = page.body.find(marker);
    if (at == std::string::npos) return -1;
    const std::size_t from = at + marker.size();
    // The token runs from the end of the marker to the next quote.
    const std::string token = page.body.substr(from, page.body.find('"', from) - from);
    return client
        ->request("POST", "/setup", "token=" + token + "&action=store&port=" + formEncoded(port),
                  "Content-Type: application/x-www-form-urlencoded\r\n")
        .status;
}

int AlpacaServerTest::received(WireGrammar::Command command) const {
    int count = 0;
    for (const auto& c : focuser->commands()) {
        int steps = 0;
        // A match adds 1 and anything else 0; the step count is demanded by the call and ignored.
        count += WireGrammar::recognise(c, steps) == command;
    }
    return count;
}
