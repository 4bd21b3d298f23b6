/*
 * Sends real UDP questions to discovery responders and compares their answers, mostly over
 * loopback. Responders are started on port 0, and the port they got is read back afterwards for
 * the clients to ask. Where silence is expected, a later question that must be answered serves as
 * the marker, so the tests need not wait out a timeout. Cases that need IPv6 or an address beyond
 * loopback are skipped on machines without them.
 */
#include "alpaca/DiscoveryResponder.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "alpaca/AlpacaServer.h"
#include "alpaca/ThisMachine.h"

namespace {

// A UDP socket of the test's own that asks and reads answers.
class DiscoveryClient {
public:
    // From `from` ("" for any address of the family), allowed to broadcast.
    explicit DiscoveryClient(int family = AF_INET, const char* from = "")
        : family(family), fd(::socket(family, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
        // Without this option the system refuses to send to a broadcast address such as
        // 127.255.255.255.
        const int on = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
        // Only for IPv4 addresses. The port stays 0, so the system picks a free one.
        if (*from != '\0') {
            sockaddr_in local{};
            local.sin_family = AF_INET;
            inet_pton(AF_INET, from, &local.sin_addr);
            bound = ::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) == 0;
        }
    }
    // Stays true when no source address was asked for; the initialiser runs before the
    // constructor's body, which may then overwrite it.
    bool bound = true;
    ~DiscoveryClient() {
        if (fd >= 0) ::close(fd);
    }

    // True when the system took the whole datagram, which says nothing of its arrival. An empty
    // datagram is sent too, and counts as a success with 0 bytes.
    bool ask(const std::string& datagram, unsigned short port, const char* address) {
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
        // Zero is a timeout and a negative value an error; both read as no answer.
        if (::poll(&p, 1, waitMs) <= 0) return "";
        char buffer[512];
        // Never blocks, even if the datagram that poll saw is gone by now.
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
        return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : "";
    }

private:
    int family;
    int fd;
};

// Port 0 asks for any free port, so tests do not collide with a discovery service already running;
// the real number is known only after start().
DiscoveryResponder::Options onLoopback(unsigned short alpacaPort) {
    DiscoveryResponder::Options options;
    options.alpacaPort = alpacaPort;
    options.port = 0;
    options.loopbackOnly = true;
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

TEST(DiscoveryResponderTest, AnswersTheQuestionHoweverPaddedAndIgnoresEveryOtherDatagram) {
    DiscoveryResponder responder(onLoopback(11111));
    std::string error;
    ASSERT_TRUE(responder.start(error)) << error;
    DiscoveryClient client;
    // Near misses: one character short, another digit, other letter case, a blank inside, and
    // plain filler.
    const std::string others[] = {
        "",
        "alpacadiscovery",
        "alpacadiscovery2",
        "ALPACADISCOVERY1",
        "alpaca discovery1",
        std::string(200, 'a'),
    };
    for (const auto& datagram : others) {
        // No answer is read here; a wrong one would wait in the client's socket until the reads
        // below.
        ASSERT_TRUE(client.ask(datagram, responder.port(), "127.0.0.1"));
    }
    // Some clients pad the question: it is answered wherever in the datagram it is.
    const std::string padded[] = {
        "alpacadiscovery1\n",
        "alpacadiscovery11",
        " alpacadiscovery1",
        std::string("alpacadiscovery1\0", 17),
        "alpacadiscovery1" + std::string(1000, '1'),
    };
    for (const auto& datagram : padded) {
        ASSERT_TRUE(client.ask(datagram, responder.port(), "127.0.0.1"));
        // The responder reads in order: an answer to any of the others would come first.
        EXPECT_EQ(client.answer(), R"({"AlpacaPort": 11111})") << datagram.substr(0, 20);
    }
    // All answers have the same text, so a wrong one would pass as the first of the five expected
    // above and leave a sixth to be found here.
    EXPECT_EQ(client.answer(0), "");
}

TEST(DiscoveryResponderTest, SeveralServersOnOneMachineAreAllFoundByOneBroadcast) {
    // As every Alpaca server on a machine shares port 32227.
    DiscoveryResponder first(onLoopback(1111));
    std::string error;
    ASSERT_TRUE(first.start(error)) << error;
    auto options = onLoopback(2222);
    // The first responder must be running by now, since its port was 0 until it started.
    options.port = first.port();
    DiscoveryResponder second(options);
    ASSERT_TRUE(second.start(error)) << error;
    // alpyca and ASCOM's finder search their own machine this way.
    DiscoveryClient client;
    ASSERT_TRUE(client.ask("alpacadiscovery1", first.port(), "127.255.255.255"));
    // Either responder may answer first, so the order is not compared. Two answers from the same
    // one would collapse into a single entry and fail.
    std::set<std::string> heard = {client.answer(), client.answer()};
    EXPECT_EQ(heard, (std::set<std::string>{R"({"AlpacaPort": 1111})", R"({"AlpacaPort": 2222})"}));
}

TEST(DiscoveryResponderTest, OnLoopbackOnlyThisMachinesLoopbackQuestionsAreAnswered) {
    std::string outside;
    for (const auto& a : ThisMachine::addresses(true, false)) {
        // Keeps the last address that does not start with "127.".
        if (a.rfind("127.", 0) != 0) outside = a;
    }
    if (outside.empty()) GTEST_SKIP() << "this machine has no address beyond loopback";
    // The second round, where the outside question is answered, shows that the silence in the
    // first comes from the option and not from a lost datagram.
    for (const bool loopbackOnly : {true, false}) {
        auto options = onLoopback(3333);
        options.loopbackOnly = loopbackOnly;
        DiscoveryResponder responder(options);
        std::string error;
        ASSERT_TRUE(responder.start(error)) << error;
        // A question from another address, as one from the network would come.
        DiscoveryClient beyond(AF_INET, outside.c_str());
        ASSERT_TRUE(beyond.bound) << outside;
        // Sent to the machine's own outside address, so it never needs the network and still
        // carries a source that is not loopback.
        ASSERT_TRUE(beyond.ask("alpacadiscovery1", responder.port(), outside.c_str()));
        DiscoveryClient local;
        ASSERT_TRUE(local.ask("alpacadiscovery1", responder.port(), "127.0.0.1"));
        EXPECT_EQ(local.answer(), R"({"AlpacaPort": 3333})");
        // Both came to the one socket, in order: any answer to the first is there by now.
        EXPECT_EQ(beyond.answer(0), loopbackOnly ? "" : R"({"AlpacaPort": 3333})")
            << "loopback only: " << loopbackOnly;
    }
}

TEST(DiscoveryResponderTest, AnswersOnlyInTheFamiliesTheServerIsReachedBy) {
    DiscoveryResponder::Options options;
    options.alpacaPort = 4444;
    options.port = 0;
    options.ipv4 = false;
    options.ipv6 = true;
    options.loopbackOnly = true;
    DiscoveryResponder responder(options);
    std::string error;
    if (!responder.start(error)) GTEST_SKIP() << "no IPv6 here: " << error;
    // No IPv4 socket holds the port: an IPv4 client would be sent to a port nothing listens on.
    const int v4 = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in any{};
    any.sin_family = AF_INET;
    any.sin_port = htons(responder.port());
    // The bind asks for every IPv4 address at that port, without address reuse, so an IPv4 socket
    // of the responder there would make it fail.
    EXPECT_EQ(::bind(v4, reinterpret_cast<sockaddr*>(&any), sizeof any), 0);
    ::close(v4);
    DiscoveryClient v6(AF_INET6);
    ASSERT_TRUE(v6.ask("alpacadiscovery1", responder.port(), "::1"));
    EXPECT_EQ(v6.answer(), R"({"AlpacaPort": 4444})");
}

// A listening address and the discovery options that should follow from it.
struct ServedCase {
    const char* address;
    bool ipv4;
    bool ipv6;
    bool loopbackOnly;
};

TEST(DiscoveryResponderTest, AnswersForTheAddressTheServerListensOn) {
    const ServedCase cases[] = {
        {"127.0.0.1", true, false, true}, {"127.0.0.2", true, false, true},
        {"0.0.0.0", true, false, false},  {"192.168.1.20", true, false, false},
        {"::1", false, true, true},       {"::", true, true, false},
        {"fd00::2", false, true, false},
    };
    for (const auto& c : cases) {
        // Only the options are worked out and no responder is started, so the table can hold
        // addresses this machine does not have.
        const auto d = AlpacaServer::discoveryFor(c.address, 11111, 32227);
        EXPECT_EQ(d.ipv4, c.ipv4) << c.address;
        EXPECT_EQ(d.ipv6, c.ipv6) << c.address;
        EXPECT_EQ(d.loopbackOnly, c.loopbackOnly) << c.address;
        EXPECT_EQ(d.alpacaPort, 11111) << c.address;
    }
}

TEST(DiscoveryResponderTest, SaysWhichPortItCouldNotHave) {
    // Held without address reuse, so nothing else can share it.
    const int holder = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    socklen_t length = sizeof address;
    ::getsockname(holder, reinterpret_cast<sockaddr*>(&address), &length);
    // The bind above left the port at 0, so the number the system chose is read back here.
    const unsigned short taken = ntohs(address.sin_port);

    auto options = onLoopback(11111);
    options.port = taken;
    DiscoveryResponder responder(options);
    std::string error;
    EXPECT_FALSE(responder.start(error));
    EXPECT_NE(error.find("discovery is off"), std::string::npos) << error;
    EXPECT_NE(error.find("UDP 0.0.0.0:" + std::to_string(taken)), std::string::npos) << error;
    // A failed start leaves no port behind, and the same responder can be started again below.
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
    // Succeeds even without IPv6, as IPv4 is on as well; what went wrong with IPv6 is reported
    // separately.
    ASSERT_TRUE(responder.start(error)) << error;
    const std::string problem = responder.ipv6Problem();
    // Skips only when the text begins with these words; an empty one means IPv6 is up and the test
    // goes on.
    if (problem.find("IPv6 discovery is off") == 0) GTEST_SKIP() << problem;
    DiscoveryClient client(AF_INET6);
    ASSERT_TRUE(client.ask("alpacadiscovery1", responder.port(), "::1"));
    EXPECT_EQ(client.answer(), R"({"AlpacaPort": 2222})");
}

}  // namespace
