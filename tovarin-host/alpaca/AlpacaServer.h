#pragma once

#include <atomic>
#include <cstddef>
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

// The whole Alpaca server over one or more focuser sessions, as `tovarin-host
// serve` runs it: an owner for each focuser's driver, the protocol, HTTP and
// discovery, put together and started in that order, and stopped the other
// way round (no request reaches an owner once it stops; a move under way is
// halted and the link closed last). The focusers share nothing but the HTTP
// server, discovery and the settings file. `serve`, the tests and the
// benchmarks all use it.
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
        // target, the halt as the server stops (each naming its focuser), the
        // first request for a name that is not this machine's. On an owner's
        // thread, a network thread or the one that stops the server: it must
        // not wait long.
        std::function<void(const std::string&)> events;
        // True once the program is told to stop: from then on a move ending
        // (the serial port giving up) is the stop's, and stop() says so.
        std::function<bool()> stopRequested;
        // The machine's serial ports, for the setup page.
        std::function<std::vector<SerialPortList::Port>()> listPorts = [] {
            return SerialPortList::list();
        };
    };

    // Focusers 0, 1, ... in the order of `sessions`, each session an
    // instance of the plug-in of its own with its device's settings.
    AlpacaServer(std::vector<FocuserSession*> sessions, Options options);
    // One focuser.
    AlpacaServer(FocuserSession& session, Options options);
    // Stops first when still running.
    ~AlpacaServer();
    AlpacaServer(const AlpacaServer&) = delete;
    AlpacaServer& operator=(const AlpacaServer&) = delete;

    // Keeps each focuser's UniqueID, listens and starts answering. False,
    // with `error` set and nothing left running, when a UniqueID cannot be
    // kept or the address cannot be had. Discovery that cannot be had is no failure:
    // discoveryProblem() says why it is off.
    bool start(std::string& error);
    // Stops discovery and HTTP, then the owners, which halt a move under way
    // and close the link. Safe from any thread but the network threads,
    // and more than once.
    void stop();

    unsigned short port() const;
    const AlpacaApi::Identity& identity() const { return id; }
    // The focusers as clients see them listed, by number (known once started).
    const std::vector<AlpacaApi::Device>& devices() const { return listed; }
    std::size_t deviceCount() const { return served.size(); }
    // "" while discovery answers (or when it was not asked for).
    const std::string& discoveryProblem() const { return discoveryError; }
    bool discoverable() const;
    // What made no sense among the focusers' stored options (each left at
    // its default) and their focus points: a line for a person each, naming
    // the focuser when there are several. After start().
    const std::vector<std::string>& settingsProblems() const { return problems; }
    FocuserSnapshot snapshot(std::size_t device = 0) const;

    // The line for a person on what the owner did (`done`, taken from its
    // queue or an idle read) from state `before` to `after`; "" when it is
    // no event.
    static std::string eventOf(const FocuserWork& done, const FocuserSnapshot& before,
                               const FocuserSnapshot& after);

    // `line` as focuser `device` tells it.
    static std::string deviceLine(std::size_t device, const std::string& line);
    // What focuser `number` of `count` is called: the plug-in's `name` on a
    // server of one; with its number after it on a server of several, so a
    // client's list of devices tells them apart.
    static std::string deviceName(const std::string& name, std::size_t number, std::size_t count);

    // The line for a person on requests refused for `name`, not this
    // machine's: which option lets it in.
    static std::string refusedNameLine(const std::string& name);

    // What discovery answers for an HTTP server on `address`: the families
    // it is reached by, and only this machine when it is loopback.
    static DiscoveryResponder::Options discoveryFor(const std::string& address,
                                                    unsigned short httpPort,
                                                    unsigned short udpPort);

private:
    // One focuser: its session and the owner of its driver.
    struct Served {
        FocuserSession* session = nullptr;
        std::unique_ptr<FocuserOwner> owner;
        // A move was under way when the stop came.
        std::atomic<bool> moveCutShort{false};
    };

    void observe(std::size_t device);

    const std::vector<FocuserSession*> sessions;
    const Options options;
    AlpacaApi::Identity id;
    std::vector<AlpacaApi::Device> listed;
    std::string discoveryError;
    std::vector<std::string> problems;
    std::atomic<bool> stopping{false};
    std::vector<std::unique_ptr<Served>> served;
    std::unique_ptr<AlpacaService> service;
    std::unique_ptr<HttpServer> http;
    std::unique_ptr<DiscoveryResponder> discovery;
};
