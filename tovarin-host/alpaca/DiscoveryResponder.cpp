/*
 * Answers UDP discovery questions with a fixed JSON text, using one socket per address family and
 * one background thread. Impl opens the sockets and starts the thread; each Listener then keeps
 * itself going, every completed receive starting the next. The listeners share the answer text and
 * the io_context, both owned by Impl, and must be gone before either is. start() and stop() take
 * the same mutex, so they never overlap.
 */
#include "alpaca/DiscoveryResponder.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <boost/asio.hpp>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

namespace net = boost::asio;
using udp = net::ip::udp;

namespace {

constexpr char kQuestion[] = "alpacadiscovery1";
// Without the terminating zero: 17 - 1 = 16.
constexpr std::size_t kQuestionBytes = sizeof kQuestion - 1;

// One socket's loop: receive a datagram, answer it when it asks and its sender may be answered.
class Listener {
public:
    // `answer` is kept by reference, so the string must outlive the listener.
    Listener(udp::socket socket, const std::string& answer, bool loopbackOnly)
        : socket(std::move(socket)), answer(answer), loopbackOnly(loopbackOnly) {}

    // The handler holds `this`, so a listener must stay where it is once this is called. Only one
    // receive is pending at a time, so `datagram` and `sender` belong to the question being
    // answered.
    void receive() {
        socket.async_receive_from(net::buffer(datagram), sender,
                                  [this](const boost::system::error_code& ec, std::size_t n) {
                                      if (ec == net::error::operation_aborted) return;
                                      // Other errors (an ICMP "unreachable" from an earlier
                                      // answer, say) belong to no one: keep listening.
                                      if (!ec && asks(n) && mayAnswer()) reply();
                                      receive();
                                  });
    }

private:
    bool asks(std::size_t n) const {
        // Searches only the n bytes just received; what an earlier, longer datagram left in the
        // buffer does not count.
        const char* begin = datagram.data();
        return std::search(begin, begin + n, kQuestion, kQuestion + kQuestionBytes) != begin + n;
    }

    bool mayAnswer() const {
        if (!loopbackOnly) return true;
        const net::ip::address from = sender.address();
        if (from.is_v6() && from.to_v6().is_v4_mapped()) {
            return net::ip::make_address_v4(net::ip::v4_mapped, from.to_v6()).is_loopback();
        }
        return from.is_loopback();
    }

    void reply() {
        // A client that is gone gets nothing; the next question is answered all the same.
        boost::system::error_code ignored;
        socket.send_to(net::buffer(answer), sender, 0, ignored);
    }

    udp::socket socket;
    const std::string& answer;
    const bool loopbackOnly;
    // A whole datagram of any padding a client adds.
    std::array<char, 1500> datagram{};
    udp::endpoint sender;
};

}  // namespace

class DiscoveryResponder::Impl {
public:
    // `this->options` is needed because the parameter of the same name has already been moved
    // from. The member `options` is declared before `answer` and so is ready by then.
    explicit Impl(Options options)
        : options(std::move(options)),
          answer("{\"AlpacaPort\": " + std::to_string(this->options.alpacaPort) + "}") {}

    bool start(std::string& error) {
        std::lock_guard<std::mutex> lock(running);
        // An engaged `ioc` is the mark of a running responder; each failure below resets it so
        // that start() can be tried again.
        if (ioc) {
            error = "discovery is already running";
            return false;
        }
        ioc.emplace(1);
        problem.clear();
        if (options.ipv4 && !startIpv4(error)) {
            ioc.reset();
            return false;
        }
        std::string v6error;
        // Failing IPv6 is fatal only when IPv4 was not asked for. Its message goes to a string of
        // its own, so `error` stays untouched when start() succeeds.
        if (options.ipv6 && !startIpv6(v6error) && !options.ipv4) {
            error = v6error;
            ioc.reset();
            return false;
        }
        // Started last: run() returns at once when no receive is pending.
        thread = std::thread([this] { ioc->run(); });
        return true;
    }

    void stop() {
        std::lock_guard<std::mutex> lock(running);
        if (!ioc) return;
        // The order matters: the thread must have ended before the listeners its handlers use are
        // destroyed, and the sockets must go before their io_context.
        ioc->stop();
        if (thread.joinable()) thread.join();
        ipv4.reset();
        ipv6.reset();
        ioc.reset();
        boundPort = 0;
    }

    unsigned short port() const { return boundPort; }

    // Takes the lock because start() rewrites the string; the port is atomic and needs none.
    std::string ipv6Problem() const {
        std::lock_guard<std::mutex> lock(running);
        return problem;
    }

private:
    // Runs with start() holding the mutex, so it must not lock it again. Each step is skipped once
    // `ec` is set, which keeps the first failure for the message.
    bool startIpv4(std::string& error) {
        boost::system::error_code ec;
        udp::socket v4(*ioc);
        v4.open(udp::v4(), ec);
        // Every Alpaca server on this machine listens on the same port.
        if (!ec) v4.set_option(net::socket_base::reuse_address(true), ec);
        if (!ec) v4.bind(udp::endpoint(net::ip::address_v4::any(), options.port), ec);
        if (!ec) boundPort = v4.local_endpoint(ec).port();
        if (ec) {
            error =
                "discovery is off: cannot listen on UDP 0.0.0.0:" + std::to_string(options.port) +
                ": " + ec.message();
            return false;
        }
        // Built in place, then started, because the pending receive points to this very object.
        ipv4.emplace(std::move(v4), answer, options.loopbackOnly);
        ipv4->receive();
        return true;
    }

    // False, with `error` set, when no IPv6 socket could be had; `problem`
    // says what IPv6 discovery lacks.
    bool startIpv6(std::string& error) {
        boost::system::error_code ec;
        udp::socket v6(*ioc);
        // Takes the port IPv4 got, so that a requested port 0 ends as one number for both
        // families: if IPv4 was given 50123, IPv6 binds 50123 too.
        const unsigned short port = boundPort != 0 ? boundPort.load() : options.port;
        v6.open(udp::v6(), ec);
        // Keeps this socket to IPv6; a dual-stack one would also claim the IPv4 side of the port,
        // which has its own socket.
        if (!ec) v6.set_option(net::ip::v6_only(true), ec);
        if (!ec) v6.set_option(net::socket_base::reuse_address(true), ec);
        if (!ec) v6.bind(udp::endpoint(net::ip::address_v6::any(), port), ec);
        if (!ec && boundPort == 0) boundPort = v6.local_endpoint(ec).port();
        if (ec) {
            problem = "IPv6 discovery is off: " + ec.message();
            error = "discovery is off: cannot listen on UDP [::]:" + std::to_string(port) + ": " +
                    ec.message();
            return false;
        }
        v6.set_option(net::ip::multicast::join_group(net::ip::make_address_v6(kIpv6Group)), ec);
        if (ec) {
            // Still answered when asked directly.
            problem = "IPv6 discovery answers only direct questions: cannot join " +
                      std::string(kIpv6Group) + ": " + ec.message();
        }
        ipv6.emplace(std::move(v6), answer, options.loopbackOnly);
        ipv6->receive();
        return true;
    }

    Options options;
    const std::string answer;
    mutable std::mutex running;
    std::optional<net::io_context> ioc;
    std::optional<Listener> ipv4;
    std::optional<Listener> ipv6;
    std::thread thread;
    std::string problem;
    std::atomic<unsigned short> boundPort{0};
};

DiscoveryResponder::DiscoveryResponder(Options options)
    : impl(std::make_unique<Impl>(std::move(options))) {}

// The thread must be joined here, as destroying a joinable std::thread ends the program.
DiscoveryResponder::~DiscoveryResponder() { stop(); }

bool DiscoveryResponder::start(std::string& error) { return impl->start(error); }

unsigned short DiscoveryResponder::port() const { return impl->port(); }

std::string DiscoveryResponder::ipv6Problem() const { return impl->ipv6Problem(); }

void DiscoveryResponder::stop() { impl->stop(); }
