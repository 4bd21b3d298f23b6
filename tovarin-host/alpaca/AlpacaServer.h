#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "alpaca/AlpacaApi.h"
#include "alpaca/DiscoveryResponder.h"
#include "alpaca/FocuserOwner.h"
#include "alpaca/HttpServer.h"
#include "services/SerialPortList.h"

class AlpacaService;
class FocuserSession;

// The whole Alpaca server over one focuser session, as `tovarin-host serve`
// runs it: the owner of the driver, the protocol, HTTP and discovery, put
// together and started in that order, and stopped the other way round (no
// request reaches the owner once it stops; a move under way is halted and
// the link closed last). `serve`, the tests and the benchmarks all use it.
class AlpacaServer {
public:
    struct Options {
        // An IPv4 or IPv6 address in text; 0.0.0.0 or :: for every network.
        std::string address = "127.0.0.1";
        // 0 takes any free port; port() says which.
        unsigned short port = 11111;
        HttpServer::Limits limits;
        FocuserOwner::Timing timing;
        bool discovery = true;
        // The UDP port discovery listens on (another one only for tests
        // and unusual networks: clients ask on the standard one).
        unsigned short discoveryPort = DiscoveryResponder::kAlpacaDiscoveryPort;
        // Names besides this machine's own that requests may address it by
        // (a name in DNS, say); a browser's request by any other is refused.
        std::vector<std::string> allowedHosts;
        // Told, in a line for a person, of each event: a client's connect or
        // disconnect, the focuser going away, a move that did not end at its
        // target, the halt as the server stops, the first request for a name
        // that is not this machine's. On the owner's thread, a network thread
        // or the one that stops the server: it must not wait long.
        std::function<void(const std::string&)> events;
        // True once the program is told to stop: from then on a move ending
        // (the serial port giving up) is the stop's, and stop() says so.
        std::function<bool()> stopRequested;
        // The machine's serial ports, for the setup page.
        std::function<std::vector<SerialPortList::Port>()> listPorts = [] {
            return SerialPortList::list();
        };
    };

    AlpacaServer(FocuserSession& session, Options options);
    // Stops first when still running.
    ~AlpacaServer();
    AlpacaServer(const AlpacaServer&) = delete;
    AlpacaServer& operator=(const AlpacaServer&) = delete;

    // Keeps the UniqueID, listens and starts answering. False, with `error`
    // set and nothing left running, when the UniqueID cannot be kept or the
    // address cannot be had. Discovery that cannot be had is no failure:
    // discoveryProblem() says why it is off.
    bool start(std::string& error);
    // Stops discovery and HTTP, then the owner, which halts a move under way
    // and closes the link. Safe from any thread but the network threads,
    // and more than once.
    void stop();

    unsigned short port() const;
    const AlpacaApi::Identity& identity() const { return id; }
    // "" while discovery answers (or when it was not asked for).
    const std::string& discoveryProblem() const { return discoveryError; }
    bool discoverable() const;
    // What made no sense among the focuser's stored options, each left at
    // its default: a line for a person each. After start().
    const std::vector<std::string>& settingsProblems() const { return problems; }
    FocuserSnapshot snapshot() const;

    // The line for a person on what the owner did (`done`, taken from its
    // queue or an idle read) from state `before` to `after`; "" when it is
    // no event.
    static std::string eventOf(const FocuserWork& done, const FocuserSnapshot& before,
                               const FocuserSnapshot& after);

    // The line for a person on requests refused for `name`, not this
    // machine's: which option lets it in.
    static std::string refusedNameLine(const std::string& name);

    // What discovery answers for an HTTP server on `address`: the families
    // it is reached by, and only this machine when it is loopback.
    static DiscoveryResponder::Options discoveryFor(const std::string& address,
                                                    unsigned short httpPort,
                                                    unsigned short udpPort);

private:
    FocuserSession& session;
    const Options options;
    AlpacaApi::Identity id;
    std::string discoveryError;
    std::vector<std::string> problems;
    std::atomic<bool> stopping{false};
    // A move was under way when the stop came.
    std::atomic<bool> moveCutShort{false};
    std::unique_ptr<FocuserOwner> owner;
    std::unique_ptr<AlpacaService> service;
    std::unique_ptr<HttpServer> http;
    std::unique_ptr<DiscoveryResponder> discovery;
};
