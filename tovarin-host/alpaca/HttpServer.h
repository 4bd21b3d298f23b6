#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

#include "alpaca/HttpMessage.h"

// The Alpaca server's HTTP/1.1 transport: listens on one address and port,
// reads each request within the limits below, hands it to the handler and
// writes the handler's response, keeping the connection open when the client
// asks for that. The handler's own rules (paths, methods, parameters) are not
// the server's business; the server answers on its own only what never
// reaches the handler: a request it cannot parse (400), a header too large
// (431), a body too large (413), and a connection when every place is busy
// with a request (503, closed). Idle and trickling connections never lock a
// client out, and never cut off one that is being served: a newcomer takes
// the place of a connection that has yet to finish a request, else of the
// one answered longest ago.
//
// Threads: a small pool of network threads runs every connection, each
// connection on a strand of its own, so the handler is called concurrently
// from up to `threads` threads (never twice at once for one connection).
// Handlers answer from kept state and return at once, but one that has to wait
// briefly (a halt that takes the host's I/O lock, the setup page listing the
// serial ports) then holds one thread, not every client; one that has to
// wait longer (for the focuser to connect) answers later through the
// responder it is given and holds no thread meanwhile.
class HttpServer {
public:
    struct Limits {
        // Request line and header fields together.
        std::size_t headerBytes = 8 * 1024;
        std::size_t bodyBytes = 64 * 1024;
        // Open connections in all. Beyond them a newcomer takes the place of
        // one that has not finished a request yet (the one opened longest
        // ago), else of the one answered longest ago; a connection whose
        // request is under way keeps its place.
        std::size_t connections = 64;
        // Open connections from one address. Beyond them a newcomer from it
        // takes the place of one of its own, chosen the same way, so that no
        // one address can crowd out the others.
        std::size_t connectionsPerPeer = 16;
        // From a connection's opening to its first request's header, however
        // its bytes trickle in.
        std::chrono::milliseconds firstHeaderTime{std::chrono::seconds(5)};
        // From an answer to the next request's header: a kept-alive
        // connection left idle is closed after this long.
        std::chrono::milliseconds idleTime{std::chrono::seconds(10)};
        // From a request's header to the whole of its body, and again for
        // writing the answer.
        std::chrono::milliseconds requestTime{std::chrono::seconds(10)};
    };
    struct Options {
        // An IPv4 or IPv6 address in text ("127.0.0.1", "0.0.0.0", "::1", "::").
        std::string address = "127.0.0.1";
        // 0 takes any free port; port() says which.
        unsigned short port = 11111;
        Limits limits;
        unsigned threads = 4;
    };

    HttpServer(Options options, HttpDeferringHandler handler);
    // A handler that answers every request at once.
    HttpServer(Options options, HttpHandler handler);
    // Stops first when still running.
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    // Binds, listens and starts the network threads. False, with `error`
    // naming the address and the system's reason, when it cannot listen.
    bool start(std::string& error);
    // The port listened on (the one chosen when 0 was asked); 0 before start.
    unsigned short port() const;
    // Closes the listener and every connection and joins the network threads;
    // a handler call under way finishes first. Safe from any thread but the
    // network threads themselves (say, the one that waits for SIGTERM), and
    // more than once.
    void stop();

private:
    class Impl;
    std::unique_ptr<Impl> impl;
};
