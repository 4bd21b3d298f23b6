/*
 * Asks a DiscoveryResponder questions over real UDP sockets on the loopback address and checks
 * what comes back. Except in the test of a taken port, the responder binds port 0, so the system
 * picks one and the test reads it back with port() before a DiscoveryClient sends to it. UDP gives
 * no sign that a datagram was ignored, so silence is shown by sending a proper question last and
 * finding its answer first in the queue.
 */
#include "alpaca/DiscoveryResponder.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

namespace {

// A UDP socket of the test's own that asks and reads answers.
class DiscoveryClient {
public:
    explicit DiscoveryClient(int family = AF_INET)
        : family(family), fd(::socket(family, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {}
    ~DiscoveryClient() {
        if (fd >= 0) ::close(fd);
    }

    // True when the whole datagram was handed to the socket, which says nothing of its arrival. An
    // empty datagram counts as sent: sendto then returns 0, which equals its size. The address
    // must be a literal of the client's own family, since inet_pton looks up no names.
    bool ask(const std::string& datagram, unsigned short port, const char* address) {
        // Room for an address of either family; `length` tells sendto how much of it is in use.
        sockaddr_storage to{};
        socklen_t length;
        if (family == AF_INET6) {
            auto* v6 = reinterpret_cast<sockaddr_in6*>(&to);
            v6->sin6_family = AF_INET6;
            v6->sin6_port = htons(port);
            inet_pton(AF_INET6, address, &v6->sin6_addr);
            length = sizeof *v6;
        } else {
            auto* v4 = reinterpret_cast<sockaddr_in*>(&to);
            v4->sin_family = AF_INET;
            v4->sin_port = htons(port);
            inet_pton(AF_INET, address, &v4->sin_addr);
            length = sizeof *v4;
        }
        return ::sendto(fd, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&to),
                        length) == static_cast<ssize_t>(datagram.size());
    }

    // The next answer, "" when none comes within the wait (0: only one already here).
    std::string answer(int waitMs = 5000) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, waitMs) <= 0) return "";
        char buffer[512];
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
        // An empty datagram and a failed read also come out as "", so a caller cannot tell them
        // from silence.
        return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : "";
    }

private:
    int family;
    int fd;
};

DiscoveryResponder::Options onLoopback(unsigned short alpacaPort) {
    DiscoveryResponder::Options options;
    options.alpacaPort = alpacaPort;
    options.port = 0;
    options.ipv4Address = "127.0.0.1";
    // Off by default, so that the tests of IPv4 do not depend on what the machine has.
    options.ipv6 = false;
    return options;
}

TEST(DiscoveryResponderTest, AnswersTheQuestionWithTheHttpPort) {
    DiscoveryResponder responder(onLoopback(4567));
    std::string error;
    ASSERT_TRUE(responder.start(error)) << error;
    DiscoveryClient client;
    ASSERT_TRUE(client.ask("alpacadiscovery1", responder.port(), "127.0.0.1"));
    EXPECT_EQ(client.answer(), R"({"AlpacaPort": 4567})");
    // And again: one question is not the end of it.
    ASSERT_TRUE(client.ask("alpacadiscovery1", responder.port(), "127.0.0.1"));
    EXPECT_EQ(client.answer(), R"({"AlpacaPort": 4567})");
}

TEST(DiscoveryResponderTest, IgnoresEveryOtherDatagram) {
    DiscoveryResponder responder(onLoopback(11111));
    std::string error;
    ASSERT_TRUE(responder.start(error)) << error;
    DiscoveryClient client;
    // Near misses: cut short, wrong digit, wrong case, a byte too many at either end, and long
    // runs. The explicit length 17 keeps the NUL after the 16 characters of the question; without
    // it the string would be the question itself.
    const std::string others[] = {
        "",
        "alpacadiscovery",
        "alpacadiscovery2",
        "ALPACADISCOVERY1",
        "alpacadiscovery1\n",
        "alpacadiscovery11",
        " alpacadiscovery1",
        std::string("alpacadiscovery1\0", 17),
        std::string(200, 'a'),
        "alpacadiscovery1" + std::string(100, '1'),
    };
    for (const auto& datagram : others) {
        ASSERT_TRUE(client.ask(datagram, responder.port(), "127.0.0.1"));
    }
    // The responder reads in order: an answer to any of the others would come first.
    ASSERT_TRUE(client.ask("alpacadiscovery1", responder.port(), "127.0.0.1"));
    EXPECT_EQ(client.answer(), R"({"AlpacaPort": 11111})");
    // One proper question was asked, so a second answer would belong to one of the others.
    EXPECT_EQ(client.answer(0), "");
}

TEST(DiscoveryResponderTest, SaysWhichPortItCouldNotHave) {
    // Held without address reuse, so nothing else can share it.
    const int holder = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // The zeroed address asked bind for port 0, so the port really held has to be read back.
    socklen_t length = sizeof address;
    ::getsockname(holder, reinterpret_cast<sockaddr*>(&address), &length);
    const unsigned short taken = ntohs(address.sin_port);

    auto options = onLoopback(11111);
    options.port = taken;
    DiscoveryResponder responder(options);
    std::string error;
    EXPECT_FALSE(responder.start(error));
    EXPECT_NE(error.find("discovery is off"), std::string::npos) << error;
    EXPECT_NE(error.find("UDP 127.0.0.1:" + std::to_string(taken)), std::string::npos) << error;
    // A failed start must leave no port behind, and the same object must be able to start later.
    EXPECT_EQ(responder.port(), 0);
    ::close(holder);
    // Once the port is free it can be had.
    EXPECT_TRUE(responder.start(error)) << error;
}

TEST(DiscoveryResponderTest, AnswersOverIpv6WhereTheMachineHasIt) {
    auto options = onLoopback(2222);
    options.ipv6 = true;
    DiscoveryResponder responder(options);
    std::string error;
    ASSERT_TRUE(responder.start(error)) << error;
    // start() is expected to succeed on IPv4 alone; trouble with IPv6 is told here instead, and
    // only a text that begins with these words skips the test.
    const std::string problem = responder.ipv6Problem();
    if (problem.find("IPv6 discovery is off") == 0) GTEST_SKIP() << problem;
    DiscoveryClient client(AF_INET6);
    ASSERT_TRUE(client.ask("alpacadiscovery1", responder.port(), "::1"));
    EXPECT_EQ(client.answer(), R"({"AlpacaPort": 2222})");
}

}  // namespace
