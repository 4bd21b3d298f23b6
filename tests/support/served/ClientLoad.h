#pragma once

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "served/HttpTestClient.h"

// The clients of a busy night at once, each on a thread of its own, against
// an Alpaca focuser on 127.0.0.1: pollers that read Position and IsMoving at
// a client's pace, one that moves the focuser back and forth (halting some
// of the moves), and one that keeps opening connections and never finishes a
// request on them. For the load test and the latency benchmark.
class ClientLoad {
public:
    struct Options {
        int pollers = 8;
        std::chrono::milliseconds pollPeriod{100};
        // Positions the mover goes between.
        int low = 20000;
        int high = 26000;
        // Every third move halted this long after it starts (0: none halted).
        std::chrono::milliseconds haltAfter{300};
        // Connections held with half a request each (0: no such client).
        int hangingConnections = 80;
    };
    struct Results {
        std::vector<double> pollMs;
        std::vector<double> haltMs;
        // What went wrong, one line each.
        std::vector<std::string> errors;
        int moves = 0;
        // Hanging connections answered 503 at once, and ones dropped later.
        int refused = 0;
        int dropped = 0;

        static double percentile(std::vector<double> values, double p);
        double worstPoll() const;
    };

    ClientLoad(unsigned short port, Options options);
    ~ClientLoad();
    ClientLoad(const ClientLoad&) = delete;
    ClientLoad& operator=(const ClientLoad&) = delete;

    // The pollers and the mover first, on connections of their own; the
    // hanger a moment later, so it takes only what places are left.
    void start();
    Results stop();

private:
    void poll(int id);
    void move();
    void hang();
    void recordPoll(double ms);
    void recordError(const std::string& what);
    // The answer's JSON when it is a plain success; an error recorded otherwise.
    nlohmann::json check(const HttpTestClient::Response& r, const std::string& what);

    const unsigned short port;
    const Options options;
    std::atomic<bool> stopping{false};
    std::vector<std::thread> threads;
    std::mutex lock;
    Results results;
};
