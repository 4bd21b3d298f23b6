#pragma once

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <memory>
#include <string>

#include "alpaca/AlpacaServer.h"
#include "served/HttpTestClient.h"
#include "session/FocuserSession.h"
#include "simulator/PtyFocuser.h"
#include "simulator/WireGrammar.h"

// The whole Alpaca server over the built plug-in, its real serial port and
// the simulated focuser on a pseudo-terminal, reached through HTTP on
// loopback with the tests' own client.
class AlpacaServerTest : public ::testing::Test {
protected:
    using Json = nlohmann::json;
    using Clock = std::chrono::steady_clock;

    void SetUp() override;
    void TearDown() override;

    static SimulatedFocuser::Options quick();
    // Starts the focuser and the server. With `storedPort` the settings file
    // names that port and nothing overrides it; otherwise the run uses the
    // focuser's link.
    void start(SimulatedFocuser::Options options = quick(), const std::string& storedPort = "");
    // The same with the line's own options (its speed, say); its link path is the test's.
    void start(PtyFocuser::Options line, const std::string& storedPort = "");
    // The server's options for these tests: a free port of 127.0.0.1, no
    // discovery, idle reads often enough that a hang-up is seen soon, and
    // the focuser's link as the machine's one serial port.
    AlpacaServer::Options serverOptions() const;

    Json get(const std::string& member);
    Json put(const std::string& member, const std::string& body = "");
    // Polls a boolean member as a client does until it reads `want`.
    bool waitFor(const std::string& member, bool want, std::chrono::seconds limit);
    void connect();
    // Posts the setup page's form to store `port`, with the page's own
    // token; the answer's status.
    int storeOnTheSetupPage(const std::string& port);
    // How many commands of that kind the focuser has received.
    int received(WireGrammar::Command command) const;
    std::string linkPath() const { return folder + "/focuser"; }

    std::string folder;
    // Lines of the focuser's section of the settings file ("Backlash = 80\n"), set before start().
    std::string storedOptions;
    // How long a client must leave the focuser standing for a focus point (0: the server's own).
    int focusPointMs = 0;
    std::unique_ptr<PtyFocuser> focuser;
    std::unique_ptr<FocuserSession> session;
    std::unique_ptr<AlpacaServer> server;
    std::unique_ptr<HttpTestClient> client;
};
