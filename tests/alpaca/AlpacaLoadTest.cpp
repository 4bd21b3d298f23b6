#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "HttpTestClient.h"
#include "ServedFocuser.h"

// Many clients at once against the whole server over the simulated focuser:
// eight that poll Position and IsMoving ten times a second, one that moves
// the focuser back and forth (and halts some moves), and one that keeps
// opening connections and never finishes a request on them. Nothing may
// fail, and no poll may wait for the wire. TOVARIN_LOAD_SECONDS sets how
// long it runs (12 s by default; 60 for the long run in the README).
namespace {

using Clock = std::chrono::steady_clock;
using Json = nlohmann::json;
using namespace std::chrono_literals;

// The line is slowed to a tenth of a real one's 9600 baud, so that a request
// that waited for a conversation on it would stand out by far.
constexpr int kByteMicros = 20000;
// The shortest conversation on that line: "?P#" out and three bytes back.
constexpr double kShortestExchangeMs = 6 * kByteMicros / 1000.0;
constexpr int kPollers = 8;
constexpr auto kPollPeriod = 100ms;
// More than the server takes at once, so that some are refused.
constexpr int kHangingConnections = 80;
constexpr std::size_t kConnectionCap = 64;
constexpr auto kRequestTime = 2s;
constexpr int kLow = 20000;
constexpr int kHigh = 26000;

int loadSeconds() {
    const char* text = std::getenv("TOVARIN_LOAD_SECONDS");
    return text ? std::max(1, std::atoi(text)) : 12;
}

double millisSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// What every client saw, gathered under one lock.
class Tally {
public:
    void poll(double ms) {
        std::lock_guard<std::mutex> hold(lock);
        polls.push_back(ms);
    }
    void halt(double ms) {
        std::lock_guard<std::mutex> hold(lock);
        halts.push_back(ms);
    }
    void error(const std::string& what) {
        std::lock_guard<std::mutex> hold(lock);
        errors.push_back(what);
    }
    // The answer's JSON when it is a plain success; an error recorded otherwise.
    Json check(const HttpTestClient::Response& r, const std::string& what) {
        const Json answer = Json::parse(r.body, nullptr, false);
        if (r.status != 200 || !answer.is_object() || answer.value("ErrorNumber", -1) != 0) {
            error(what + ": HTTP " + std::to_string(r.status) + " " + r.body);
            return Json();
        }
        return answer;
    }

    std::mutex lock;
    std::vector<double> polls;
    std::vector<double> halts;
    std::vector<std::string> errors;
};

double percentile(std::vector<double> values, double p) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const auto at = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1));
    return values[at];
}

void pollAtTenHertz(unsigned short port, int id, const std::atomic<bool>& stop, Tally& tally) {
    auto client = std::make_unique<HttpTestClient>(port);
    auto next = Clock::now();
    int transaction = 0;
    while (!stop) {
        for (const char* member : {"position", "ismoving"}) {
            const std::string target = std::string("/api/v1/focuser/0/") + member +
                                       "?ClientID=" + std::to_string(id) +
                                       "&ClientTransactionID=" + std::to_string(++transaction);
            const auto start = Clock::now();
            const auto r = client->request("GET", target);
            tally.poll(millisSince(start));
            if (tally.check(r, target).is_null() && r.status == 0) {
                client = std::make_unique<HttpTestClient>(port);
            }
        }
        next += kPollPeriod;
        std::this_thread::sleep_until(next);
    }
}

void moveBackAndForth(unsigned short port, const std::atomic<bool>& stop, Tally& tally,
                      int& moves) {
    HttpTestClient client(port);
    const std::string form = "Content-Type: application/x-www-form-urlencoded\r\n";
    for (int n = 0; !stop; ++n) {
        const int target = n % 2 ? kLow : kHigh;
        const bool halting = n % 3 == 2;
        tally.check(client.request("PUT", "/api/v1/focuser/0/move",
                                   "Position=" + std::to_string(target), form),
                    "move");
        if (halting) {
            std::this_thread::sleep_for(300ms);
            const auto start = Clock::now();
            const auto r = client.request("PUT", "/api/v1/focuser/0/halt", "", form);
            tally.halt(millisSince(start));
            tally.check(r, "halt");
        }
        const auto end = Clock::now() + 30s;
        bool moving = true;
        while (moving && Clock::now() < end) {
            std::this_thread::sleep_for(50ms);
            moving = tally.check(client.request("GET", "/api/v1/focuser/0/ismoving"), "ismoving")
                         .value("Value", false);
        }
        if (moving) tally.error("a move to " + std::to_string(target) + " never ended");
        const Json at =
            tally.check(client.request("GET", "/api/v1/focuser/0/position"), "position");
        if (!halting && at.value("Value", -1) != target) {
            tally.error("after the move to " + std::to_string(target) + " Position is " +
                        at.dump());
        }
        ++moves;
    }
}

// Keeps up to kHangingConnections open, each with half a request sent;
// counts the ones refused at once (503) and the ones dropped later.
void hangOn(unsigned short port, const std::atomic<bool>& stop, int& refused, int& dropped) {
    const std::string half = "GET /api/v1/focuser/0/position HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    std::vector<std::unique_ptr<HttpTestClient>> slots(kHangingConnections);
    while (!stop) {
        for (auto& slot : slots) {
            if (slot) {
                const int status = slot->read(0ms).status;
                if (status == 0 && !slot->closedByServer(0ms)) continue;
                ++(status == 503 ? refused : dropped);
            }
            slot = std::make_unique<HttpTestClient>(port);
            slot->send(half);
        }
        std::this_thread::sleep_for(50ms);
    }
}

TEST(AlpacaLoadTest, EightPollersAMoverAndAHangerWithoutErrorOrWaitingForTheWire) {
    ServedFocuser::Options options;
    options.pluginPath = TOVARIN_PLUGIN_PATH;
    options.line.focuser.position = kLow;
    options.line.focuser.stepsPerSecond = 5000;
    // Reports no oftener than the slowed line can carry them.
    options.line.focuser.reportIntervalMs = 500;
    options.line.sendByteMicros = kByteMicros;
    options.line.receiveByteMicros = kByteMicros;
    options.limits.connections = kConnectionCap;
    options.limits.requestTime = kRequestTime;
    ServedFocuser served(options);
    std::string error;
    ASSERT_TRUE(served.start(error)) << error;

    Tally tally;
    std::atomic<bool> stop{false};
    int moves = 0;
    int refused = 0;
    int dropped = 0;
    std::vector<std::thread> clients;
    for (int i = 0; i < kPollers; ++i) {
        clients.emplace_back(pollAtTenHertz, served.port(), i + 1, std::cref(stop),
                             std::ref(tally));
    }
    clients.emplace_back(moveBackAndForth, served.port(), std::cref(stop), std::ref(tally),
                         std::ref(moves));
    // After the others hold their connections: the hanger only takes what is left.
    std::this_thread::sleep_for(200ms);
    clients.emplace_back(hangOn, served.port(), std::cref(stop), std::ref(refused),
                         std::ref(dropped));
    std::this_thread::sleep_for(std::chrono::seconds(loadSeconds()));
    stop = true;
    for (auto& c : clients) c.join();

    const double worst =
        tally.polls.empty() ? 0 : *std::max_element(tally.polls.begin(), tally.polls.end());
    std::cout << "  " << tally.polls.size() << " polls in " << loadSeconds() << " s: p50 "
              << percentile(tally.polls, 0.5) << " ms, p99 " << percentile(tally.polls, 0.99)
              << " ms, worst " << worst << " ms; " << moves << " moves, halts answered in p50 "
              << percentile(tally.halts, 0.5) << " ms; " << refused
              << " hanging connections refused, " << dropped << " dropped\n";
    for (std::size_t i = 0; i < std::min<std::size_t>(tally.errors.size(), 10); ++i) {
        ADD_FAILURE() << tally.errors[i];
    }
    EXPECT_TRUE(tally.errors.empty()) << tally.errors.size() << " errors";
    EXPECT_GE(tally.polls.size(), static_cast<std::size_t>(kPollers * 2 * 5 * loadSeconds()))
        << "the pollers fell far behind ten a second";
    EXPECT_LT(worst, kShortestExchangeMs) << "a poll took as long as a conversation on the wire";
    EXPECT_GE(moves, 2);
    EXPECT_GT(refused, 0) << "the hanger never met the connection cap";
    if (std::chrono::seconds(loadSeconds()) > kRequestTime) {
        EXPECT_GT(dropped, 0) << "no unfinished request was ever dropped";
    }
}

}  // namespace
