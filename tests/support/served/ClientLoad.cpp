/*
 * Loads a focuser server from several threads and gathers timings, counts and errors in one
 * Results. start() launches the pollers, the mover and, if asked for, the hanger; each loops until
 * stop() sets the flag, and stop() joins them before it copies the results. The threads write to
 * the results under one lock. Answers to the pollers and the mover go through check(), which turns
 * anything but a plain success into an error line.
 */
#include "served/ClientLoad.h"

#include <algorithm>
#include <memory>

namespace {

using Clock = std::chrono::steady_clock;
using Json = nlohmann::json;
using namespace std::chrono_literals;

// How long a move may take before the mover calls it stuck.
constexpr auto kLongestMove = 30s;
constexpr auto kMoverPoll = 50ms;
// The hanger's pause between rounds of its connections.
constexpr auto kHangerRound = 50ms;
constexpr char kForm[] = "Content-Type: application/x-www-form-urlencoded\r\n";

double millisSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

}  // namespace

// Takes the value at the truncated rank, without interpolation: for 10 values and p 0.95 the index
// is 8.55, cut to 8, the second largest. p must lie between 0 and 1. The values come as a copy
// because they are sorted here.
double ClientLoad::Results::percentile(std::vector<double> values, double p) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[static_cast<std::size_t>(p * static_cast<double>(values.size() - 1))];
}

double ClientLoad::Results::worstPoll() const {
    return pollMs.empty() ? 0 : *std::max_element(pollMs.begin(), pollMs.end());
}

ClientLoad::ClientLoad(unsigned short port, Options options) : port(port), options(options) {}

ClientLoad::~ClientLoad() { stop(); }

void ClientLoad::start() {
    for (int i = 0; i < options.pollers; ++i) threads.emplace_back(&ClientLoad::poll, this, i + 1);
    threads.emplace_back(&ClientLoad::move, this);
    if (options.hangingConnections > 0) {
        std::this_thread::sleep_for(200ms);
        threads.emplace_back(&ClientLoad::hang, this);
    }
}

ClientLoad::Results ClientLoad::stop() {
    // A thread looks at the flag only between rounds, so the join can last as long as the mover's
    // current move. The flag is never cleared: one object serves one run. A second call, as from
    // the destructor, finds no threads left to join.
    stopping = true;
    for (auto& t : threads) t.join();
    threads.clear();
    std::lock_guard<std::mutex> hold(lock);
    return results;
}

void ClientLoad::poll(int id) {
    auto client = std::make_unique<HttpTestClient>(port);
    auto next = Clock::now();
    int transaction = 0;
    while (!stopping) {
        for (const char* member : {"position", "ismoving"}) {
            const std::string target = std::string("/api/v1/focuser/0/") + member +
                                       "?ClientID=" + std::to_string(id) +
                                       "&ClientTransactionID=" + std::to_string(++transaction);
            const auto start = Clock::now();
            const auto r = client->request("GET", target);
            recordPoll(millisSince(start));
            check(r, target);
            // Status 0 means no whole response came. A late answer on the old connection would be
            // taken for that of the next request, so a new one is opened.
            if (r.status == 0) client = std::make_unique<HttpTestClient>(port);
        }
        // Counted from the schedule and not from the last answer: with a period of 100 ms and 30
        // ms spent on the two requests, the sleep is 70 ms. After an overrun the rounds follow at
        // once until the schedule is caught up.
        next += options.pollPeriod;
        std::this_thread::sleep_until(next);
    }
}

void ClientLoad::move() {
    HttpTestClient client(port);
    for (int n = 0; !stopping; ++n) {
        const int target = n % 2 ? options.low : options.high;
        // Rounds 2, 5, 8 and so on are halted. As the target alternates as well, the halts fall on
        // the high and the low target in turn.
        const bool halting = options.haltAfter.count() > 0 && n % 3 == 2;
        check(client.request("PUT", "/api/v1/focuser/0/move", "Position=" + std::to_string(target),
                             kForm),
              "move");
        if (halting) {
            std::this_thread::sleep_for(options.haltAfter);
            const auto start = Clock::now();
            const auto r = client.request("PUT", "/api/v1/focuser/0/halt", "", kForm);
            {
                // The scope ends before check(), which takes the same non-recursive mutex when it
                // records an error.
                std::lock_guard<std::mutex> hold(lock);
                results.haltMs.push_back(millisSince(start));
            }
            check(r, "halt");
        }
        const auto end = Clock::now() + kLongestMove;
        bool moving = true;
        while (moving && Clock::now() < end) {
            std::this_thread::sleep_for(kMoverPoll);
            moving = check(client.request("GET", "/api/v1/focuser/0/ismoving"), "ismoving")
                         .value("Value", false);
        }
        if (moving) recordError("a move to " + std::to_string(target) + " never ended");
        const Json at = check(client.request("GET", "/api/v1/focuser/0/position"), "position");
        // A halted move may stop anywhere, so its position is not compared with the target.
        if (!halting && at.value("Value", -1) != target) {
            recordError("after the move to " + std::to_string(target) + " Position is " +
                        at.dump());
        }
        std::lock_guard<std::mutex> hold(lock);
        ++results.moves;
    }
}

void ClientLoad::hang() {
    const std::string half = "GET /api/v1/focuser/0/position HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    std::vector<std::unique_ptr<HttpTestClient>> slots(
        static_cast<std::size_t>(options.hangingConnections));
    int refused = 0;
    int dropped = 0;
    while (!stopping) {
        for (auto& slot : slots) {
            if (slot) {
                const int status = slot->read(0ms).status;
                // Neither an answer nor a close so far: the server still holds this connection,
                // and it is left alone.
                if (status == 0 && !slot->closedByServer(0ms)) continue;
                // A 503 counts as refused; any other answer, or a close without one, counts as
                // dropped. The slot is then filled again, so the two counts can exceed the number
                // of slots.
                ++(status == 503 ? refused : dropped);
            }
            slot = std::make_unique<HttpTestClient>(port);
            slot->send(half);
        }
        std::this_thread::sleep_for(kHangerRound);
    }
    // The counts are local until the loop ends, so they appear in the results only once the hanger
    // has finished.
    std::lock_guard<std::mutex> hold(lock);
    results.refused = refused;
    results.dropped = dropped;
}

void ClientLoad::recordPoll(double ms) {
    std::lock_guard<std::mutex> hold(lock);
    results.pollMs.push_back(ms);
}

void ClientLoad::recordError(const std::string& what) {
    std::lock_guard<std::mutex> hold(lock);
    results.errors.push_back(what);
}

Json ClientLoad::check(const HttpTestClient::Response& r, const std::string& what) {
    // With exceptions off, a body that is no JSON gives a discarded value, which is not an object
    // and so ends up as an error line. An answer without ErrorNumber counts as -1, a failure too.
    const Json answer = Json::parse(r.body, nullptr, false);
    if (r.status != 200 || !answer.is_object() || answer.value("ErrorNumber", -1) != 0) {
        recordError(what + ": HTTP " + std::to_string(r.status) + " " + r.body);
        return Json();
    }
    return answer;
}
