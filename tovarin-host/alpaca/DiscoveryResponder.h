#pragma once

#include <memory>
#include <string>

// Alpaca discovery: answers each datagram of exactly the 16 bytes
// `alpacadiscovery1` with `{"AlpacaPort": PORT}`, to the sender, and ignores
// anything else. It listens for IPv4 broadcasts and, where the machine has
// IPv6, on the IPv6 discovery group ff12::a1:9aca too. It runs on a thread of
// its own and knows nothing of the HTTP server but the port it announces.
class DiscoveryResponder {
public:
    static constexpr unsigned short kAlpacaDiscoveryPort = 32227;
    static constexpr char kIpv6Group[] = "ff12::a1:9aca";

    struct Options {
        // The HTTP port announced.
        unsigned short alpacaPort = 11111;
        // The UDP port listened on; 0 takes any free port (tests), port() says which.
        unsigned short port = kAlpacaDiscoveryPort;
        // The IPv4 address listened on: every interface, or one (say "127.0.0.1").
        std::string ipv4Address = "0.0.0.0";
        // Also listen on IPv6 (every interface, joined to the discovery group).
        bool ipv6 = true;
    };

    explicit DiscoveryResponder(Options options);
    // Stops first when still running.
    ~DiscoveryResponder();
    DiscoveryResponder(const DiscoveryResponder&) = delete;
    DiscoveryResponder& operator=(const DiscoveryResponder&) = delete;

    // Binds and starts answering. False, with `error` saying which port could
    // not be had and why, when the IPv4 socket cannot be bound; the caller
    // goes on without discovery (clients can still be given the address).
    // IPv6 is taken where it can be; ipv6Problem() says why not otherwise.
    bool start(std::string& error);
    // The IPv4 UDP port listened on; 0 before start.
    unsigned short port() const;
    // Why IPv6 discovery is off ("" when it is on, or was not asked for).
    std::string ipv6Problem() const;
    // Closes the sockets and joins the thread; safe more than once.
    void stop();

private:
    class Impl;
    std::unique_ptr<Impl> impl;
};
