/*
 * Tests an HTTP server over real loopback connections: parsing, limits, deadlines, who gives up a
 * place when all are taken, deferred answers, stopping and listening. Most tests start a server on
 * a port the system picks, with a stub handler that echoes the parsed request, and compare what a
 * raw client reads back. The stub is shared between the server's threads and the test's, so its
 * state sits behind one mutex, and its slow path blocks until the test lets it go. Tests about
 * timing or places rely on that, or on waiting for an answer, to fix the order of events.
 */
#include "alpaca/HttpServer.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "served/HttpTestClient.h"

namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;

// A handler that answers every request with its parts, so a test sees what
// the server made of the bytes, and a few paths that act up on purpose.
class StubHandler {
public:
    HttpResponse operator()(const HttpRequest& request) {
        {
            // The lock has a scope of its own because the slow path below locks the same mutex
            // again, which a std::mutex does not allow while it is held. Counting first means that
            // requests which throw or wait are counted too.
            std::lock_guard<std::mutex> lock(guard);
            ++calls;
        }
        if (request.path == "/throw") throw std::runtime_error("stub failure");
        if (request.path == "/slow") {
            std::unique_lock<std::mutex> lock(guard);
            slowEntered = true;
            changed.notify_all();
            // Waiting gives up the mutex, so other requests and callCount carry on meanwhile. The
            // flag is never reset: once released, later slow requests pass straight through.
            changed.wait(lock, [this] { return slowReleased; });
        }
        HttpResponse response;
        // The prefix is eight characters long, so "/status/404" leaves "404" for stoi.
        if (request.path.rfind("/status/", 0) == 0) {
            response.status = std::stoi(request.path.substr(8));
            response.contentType = "text/plain";
            response.headers.emplace_back("Location", "/elsewhere");
        }
        // Absent parts stay as empty fields between the bars: "GET /a?b=1" without a body comes
        // back as "GET|/a|b=1||".
        response.body = request.method + "|" + request.path + "|" + request.query + "|" +
                        request.contentType + "|" + request.body;
        return response;
    }

    int callCount() {
        std::lock_guard<std::mutex> lock(guard);
        return calls;
    }
    void waitForSlow() {
        std::unique_lock<std::mutex> lock(guard);
        // The predicate covers both orders: if the handler got there first, the wait returns at
        // once.
        changed.wait(lock, [this] { return slowEntered; });
    }
    void releaseSlow() {
        std::lock_guard<std::mutex> lock(guard);
        slowReleased = true;
        changed.notify_all();
    }

private:
    std::mutex guard;
    std::condition_variable changed;
    int calls = 0;
    bool slowEntered = false;
    bool slowReleased = false;
};

class HttpServerTest : public ::testing::Test {
protected:
    void TearDown() override {
        // Also runs after a failed assertion, so a handler still blocked in the slow path is let
        // go before the server is stopped.
        if (stub) stub->releaseSlow();
        if (server) server->stop();
    }

    void start(HttpServer::Limits limits = {}, const std::string& address = "127.0.0.1") {
        // A test may call this repeatedly, once per case; each call gives a new server and a new
        // stub whose count starts at zero.
        if (server) server->stop();
        stub = std::make_shared<StubHandler>();
        HttpServer::Options options;
        options.address = address;
        options.port = 0;
        options.limits = limits;
        // The lambda holds its own share of the stub, so the handler stays valid for its server
        // even after the member points to a newer stub.
        auto handler = stub;
        server = std::make_unique<HttpServer>(
            options, [handler](const HttpRequest& r) { return (*handler)(r); });
        std::string error;
        ASSERT_TRUE(server->start(error)) << error;
        ASSERT_NE(server->port(), 0);
    }

    std::unique_ptr<HttpTestClient> client() {
        return std::make_unique<HttpTestClient>(server->port());
    }

    // A connection that has been served once. A connection the server has
    // just closed still counts for a moment after the client sees the close,
    // so a place freed a moment ago may first be refused.
    std::unique_ptr<HttpTestClient> servedClient() {
        // Only a 503 is worth another try; any other status ends the search with null. With 5 ms
        // between tries, the loop gives a place at least a second to come free.
        for (int attempt = 0; attempt < 200; ++attempt) {
            auto connection = client();
            const int status = connection->request("GET", "/served").status;
            if (status == 200) return connection;
            if (status != 503) break;
            std::this_thread::sleep_for(5ms);
        }
        return nullptr;
    }

    std::shared_ptr<StubHandler> stub;
    std::unique_ptr<HttpServer> server;
};

TEST_F(HttpServerTest, HandsTheHandlerEachPartOfTheRequestAsSent) {
    start();
    struct Case {
        std::string bytes;
        std::string want;
    };
    // The expected text shows what must be left alone: letter case, %70 and %20 stay undecoded, an
    // unknown method passes through, and a bare "?" gives an empty query. The chunked body arrives
    // joined, its 5 and 4 bytes making "Halt=true".
    const Case cases[] = {
        {"GET /api/v1/focuser/0/position?ClientID=1&ClientTransactionID=2 HTTP/1.1\r\nHost: "
         "x\r\n\r\n",
         "GET|/api/v1/focuser/0/position|ClientID=1&ClientTransactionID=2||"},
        {"PUT /api/v1/focuser/0/move HTTP/1.1\r\nHost: x\r\n"
         "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: "
         "12\r\n\r\nPosition=100",
         "PUT|/api/v1/focuser/0/move||application/x-www-form-urlencoded|Position=100"},
        {"POST /setup HTTP/1.1\r\nHost: x\r\ncontent-type: text/plain\r\ncontent-length: "
         "3\r\n\r\na=b",
         "POST|/setup||text/plain|a=b"},
        {"DELETE /api/v1/Focuser/0/%70osition? HTTP/1.1\r\nHost: x\r\n\r\n",
         "DELETE|/api/v1/Focuser/0/%70osition|||"},
        {"BREW /pot?a=%20b&&c HTTP/1.1\r\nHost: x\r\n\r\n", "BREW|/pot|a=%20b&&c||"},
        {"PUT /chunked HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n"
         "5\r\nHalt=\r\n4\r\ntrue\r\n0\r\n\r\n",
         "PUT|/chunked|||Halt=true"},
    };
    for (const auto& c : cases) {
        auto connection = client();
        ASSERT_TRUE(connection->send(c.bytes)) << c.bytes;
        const auto response = connection->read();
        EXPECT_EQ(response.status, 200) << c.bytes;
        EXPECT_EQ(response.body, c.want) << c.bytes;
    }
}

TEST_F(HttpServerTest, WritesTheHandlersStatusTypeAndFields) {
    start();
    auto connection = client();
    const auto ok = connection->request("GET", "/anything");
    EXPECT_EQ(ok.status, 200);
    EXPECT_EQ(ok.header("content-type"), "application/json");
    // The length is compared with the body actually read, so the two cannot drift apart.
    EXPECT_EQ(ok.header("content-length"), std::to_string(ok.body.size()));

    const auto answered = connection->request("GET", "/status/404");
    EXPECT_EQ(answered.status, 404);
    EXPECT_EQ(answered.header("content-type"), "text/plain");
    EXPECT_EQ(answered.header("location"), "/elsewhere");

    const auto head = connection->request("HEAD", "/anything");
    EXPECT_EQ(head.status, 200);
    // A HEAD answer announces the length that the body would have had, here 17 bytes for
    // "HEAD|/anything|||", though no body is sent.
    EXPECT_EQ(head.header("content-length"),
              std::to_string(std::string("HEAD|/anything|||").size()));
    // Nothing of the HEAD's body may be left over to be taken for the next answer.
    EXPECT_EQ(connection->request("GET", "/next").body, "GET|/next|||");
}

TEST_F(HttpServerTest, KeepsTheConnectionOpenUnlessTheClientEndsIt) {
    start();
    auto kept = client();
    // Each answer carries its own number, so a repeated or swapped answer on the reused connection
    // would show.
    for (int i = 0; i < 5; ++i) {
        const auto response = kept->request("GET", "/poll?n=" + std::to_string(i));
        EXPECT_EQ(response.body, "GET|/poll|n=" + std::to_string(i) + "||");
    }
    EXPECT_FALSE(kept->closedByServer(50ms));

    struct Case {
        const char* what;
        std::string bytes;
    };
    // HTTP/1.1 keeps a connection open unless told otherwise, while HTTP/1.0 closes it unless
    // asked to keep it, so the second case needs no Connection field.
    const Case ending[] = {
        {"Connection: close", "GET /a HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"},
        {"HTTP/1.0", "GET /a HTTP/1.0\r\n\r\n"},
    };
    for (const auto& c : ending) {
        auto connection = client();
        ASSERT_TRUE(connection->send(c.bytes));
        EXPECT_EQ(connection->read().status, 200) << c.what;
        EXPECT_TRUE(connection->closedByServer()) << c.what;
    }
}

TEST_F(HttpServerTest, AnswersPipelinedRequestsInOrder) {
    start();
    auto connection = client();
    // All three requests go out in one send. The last has a body of one byte, so the server must
    // find where each request ends within the same buffered bytes.
    ASSERT_TRUE(
        connection->send("GET /1 HTTP/1.1\r\nHost: x\r\n\r\nGET /2 HTTP/1.1\r\nHost: x\r\n\r\n"
                         "PUT /3 HTTP/1.1\r\nHost: x\r\nContent-Length: 1\r\n\r\nx"));
    EXPECT_EQ(connection->read().body, "GET|/1|||");
    EXPECT_EQ(connection->read().body, "GET|/2|||");
    EXPECT_EQ(connection->read().body, "PUT|/3|||x");
}

TEST_F(HttpServerTest, AnswersContinueBeforeTheBodyWhenAsked) {
    start();
    auto connection = client();
    ASSERT_TRUE(
        connection->send("PUT /move HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\n"
                         "Content-Length: 12\r\n\r\n"));
    // The interim answer has to be read before the body is sent; a server that waited for the body
    // first would leave both sides waiting.
    EXPECT_EQ(connection->read().status, 100);
    ASSERT_TRUE(connection->send("Position=100"));
    EXPECT_EQ(connection->read().body, "PUT|/move|||Position=100");
}

TEST_F(HttpServerTest, RefusesRequestsBeyondTheLimitsWithoutCallingTheHandler) {
    HttpServer::Limits limits;
    limits.headerBytes = 1024;
    limits.bodyBytes = 256;
    start(limits);
    // At 2048 bytes this is twice the header limit, whether it sits in a field or in the target.
    const std::string big(2048, 'a');
    struct Case {
        const char* what;
        std::string bytes;
        int status;
    };
    // The bodies pass the 256-byte limit in different ways: a declared length one over it, a huge
    // length whose body never comes, which must be refused on the number alone, and a chunk whose
    // size is hexadecimal, 200 being 512 bytes.
    const Case cases[] = {
        {"long header field", "GET / HTTP/1.1\r\nHost: x\r\nX-Big: " + big + "\r\n\r\n", 431},
        {"long target", "GET /" + big + " HTTP/1.1\r\nHost: x\r\n\r\n", 431},
        {"declared body",
         "PUT / HTTP/1.1\r\nHost: x\r\nContent-Length: 257\r\n\r\n" + std::string(257, 'b'), 413},
        {"huge declared body, never sent",
         "PUT / HTTP/1.1\r\nHost: x\r\nContent-Length: 99999999999\r\n\r\n", 413},
        {"chunked body",
         "PUT / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n200\r\n" +
             std::string(512, 'c') + "\r\n0\r\n\r\n",
         413},
    };
    for (const auto& c : cases) {
        auto connection = client();
        // The result of the send is not checked, since the server may refuse and close before it
        // has taken all the bytes.
        connection->send(c.bytes);
        EXPECT_EQ(connection->read().status, c.status) << c.what;
        EXPECT_TRUE(connection->closedByServer()) << c.what;
    }
    EXPECT_EQ(stub->callCount(), 0);
    // Exactly 256 bytes must still pass, which shows that the limit itself is allowed and only
    // what lies beyond it is refused.
    const std::string fits = std::string(256, 'd');
    EXPECT_EQ(client()->request("PUT", "/fits", fits).body, "PUT|/fits|||" + fits);
}

TEST_F(HttpServerTest, AnswersMalformedRequests400AndGoesOnServing) {
    start();
    // The s suffix on the last two keeps their NUL bytes: a plain literal turned into a string
    // would end at the first one.
    const std::string cases[] = {
        "NONSENSE\r\n\r\n",
        "GET / HTTP/9\r\n\r\n",
        "GET / HTTP/1.1 extra\r\n\r\n",
        "GET\t/ HTTP/1.1\r\n\r\n",
        "GET / HTTP/1.1\r\nno colon here\r\n\r\n",
        "GET / HTTP/1.1\r\nHost: x\r\nContent-Length: ten\r\n\r\n",
        "PUT / HTTP/1.1\r\nHost: x\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\nab",
        "PUT / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n",
        "\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03\r\n\r\n"s,
        "GET /\0 HTTP/1.1\r\n\r\n"s,
    };
    for (const auto& bytes : cases) {
        auto connection = client();
        connection->send(bytes);
        const auto response = connection->read();
        EXPECT_EQ(response.status, 400) << bytes;
        // Only the start of the type is compared, so a charset after it does not matter.
        EXPECT_EQ(response.header("content-type").rfind("text/plain", 0), 0u) << bytes;
        EXPECT_TRUE(connection->closedByServer()) << bytes;
    }
    EXPECT_EQ(stub->callCount(), 0);
    // A new connection is needed here, as each malformed request cost its client the old one.
    EXPECT_EQ(client()->request("GET", "/after").status, 200);
}

TEST_F(HttpServerTest, AnswersAHandlerFault500) {
    start();
    auto connection = client();
    const auto response = connection->request("GET", "/throw");
    EXPECT_EQ(response.status, 500);
    // The exception's own text must reach the client, and the fault must not cost it the
    // connection, which the next request reuses.
    EXPECT_NE(response.body.find("stub failure"), std::string::npos);
    EXPECT_EQ(connection->request("GET", "/after").status, 200);
}

TEST_F(HttpServerTest, DropsAClientThatNeverFinishesItsRequest) {
    HttpServer::Limits limits;
    // All three stages get the same short time, so each case ends soon whichever stage it is stuck
    // in. The next test tells the stages apart.
    limits.firstHeaderTime = limits.idleTime = limits.requestTime = 200ms;
    limits.connections = 2;
    struct Case {
        const char* what;
        std::string bytes;
    };
    const Case cases[] = {
        {"silent", ""},
        {"half a header", "GET /api/v1/focuser/0/position HTTP/1.1\r\nHost: x\r\n"},
        {"half a body", "PUT / HTTP/1.1\r\nHost: x\r\nContent-Length: 10\r\n\r\nabc"},
    };
    for (const auto& c : cases) {
        // A server of its own, with no closes of the case before still under way.
        start(limits);
        auto slow = client();
        auto other = client();
        // The silent case sends an empty string, so its connection is open but has asked nothing.
        ASSERT_TRUE(slow->send(c.bytes)) << c.what;
        // Served while the slow one hangs on, then the slow one is gone.
        EXPECT_EQ(other->request("GET", "/meanwhile").status, 200) << c.what;
        EXPECT_TRUE(slow->closedByServer()) << c.what;
        EXPECT_TRUE(other->closedByServer()) << c.what << ": an idle connection ends too";
        // Both places are free again.
        auto first = servedClient();
        auto second = servedClient();
        EXPECT_TRUE(first && second) << c.what;
    }
}

// Each stage of a connection has a deadline of its own: a newcomer that asks
// nothing goes soon, a request whose body is slow to come a while later, a
// client between requests is kept longest. Times far apart, so the order in
// which the three go shows which deadline each had.
TEST_F(HttpServerTest, EachStageOfAConnectionEndsAtItsOwnDeadline) {
    HttpServer::Limits limits;
    limits.firstHeaderTime = 250ms;
    limits.requestTime = 1000ms;
    limits.idleTime = 2500ms;
    start(limits);
    // Taken before any connection exists, so measured times can only be longer than the server's
    // own. That is why the last check may demand the full 2500 ms.
    const auto opened = std::chrono::steady_clock::now();
    auto idle = client();
    // This answered request moves the connection on to the idle stage; without it the deadline for
    // a first header would apply.
    ASSERT_EQ(idle->request("GET", "/once").status, 200);
    auto silent = client();
    auto halfBody = client();
    ASSERT_TRUE(halfBody->send("PUT / HTTP/1.1\r\nHost: x\r\nContent-Length: 10\r\n\r\nabc"));
    auto since = [&] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::steady_clock::now() - opened)
            .count();
    };

    // Waiting for each close in turn sets the moment for the checks after it: at about 250 ms the
    // other two must still be open, and at about 1000 ms the idle one must be.
    ASSERT_TRUE(silent->closedByServer()) << "no first header, yet open after " << since() << " ms";
    EXPECT_FALSE(halfBody->closedByServer(0ms))
        << "a body to come was given no more than a first header, " << since() << " ms";
    EXPECT_FALSE(idle->closedByServer(0ms))
        << "an idle client was given no more than a first header, " << since() << " ms";

    ASSERT_TRUE(halfBody->closedByServer()) << "the body never timed out, " << since() << " ms";
    EXPECT_FALSE(idle->closedByServer(0ms))
        << "an idle client was given no more than a request, " << since() << " ms";

    EXPECT_TRUE(idle->closedByServer()) << "an idle client was never closed, " << since() << " ms";
    EXPECT_GE(since(), 2500) << "an idle client was closed before its deadline";
}

// Answered, so that it is surely counted before the next one arrives.
std::unique_ptr<HttpTestClient> answered(unsigned short port, const std::string& from) {
    // The last argument is the address the client connects from, which lets one machine play
    // several peers on loopback.
    auto c = std::make_unique<HttpTestClient>(port, "127.0.0.1", from);
    EXPECT_EQ(c->request("GET", "/hello").status, 200) << from;
    return c;
}

TEST_F(HttpServerTest, ANewcomerTakesThePlaceOfTheConnectionIdleLongest) {
    // Four places in all and two per address, so either limit can be reached on its own: the third
    // connection from one address meets the share, the fifth overall meets the total.
    HttpServer::Limits limits;
    limits.connections = 4;
    limits.connectionsPerPeer = 2;
    start(limits);
    const unsigned short port = server->port();
    // One address beyond its share: its own connection idle longest makes room.
    auto a1 = answered(port, "127.0.0.1");
    auto a2 = answered(port, "127.0.0.1");
    auto a3 = answered(port, "127.0.0.1");
    EXPECT_TRUE(a1->closedByServer()) << "the idle longest of its own";
    EXPECT_FALSE(a2->closedByServer(50ms));
    // Another address has a share of its own.
    auto b1 = answered(port, "127.0.0.2");
    auto b2 = answered(port, "127.0.0.2");
    // The second address fills the last two of the four places, which must cost the first address
    // nothing.
    EXPECT_FALSE(a2->closedByServer(50ms));
    EXPECT_FALSE(a3->closedByServer(0ms));
    // Beyond all places: the one answered longest ago.
    EXPECT_EQ(a3->request("GET", "/busy-again").status, 200);
    // The four places are held by a2, a3, b1 and b2. As a3 has just asked again, a2 has the oldest
    // answer, although it was opened before both b1 and b2.
    auto c1 = answered(port, "127.0.0.3");
    EXPECT_TRUE(a2->closedByServer()) << "a2 was answered longest ago";
    for (auto* kept : {a3.get(), b1.get(), b2.get(), c1.get()}) {
        EXPECT_EQ(kept->request("GET", "/still").status, 200);
    }
}

// Which connection makes room for a newcomer when every place is taken: one
// that has yet to finish a request before any that has been answered, and of
// those the one answered longest ago, so that a client polling away is the
// last to be cut off, whatever crowd keeps arriving.
TEST_F(HttpServerTest, ANewcomerClosesANeverFinishedConnectionFirstAndTheOneServedLatestLast) {
    // Answered has completed a request, Silent has sent nothing, and Trickling has sent the start
    // of a header without its end.
    enum class Opened { Answered, Silent, Trickling };
    struct Case {
        const char* what;
        // Each from an address of its own, in this order; then those in
        // `again` ask once more, in that order.
        std::vector<Opened> opened;
        std::vector<int> again;
        int closed;
    };
    using O = Opened;
    // The last number is the index of the connection that must close. Asking again in the order 2,
    // 0, 1 leaves 2 with the oldest answer, so 2 goes. When a silent 0 asks at last it becomes the
    // newest, and 1 goes instead.
    const Case cases[] = {
        {"a silent one, though opened last", {O::Answered, O::Answered, O::Silent}, {}, 2},
        {"half a header is not a request", {O::Answered, O::Trickling, O::Answered}, {}, 1},
        {"of those never finished, the oldest", {O::Trickling, O::Silent, O::Answered}, {}, 0},
        {"of the answered, the one answered longest ago",
         {O::Answered, O::Answered, O::Answered},
         {},
         0},
        {"answered again, the oldest is kept", {O::Answered, O::Answered, O::Answered}, {0}, 1},
        {"the order of the latest answers", {O::Answered, O::Answered, O::Answered}, {2, 0, 1}, 2},
        {"a silent one that asks at last", {O::Silent, O::Answered, O::Answered}, {0}, 1},
    };
    HttpServer::Limits limits;
    // As many places as each case opens, so the newcomer is always exactly one too many.
    limits.connections = 3;
    for (const auto& c : cases) {
        start(limits);
        const unsigned short port = server->port();
        std::vector<std::unique_ptr<HttpTestClient>> open;
        for (std::size_t i = 0; i < c.opened.size(); ++i) {
            // The clients use the addresses ending in 10, 11 and 12 and the newcomer 99, so no
            // address holds more than one connection and only the total limit is at work.
            const std::string from = "127.0.0." + std::to_string(10 + i);
            if (c.opened[i] == O::Answered) {
                open.push_back(answered(port, from));
                continue;
            }
            open.push_back(std::make_unique<HttpTestClient>(port, "127.0.0.1", from));
            if (c.opened[i] == O::Trickling) open.back()->send("GET /slowly HTTP/1.1\r\nHo");
        }
        for (int i : c.again) {
            ASSERT_EQ(open[static_cast<std::size_t>(i)]->request("GET", "/again").status, 200)
                << c.what;
        }
        auto newcomer = answered(port, "127.0.0.99");
        EXPECT_TRUE(open[static_cast<std::size_t>(c.closed)]->closedByServer())
            << c.what << ": connection " << c.closed << " should have made room";
        // Exactly one connection may pay for the newcomer, so the others are checked as well.
        for (std::size_t i = 0; i < open.size(); ++i) {
            if (static_cast<int>(i) == c.closed) continue;
            EXPECT_FALSE(open[i]->closedByServer(20ms)) << c.what << ": connection " << i;
        }
    }
}

TEST_F(HttpServerTest, AConnectionWhoseRequestIsUnderWayIsNeverClosedToMakeRoom) {
    HttpServer::Limits limits;
    limits.connectionsPerPeer = 1;
    start(limits);
    auto slow = client();
    ASSERT_TRUE(slow->sendRequest("GET", "/slow"));
    // Without this wait the newcomer might arrive before the slow request has reached the handler,
    // and the connection would not yet count as busy.
    stub->waitForSlow();
    // Every place of that address is busy: the newcomer is refused instead.
    auto refused = client();
    // The refusal is read without any request having been sent: it comes in answer to the
    // connection itself.
    EXPECT_EQ(refused->read().status, 503);
    EXPECT_TRUE(refused->closedByServer());
    stub->releaseSlow();
    EXPECT_EQ(slow->read().body, "GET|/slow|||");
    // Idle again (a moment after its answer is out), it makes room.
    EXPECT_TRUE(servedClient());
    EXPECT_TRUE(slow->closedByServer());
}

// Enough descriptors for `count` connections at once, both their ends.
bool roomFor(rlim_t count) {
    rlimit l{};
    if (::getrlimit(RLIMIT_NOFILE, &l) != 0) return false;
    // Only the soft limit is raised, and no further than the hard one. Asked for 2400 with a hard
    // limit of 2000, this sets 2000 and still returns false. A raised limit stays in force for the
    // rest of the process.
    if (l.rlim_cur >= count) return true;
    l.rlim_cur = std::min(count, l.rlim_max);
    return ::setrlimit(RLIMIT_NOFILE, &l) == 0 && l.rlim_cur >= count;
}

TEST_F(HttpServerTest, AThousandIdleOrTricklingConnectionsFromOnePeerLockNoOtherOut) {
    // The crowd grows to 1500 clients in all: 1000 at first, then 5 in each of 100 rounds.
    if (!roomFor(2400)) GTEST_SKIP() << "fewer than 2400 file descriptors to be had";
    // The limits `serve` runs with.
    start();
    const unsigned short port = server->port();
    const std::string half = "GET /slowly HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    std::vector<std::unique_ptr<HttpTestClient>> crowd;
    auto more = [&](int count) {
        for (int i = 0; i < count; ++i) {
            crowd.push_back(std::make_unique<HttpTestClient>(port));
            // Every other one trickles: the start of a request, never its end.
            if (crowd.size() % 2 == 0) crowd.back()->send(half.substr(0, crowd.size() % 20 + 1));
        }
    };
    more(1000);
    HttpTestClient kept(port, "127.0.0.1", "127.0.0.2");
    // Checked on its own, so that a machine without the second loopback address fails with a clear
    // message and not as a lockout.
    ASSERT_TRUE(kept.connected()) << "127.0.0.2 is not this machine's here";
    int answeredCount = 0;
    for (int i = 0; i < 100; ++i) {
        // Each round adds up to two, one for the long-lived connection and one for a fresh one,
        // hence the 200 expected after 100 rounds.
        answeredCount += kept.request("GET", "/kept").status == 200;
        HttpTestClient fresh(port, "127.0.0.1", "127.0.0.2");
        answeredCount += fresh.request("GET", "/fresh").status == 200;
        // Meanwhile the crowd keeps coming.
        more(5);
    }
    EXPECT_EQ(answeredCount, 200) << "the other peer was locked out";
    // The crowd holds no more than its share.
    auto stillOpen = [&] {
        return std::count_if(crowd.begin(), crowd.end(),
                             [](const auto& c) { return !c->closedByServer(0ms); });
    };
    const auto end = std::chrono::steady_clock::now() + 10s;
    // Closes may still be on their way when the rounds end, so the count is polled for up to ten
    // seconds before it is judged.
    while (stillOpen() > 16 && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(10ms);
    EXPECT_LE(stillOpen(), 16);
}

TEST_F(HttpServerTest, ASlowHandlerHoldsUpOnlyItsOwnClient) {
    start();
    auto slow = client();
    ASSERT_TRUE(slow->sendRequest("GET", "/slow"));
    stub->waitForSlow();
    for (int i = 0; i < 3; ++i) {
        // Each request uses a new client, so the server must accept and answer newcomers while the
        // slow handler is still blocked.
        EXPECT_EQ(client()->request("GET", "/quick").status, 200);
    }
    stub->releaseSlow();
    EXPECT_EQ(slow->read().body, "GET|/slow|||");
}

TEST(DeferredAnswerTest, AnAnswerToComeHoldsNoThreadAndIsDroppedSafelyOnceTheServerStops) {
    std::mutex guard;
    // Declared before the server and so destroyed after it: the stored responders outlive the
    // server they came from.
    std::vector<HttpRespond> later;
    HttpServer::Options options;
    options.port = 0;
    // One network thread: a request waiting for its answer must not hold it.
    options.threads = 1;
    HttpServer server(options, [&](const HttpRequest& request, const HttpRespond& respond) {
        HttpResponse now;
        now.body = request.path;
        if (request.path != "/later") return respond(now);
        // The handler runs on the server's thread while the test reads the list from its own.
        std::lock_guard<std::mutex> hold(guard);
        later.push_back(respond);
    });
    std::string error;
    ASSERT_TRUE(server.start(error)) << error;
    HttpTestClient waiting(server.port());
    ASSERT_TRUE(waiting.sendRequest("GET", "/later"));
    HttpTestClient other(server.port());
    EXPECT_EQ(other.request("GET", "/meanwhile").body, "/meanwhile");
    auto taken = [&] {
        std::lock_guard<std::mutex> hold(guard);
        // A copy is returned, so a responder is called without the lock being held.
        return later;
    };
    // The bound only stops a broken test.
    auto asked = [&](std::size_t count) {
        for (int i = 0; i < 5000 && taken().size() < count; ++i) std::this_thread::sleep_for(1ms);
        // Equality, not at least: a request handed to the handler twice would fail here.
        return taken().size() == count;
    };
    ASSERT_TRUE(asked(1));
    HttpResponse answer;
    answer.body = "answered";
    // The answer is given from a thread that is not the server's, and joining it ensures that the
    // call has returned before the test reads on.
    std::thread([&] { taken()[0](answer); }).join();
    EXPECT_EQ(waiting.read().body, "answered");
    // Once is all: a second answer to the same request is nothing.
    taken()[0](answer);
    // If the repeated answer had been sent, it would be read here in place of "/next".
    EXPECT_EQ(waiting.request("GET", "/next").body, "/next");

    ASSERT_TRUE(waiting.sendRequest("GET", "/later"));
    ASSERT_TRUE(asked(2));
    server.stop();
    EXPECT_TRUE(waiting.closedByServer());
    // The responder is called after the server has stopped and its connection is closed. There is
    // nothing left to read; the call just has to return without harm.
    std::thread([&] { taken()[1](answer); }).join();
}

TEST_F(HttpServerTest, StopsFromAnotherThreadClosingEveryConnection) {
    start();
    auto idle = client();
    ASSERT_EQ(idle->request("GET", "/x").status, 200);
    auto halfway = client();
    // The header is left unfinished, so stopping is tried on a connection in the middle of a
    // request as well as on an idle one.
    ASSERT_TRUE(halfway->send("GET / HTTP/1.1\r\n"));
    // Kept beforehand because the server reports port 0 once stopped, and the old number is needed
    // to see that nobody listens there any more.
    const unsigned short port = server->port();
    std::thread([this] { server->stop(); }).join();
    EXPECT_TRUE(idle->closedByServer());
    EXPECT_TRUE(halfway->closedByServer());
    EXPECT_EQ(server->port(), 0);
    EXPECT_FALSE(HttpTestClient(port).connected());
    // Stopping a second time must do nothing; the teardown relies on this too.
    server->stop();
}

TEST_F(HttpServerTest, SaysWhereAndWhyWhenItCannotListen) {
    start();
    const std::string taken = "127.0.0.1:" + std::to_string(server->port());
    struct Case {
        std::string address;
        unsigned short port;
        std::string mentions;
    };
    // The first case takes the port that the fixture's server holds. The other two fail on the
    // address alone: a host name is not looked up, and 300 is out of range for an IPv4 part.
    const Case cases[] = {
        {"127.0.0.1", server->port(), taken},
        {"localhost", 0, "\"localhost\""},
        {"300.1.1.1", 0, "not an IPv4 or IPv6 address"},
    };
    for (const auto& c : cases) {
        HttpServer::Options options;
        options.address = c.address;
        options.port = c.port;
        // Constructing it succeeds even with a bad address; the failure is reported by start,
        // through its return value and error.
        HttpServer second(options, [](const HttpRequest&) { return HttpResponse{}; });
        std::string error;
        EXPECT_FALSE(second.start(error)) << c.address;
        EXPECT_NE(error.find(c.mentions), std::string::npos) << error;
    }
}

TEST(DualStackTest, OnEveryAddressOfBothFamiliesAnIpv4ClientIsItsOwnIpv4Address) {
    HttpServer server({"::", 0, {}, 1}, [](const HttpRequest& r) {
        HttpResponse answer;
        answer.body = r.peer;
        return answer;
    });
    std::string error;
    if (!server.start(error)) GTEST_SKIP() << "no IPv6 here: " << error;
    // On a socket serving both families the system presents an IPv4 client as ::ffff:127.0.0.1.
    // The handler must see the plain form, or one client would have two names depending on how the
    // server listens.
    EXPECT_EQ(HttpTestClient(server.port()).request("GET", "/").body, "127.0.0.1");
    EXPECT_EQ(HttpTestClient(server.port(), "::1").request("GET", "/").body, "::1");
}

TEST_F(HttpServerTest, ListensOnIpv6Loopback) {
    HttpServer probe({"::1", 0, {}, 1}, [](const HttpRequest&) { return HttpResponse{}; });
    std::string error;
    // The fixture's start treats a failure to listen as a test failure, so a throwaway server
    // finds out first whether IPv6 is there and skips the test if not.
    if (!probe.start(error)) GTEST_SKIP() << "no IPv6 loopback here: " << error;
    probe.stop();
    start({}, "::1");
    HttpTestClient connection(server->port(), "::1");
    EXPECT_EQ(connection.request("GET", "/six").body, "GET|/six|||");
}

}  // namespace
