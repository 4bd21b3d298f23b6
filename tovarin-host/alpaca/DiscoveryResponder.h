#pragma once

#include <memory>
#include <string>

// Alpaca discovery: answers each datagram that holds the 16 bytes
// `alpacadiscovery1` (some clients pad it) with `{"AlpacaPort": PORT}`, to
// the sender, and ignores anything else. It listens as ASCOM's own responder
// does: on every address, sharing the port (address reuse) with any other
// Alpaca server on this machine, so that a broadcast search (also to
// 127.255.255.255) finds them all; it decides by the sender's address whom
// to answer. IPv6 questions come to the group ff12::a1:9aca. It runs on a
// thread of its own and knows nothing of the HTTP server but the port it
// announces and where that port can be reached.
class DiscoveryResponder {
public:
    static constexpr unsigned short kAlpacaDiscoveryPort = 32227;
    static constexpr char kIpv6Group[] = "ff12::a1:9aca";

    struct Options {
        // The HTTP port announced.
        unsigned short alpacaPort = 11111;
        // The UDP port listened on; 0 takes any free port (tests), port() says which.
        unsigned short port = kAlpacaDiscoveryPort;
        // The families the HTTP server is reached by: questions in another
        // would be pointed at a port where nothing listens.
        bool ipv4 = true;
        bool ipv6 = true;
        // The HTTP server is on loopback: only this machine's own questions,
        // which come from a loopback address, are answered.
        bool loopbackOnly = false;
    };

    explicit DiscoveryResponder(Options options);
    // Stops first when still running.
    ~DiscoveryResponder();
    DiscoveryResponder(const DiscoveryResponder&) = delete;
    DiscoveryResponder& operator=(const DiscoveryResponder&) = delete;

    // Binds and starts answering. False, with `error` saying which port could
    // not be had and why, when no socket could be bound for the families
    // asked (IPv4 first, when asked); the caller goes on without discovery
    // (clients can still be given the address). IPv6 beside IPv4 is taken
    // where it can be; ipv6Problem() says why not otherwise.
    bool start(std::string& error);
    // The UDP port listened on; 0 before start.
    unsigned short port() const;
    // Why IPv6 discovery is off ("" when it is on, or was not asked for).
    std::string ipv6Problem() const;
    // Closes the sockets and joins the thread; safe more than once.
    void stop();

private:
    class Impl;
    std::unique_ptr<Impl> impl;
};
