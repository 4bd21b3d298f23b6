// The Alpaca server as a client sees it: the whole server (plug-in, serial
// port, owner of the driver, protocol, HTTP) over simulated focusers at the
// speed of the real 9600-baud line, reached over HTTP on 127.0.0.1.
// Each benchmark reports the p50 and p99 of its measure in milliseconds.
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "served/ClientLoad.h"
#include "served/HttpTestClient.h"
#include "served/ServedFocuser.h"
#include "simulator/PtyFocuser.h"

namespace {

using Clock = std::chrono::steady_clock;
using Json = nlohmann::json;
using namespace std::chrono_literals;

constexpr char kForm[] = "Content-Type: application/x-www-form-urlencoded\r\n";
// How often the benchmark looks at the focuser's side of the line.
constexpr auto kWatch = 200us;
// A poller's pace, and the crowd's round, in the benchmarks of many connections.
constexpr auto kPeriod = 100ms;

ServedFocuser::Options realLine() {
    ServedFocuser::Options o;
    o.pluginPath = TOVARIN_PLUGIN_PATH;
    o.line.focuser.position = 20000;
    o.line.sendByteMicros = o.line.receiveByteMicros = PtyFocuser::WireByteMicros;
    return o;
}

double millisSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

void percentiles(benchmark::State& state, const std::vector<double>& ms) {
    state.counters["p50_ms"] = ClientLoad::Results::percentile(ms, 0.5);
    state.counters["p99_ms"] = ClientLoad::Results::percentile(ms, 0.99);
    state.counters["samples"] = static_cast<double>(ms.size());
}

Json call(HttpTestClient& client, const std::string& method, const std::string& member,
          const std::string& body = "") {
    const auto r =
        client.request(method, "/api/v1/focuser/0/" + member, body, method == "PUT" ? kForm : "");
    const Json answer = Json::parse(r.body, nullptr, false);
    if (r.status != 200 || !answer.is_object() || answer.value("ErrorNumber", -1) != 0) {
        throw std::runtime_error(method + " " + member + ": HTTP " + std::to_string(r.status) +
                                 " " + r.body);
    }
    return answer;
}

void waitUntilStill(HttpTestClient& client) {
    const auto end = Clock::now() + 60s;
    while (call(client, "GET", "ismoving").value("Value", true)) {
        if (Clock::now() > end) throw std::runtime_error("the move never ended");
        std::this_thread::sleep_for(5ms);
    }
}

// Eight clients polling Position and IsMoving at 10 Hz, a ninth moving the
// focuser back and forth and halting some moves, and one holding
// connections with unfinished requests: the latency of every poll.
void RequestLatencyUnderLoad(benchmark::State& state) {
    ServedFocuser served(realLine());
    std::string error;
    if (!served.start(error)) return state.SkipWithError(error.c_str());
    ClientLoad::Results results;
    for (auto _ : state) {
        ClientLoad clients(served.port(), ClientLoad::Options{});
        clients.start();
        std::this_thread::sleep_for(std::chrono::seconds(state.range(0)));
        results = clients.stop();
    }
    if (!results.errors.empty()) return state.SkipWithError(results.errors.front().c_str());
    percentiles(state, results.pollMs);
    state.counters["worst_ms"] = results.worstPoll();
    state.counters["moves"] = results.moves;
}
BENCHMARK(RequestLatencyUnderLoad)->Arg(20)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

// From sending PUT halt at a random moment of a move to the focuser having
// taken in the whole "CH#" (the simulator's own record of its last byte):
// the HTTP request, the session's halt from the network thread, the owner's
// read under way ended at once, and 3 bytes on the wire. The moment is
// uniform over two seconds of the move, whatever the focuser's report
// interval (the argument, in ms; 0 for a focuser that sends no reports while
// it moves, whose reads run out only after 2 s). Goal: p99 within 1.2 times
// the wire time of "CH#" plus 1 ms.
void HaltToTheWire(benchmark::State& state) {
    const int interval = static_cast<int>(state.range(0));
    ServedFocuser::Options o = realLine();
    if (interval > 0) o.line.focuser.reportIntervalMs = interval;
    o.line.focuser.faults.silentReports = interval == 0;
    ServedFocuser served(o);
    std::string error;
    if (!served.start(error)) return state.SkipWithError(error.c_str());
    HttpTestClient client(served.port());
    PtyFocuser& focuser = served.focuser();
    std::mt19937 random(std::random_device{}());
    std::uniform_int_distribution<int> momentMicros(0, 2'000'000 - 1);
    std::vector<double> ms;
    int target = 40000;
    try {
        for (auto _ : state) {
            call(client, "PUT", "move", "Position=" + std::to_string(target));
            target = target == 40000 ? 0 : 40000;
            while (!focuser.isMoving()) std::this_thread::sleep_for(kWatch);
            std::this_thread::sleep_for(std::chrono::microseconds(momentMicros(random)));
            const std::size_t before = focuser.commands().size();
            const auto start = Clock::now();
            call(client, "PUT", "halt");
            std::optional<Clock::time_point> heard;
            for (const auto end = start + 10s; !(heard = focuser.heard("CH#", before));) {
                if (Clock::now() > end) throw std::runtime_error("no halt reached the focuser");
                std::this_thread::sleep_for(kWatch);
            }
            ms.push_back(std::chrono::duration<double, std::milli>(*heard - start).count());
            waitUntilStill(client);
        }
    } catch (const std::exception& e) {
        return state.SkipWithError(e.what());
    }
    percentiles(state, ms);
    state.counters["max_ms"] = *std::max_element(ms.begin(), ms.end());
    const double wire = 3 * PtyFocuser::WireByteMicros / 1000.0;
    state.counters["goal_ms"] = 1.2 * wire + 1;
}
BENCHMARK(HaltToTheWire)
    ->ArgName("report_ms")
    ->Arg(5)
    ->Arg(100)
    ->Arg(1000)
    ->Arg(0)
    ->Iterations(100)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// From the focuser's end of a move (its "DONE" on the way) to a client's
// GET ismoving reading false, asked every millisecond: the owner's follow
// poll, at most one poll interval, is most of it.
void DoneToIsMovingFalse(benchmark::State& state) {
    ServedFocuser served(realLine());
    std::string error;
    if (!served.start(error)) return state.SkipWithError(error.c_str());
    HttpTestClient client(served.port());
    PtyFocuser& focuser = served.focuser();
    std::vector<double> ms;
    int target = 20200;
    try {
        for (auto _ : state) {
            call(client, "PUT", "move", "Position=" + std::to_string(target));
            target = target == 20200 ? 20000 : 20200;
            while (!focuser.isMoving()) std::this_thread::sleep_for(kWatch);
            while (focuser.isMoving()) std::this_thread::sleep_for(kWatch);
            const auto done = Clock::now();
            while (call(client, "GET", "ismoving").value("Value", true)) {
                std::this_thread::sleep_for(1ms);
            }
            ms.push_back(millisSince(done));
        }
    } catch (const std::exception& e) {
        return state.SkipWithError(e.what());
    }
    percentiles(state, ms);
    state.counters["follow_poll_ms"] = served.timing().followPollMs;
}
BENCHMARK(DoneToIsMovingFalse)->Iterations(40)->UseRealTime()->Unit(benchmark::kMillisecond);

// Eight ordinary clients (127.0.0.1) polling Position at 10 Hz on kept-alive
// connections beside a crowd of a thousand connections, half of them silent,
// half trickling a header a byte at a time and never ending it, which opens
// new ones as the server closes them: from one address (127.0.0.3), or from
// a thousand (127.1.0.1 to 127.1.3.232: any program on this machine can use
// all of 127/8, and an IPv6 host has as many). Each poller starts at a random
// moment of the crowd's round and keeps a jittered pace, so the polls fall at
// random moments of its churn. The latency of every poll and how many were
// not answered; beside them, a client opening a fresh connection for each
// request at 10 Hz, which waits in the listener's backlog behind the crowd.
void PollersBesideAThousandIdleOrTricklingConnections(benchmark::State& state) {
    constexpr std::size_t kCrowd = 1000;
    constexpr int kPollers = 8;
    const auto crowdAddresses = static_cast<std::size_t>(state.range(0));
    rlimit files{};
    ::getrlimit(RLIMIT_NOFILE, &files);
    files.rlim_cur = std::min<rlim_t>(files.rlim_max, 4 * kCrowd);
    if (::setrlimit(RLIMIT_NOFILE, &files) != 0 || files.rlim_cur < 3 * kCrowd) {
        return state.SkipWithError("too few file descriptors for a thousand connections");
    }
    ServedFocuser served(realLine());
    std::string error;
    if (!served.start(error)) return state.SkipWithError(error.c_str());
    const unsigned short port = served.port();
    auto crowdAddress = [&](std::size_t i) {
        if (crowdAddresses <= 1) return std::string("127.0.0.3");
        const std::size_t n = i % crowdAddresses + 1;
        return "127.1." + std::to_string(n / 256) + "." + std::to_string(n % 256);
    };
    std::atomic<bool> stopping{false};
    std::atomic<long> reopened{0};
    std::thread crowd([&] {
        const std::string header = "GET /api/v1/focuser/0/position HTTP/1.1\r\nHost: 127.0.0.1\r\n";
        std::vector<std::unique_ptr<HttpTestClient>> held(kCrowd);
        std::vector<std::size_t> sent(kCrowd, 0);
        while (!stopping) {
            for (std::size_t i = 0; i < kCrowd && !stopping; ++i) {
                if (!held[i] || held[i]->closedByServer(0ms)) {
                    if (held[i]) ++reopened;
                    held[i] = std::make_unique<HttpTestClient>(port, "127.0.0.1", crowdAddress(i));
                    sent[i] = 0;
                }
                // Every other one trickles the next byte of a header it never ends.
                if (i % 2 == 1 && sent[i] < header.size())
                    held[i]->send(header.substr(sent[i]++, 1));
            }
            std::this_thread::sleep_for(kPeriod);
        }
    });
    std::this_thread::sleep_for(2s);

    struct Polls {
        std::vector<double> ms;
        std::size_t failed = 0;
    };
    // A request every period, jittered by up to a fifth of it either way.
    auto pace = [](std::mt19937& random) {
        std::uniform_int_distribution<int> jitter(-20, 20);
        return kPeriod + std::chrono::milliseconds(jitter(random));
    };
    std::vector<Polls> kept(kPollers);
    Polls fresh;
    const std::uint32_t seed = std::random_device{}();
    for (auto _ : state) {
        const auto end = Clock::now() + std::chrono::seconds(state.range(1));
        std::vector<std::thread> pollers;
        for (int p = 0; p < kPollers; ++p) {
            pollers.emplace_back([&, p] {
                std::mt19937 random(seed + static_cast<std::uint32_t>(p));
                std::this_thread::sleep_for(
                    std::chrono::milliseconds(std::uniform_int_distribution<int>(0, 99)(random)));
                auto connection = std::make_unique<HttpTestClient>(port);
                while (Clock::now() < end) {
                    const auto start = Clock::now();
                    const auto r = connection->request("GET", "/api/v1/focuser/0/position");
                    kept[p].ms.push_back(millisSince(start));
                    if (r.status != 200) {
                        ++kept[p].failed;
                        // As a client does once its connection is gone.
                        connection = std::make_unique<HttpTestClient>(port);
                    }
                    std::this_thread::sleep_until(start + pace(random));
                }
            });
        }
        std::mt19937 random(seed + kPollers);
        while (Clock::now() < end) {
            const auto start = Clock::now();
            HttpTestClient once(port);
            fresh.failed += once.request("GET", "/api/v1/focuser/0/position").status != 200;
            fresh.ms.push_back(millisSince(start));
            std::this_thread::sleep_until(start + pace(random));
        }
        for (auto& t : pollers) t.join();
    }
    stopping = true;
    crowd.join();
    std::vector<double> ms;
    std::size_t failed = 0;
    for (const auto& k : kept) {
        ms.insert(ms.end(), k.ms.begin(), k.ms.end());
        failed += k.failed;
    }
    percentiles(state, ms);
    state.counters["failed"] = static_cast<double>(failed);
    state.counters["worst_ms"] = *std::max_element(ms.begin(), ms.end());
    state.counters["crowd_reopened"] = static_cast<double>(reopened);
    state.counters["fresh_p99_ms"] = ClientLoad::Results::percentile(fresh.ms, 0.99);
    state.counters["fresh_failed"] = static_cast<double>(fresh.failed);
    if (failed > 0) {
        state.SkipWithError((std::to_string(failed) + " of " + std::to_string(ms.size()) +
                             " polls on kept-alive connections not answered")
                                .c_str());
    }
}
BENCHMARK(PollersBesideAThousandIdleOrTricklingConnections)
    ->ArgNames({"addresses", "s"})
    ->Args({1, 15})
    ->Args({1000, 15})
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kSecond);

// Eight clients sending PUT halt in a loop at a focuser that has frozen in
// the middle of a move (it sends nothing more, so each halt waits out a byte's
// time-out behind the owner's read): the latency of another client's GET of
// name and ismoving meanwhile. No halt holds a network thread.
void RequestsWhileEightClientsHaltAFrozenFocuser(benchmark::State& state) {
    ServedFocuser served(realLine());
    std::string error;
    if (!served.start(error)) return state.SkipWithError(error.c_str());
    HttpTestClient client(served.port());
    std::vector<double> ms;
    try {
        call(client, "PUT", "move", "Position=40000");
        while (!served.focuser().isMoving()) std::this_thread::sleep_for(kWatch);
        SimulatedFocuser::Faults frozen;
        frozen.silent = true;
        served.focuser().setFaults(frozen);
        for (auto _ : state) {
            std::atomic<bool> stop{false};
            std::vector<std::thread> halters;
            for (int i = 0; i < 8; ++i) {
                halters.emplace_back([&] {
                    HttpTestClient halter(served.port());
                    while (!stop) halter.request("PUT", "/api/v1/focuser/0/halt", "", kForm);
                });
            }
            const auto end = Clock::now() + std::chrono::seconds(state.range(0));
            while (Clock::now() < end) {
                for (const char* member : {"name", "ismoving"}) {
                    const auto asked = Clock::now();
                    call(client, "GET", member);
                    ms.push_back(millisSince(asked));
                }
                std::this_thread::sleep_for(5ms);
            }
            stop = true;
            for (auto& t : halters) t.join();
        }
    } catch (const std::exception& e) {
        return state.SkipWithError(e.what());
    }
    percentiles(state, ms);
    state.counters["worst_ms"] = *std::max_element(ms.begin(), ms.end());
}
BENCHMARK(RequestsWhileEightClientsHaltAFrozenFocuser)
    ->Arg(10)
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kSecond);

// What the first of three focusers goes through while the others are polled.
enum class Trouble { Alone, Silent, HungUp };

// Three focusers behind one server, each on a pseudo-terminal of its own at
// the real line speed: the first in trouble (its line gone silent in the
// middle of a move, every read waiting out its time-out; or hung up, gone
// from under the driver), with a client asking it to connect and to halt
// every half second; the second halting in a loop (a move, then halts sent
// back to back at a random moment of it); the third moving back and forth.
// Two pollers for each ask its Position and IsMoving at 10 Hz, each from a
// random moment and jittered, so the polls fall at any moment of the others'
// trouble. Alone: the third focuser on a server of its own, moving back and
// forth and polled the same way, the figure to hold the others to. The
// latency of every poll, of each focuser's and of all.
void PollsOfEachFocuserWhileAnotherIsInTrouble(benchmark::State& state) {
    const auto trouble = static_cast<Trouble>(state.range(0));
    const std::size_t focusers = trouble == Trouble::Alone ? 1 : 3;
    ServedFocuser::Options o = realLine();
    o.focusers = focusers;
    ServedFocuser served(o);
    std::string error;
    if (!served.start(error)) return state.SkipWithError(error.c_str());
    const unsigned short port = served.port();
    const std::size_t moving = focusers - 1;
    auto path = [](std::size_t device, const std::string& member) {
        return "/api/v1/focuser/" + std::to_string(device) + "/" + member;
    };
    std::atomic<bool> stopping{false};
    std::atomic<long> halted{0};
    std::vector<std::string> errors;
    std::mutex errorLock;
    auto failed = [&](const std::string& what) {
        std::lock_guard<std::mutex> hold(errorLock);
        errors.push_back(what);
    };
    std::vector<std::thread> work;
    try {
        if (trouble != Trouble::Alone) {
            HttpTestClient client(port);
            call(client, "PUT", "move", "Position=40000");
            while (!served.focuser(0).isMoving()) std::this_thread::sleep_for(kWatch);
            SimulatedFocuser::Faults f;
            if (trouble == Trouble::Silent) f.silent = true;
            if (trouble == Trouble::HungUp) f.hangUpAfterReports = 1;
            served.focuser(0).setFaults(f);
            // Asked of it all the same, as clients do of a focuser that went quiet.
            work.emplace_back([&] {
                HttpTestClient asker(port);
                while (!stopping) {
                    asker.request("PUT", path(0, "connect"), "", kForm);
                    asker.request("PUT", path(0, "halt"), "", kForm);
                    std::this_thread::sleep_for(500ms);
                }
            });
            work.emplace_back([&] {
                HttpTestClient halter(port);
                std::mt19937 random(std::random_device{}());
                int target = 40000;
                while (!stopping) {
                    halter.request("PUT", path(1, "move"), "Position=" + std::to_string(target),
                                   kForm);
                    target = target == 40000 ? 0 : 40000;
                    std::this_thread::sleep_for(std::chrono::milliseconds(
                        std::uniform_int_distribution<int>(0, 400)(random)));
                    for (int i = 0; i < 5; ++i) {
                        halter.request("PUT", path(1, "halt"), "", kForm);
                        ++halted;
                    }
                    while (!stopping && Json::parse(halter.request("GET", path(1, "ismoving")).body,
                                                    nullptr, false)
                                            .value("Value", false)) {
                        std::this_thread::sleep_for(20ms);
                    }
                }
            });
        }
        work.emplace_back([&] {
            HttpTestClient mover(port);
            int target = 40000;
            while (!stopping) {
                mover.request("PUT", path(moving, "move"), "Position=" + std::to_string(target),
                              kForm);
                target = target == 40000 ? 20000 : 40000;
                while (!stopping && Json::parse(mover.request("GET", path(moving, "ismoving")).body,
                                                nullptr, false)
                                        .value("Value", false)) {
                    std::this_thread::sleep_for(20ms);
                }
            }
        });
    } catch (const std::exception& e) {
        stopping = true;
        for (auto& t : work) t.join();
        return state.SkipWithError(e.what());
    }

    // By the focuser asked: its polls' latencies.
    std::vector<std::vector<double>> ms(focusers);
    std::mutex msLock;
    const std::uint32_t seed = std::random_device{}();
    for (auto _ : state) {
        const auto end = Clock::now() + std::chrono::seconds(state.range(1));
        std::vector<std::thread> pollers;
        for (std::size_t p = 0; p < 2 * focusers; ++p) {
            pollers.emplace_back([&, p] {
                const std::size_t device = p / 2;
                std::mt19937 random(seed + static_cast<std::uint32_t>(p));
                std::uniform_int_distribution<int> jitter(-20, 20);
                std::this_thread::sleep_for(
                    std::chrono::milliseconds(std::uniform_int_distribution<int>(0, 99)(random)));
                HttpTestClient poller(port);
                std::vector<double> own;
                bool position = p % 2 == 0;
                while (Clock::now() < end) {
                    const auto start = Clock::now();
                    const auto r =
                        poller.request("GET", path(device, position ? "position" : "ismoving"));
                    own.push_back(millisSince(start));
                    if (r.status != 200) {
                        failed("focuser " + std::to_string(device) + ": HTTP " +
                               std::to_string(r.status));
                    }
                    position = !position;
                    std::this_thread::sleep_until(start + kPeriod +
                                                  std::chrono::milliseconds(jitter(random)));
                }
                std::lock_guard<std::mutex> hold(msLock);
                ms[device].insert(ms[device].end(), own.begin(), own.end());
            });
        }
        for (auto& t : pollers) t.join();
    }
    stopping = true;
    for (auto& t : work) t.join();
    if (!errors.empty()) return state.SkipWithError(errors.front().c_str());
    std::vector<double> all;
    for (const auto& m : ms) all.insert(all.end(), m.begin(), m.end());
    percentiles(state, all);
    state.counters["worst_ms"] = *std::max_element(all.begin(), all.end());
    if (trouble == Trouble::Alone) return;
    const char* names[] = {"in_trouble", "halting", "moving"};
    for (std::size_t d = 0; d < focusers; ++d) {
        state.counters[std::string(names[d]) + "_p99_ms"] =
            ClientLoad::Results::percentile(ms[d], 0.99);
    }
    state.counters["halts"] = static_cast<double>(halted);
}
BENCHMARK(PollsOfEachFocuserWhileAnotherIsInTrouble)
    ->ArgNames({"trouble", "s"})
    ->Args({static_cast<int>(Trouble::Alone), 15})
    ->Args({static_cast<int>(Trouble::Silent), 15})
    ->Args({static_cast<int>(Trouble::HungUp), 15})
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
