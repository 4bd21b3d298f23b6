#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <iostream>
#include <string>
#include <thread>

#include "served/ClientLoad.h"
#include "served/ServedFocuser.h"

// Many clients at once against the whole server over the simulated focuser:
// eight that poll Position and IsMoving ten times a second, one that moves
// the focuser back and forth (and halts some moves), and one that keeps
// opening connections and never finishes a request on them. Nothing may
// fail, and no poll may wait for the wire. TOVARIN_LOAD_SECONDS sets how
// long it runs (12 s by default; 60 for the long run in the README).
namespace {

using namespace std::chrono_literals;

// The line is slowed to 250 baud, a fortieth of a real one's 9600, so that a
// request that waited for a conversation on it would stand out by far, even
// on a machine busy with other work.
constexpr int kByteMicros = 40000;
// The shortest conversation on that line: "?P#" out and three bytes back.
constexpr double kShortestExchangeMs = 6 * kByteMicros / 1000.0;
constexpr std::size_t kConnectionCap = 64;
constexpr auto kRequestTime = 2s;

int loadSeconds() {
    const char* text = std::getenv("TOVARIN_LOAD_SECONDS");
    return text ? std::max(1, std::atoi(text)) : 12;
}

TEST(AlpacaLoadTest, EightPollersAMoverAndAHangerWithoutErrorOrWaitingForTheWire) {
    ClientLoad::Options load;
    ServedFocuser::Options options;
    options.pluginPath = TOVARIN_PLUGIN_PATH;
    options.line.focuser.position = load.low;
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

    ClientLoad clients(served.port(), load);
    clients.start();
    std::this_thread::sleep_for(std::chrono::seconds(loadSeconds()));
    const auto r = clients.stop();

    using R = ClientLoad::Results;
    std::cout << "  " << r.pollMs.size() << " polls in " << loadSeconds() << " s: p50 "
              << R::percentile(r.pollMs, 0.5) << " ms, p99 " << R::percentile(r.pollMs, 0.99)
              << " ms, worst " << r.worstPoll() << " ms; " << r.moves
              << " moves; halts answered in p50 " << R::percentile(r.haltMs, 0.5) << " ms; "
              << r.refused << " hanging connections refused, " << r.dropped << " dropped\n";
    for (std::size_t i = 0; i < std::min<std::size_t>(r.errors.size(), 10); ++i) {
        ADD_FAILURE() << r.errors[i];
    }
    EXPECT_TRUE(r.errors.empty()) << r.errors.size() << " errors";
    EXPECT_GE(r.pollMs.size(), static_cast<std::size_t>(load.pollers * 2 * 5 * loadSeconds()))
        << "the pollers fell far behind their pace";
    EXPECT_LT(r.worstPoll(), kShortestExchangeMs)
        << "a poll took as long as a conversation on the wire";
    EXPECT_GE(r.moves, 2);
    EXPECT_GT(r.refused, 0) << "the hanger never met the connection cap";
    if (std::chrono::seconds(loadSeconds()) > kRequestTime) {
        EXPECT_GT(r.dropped, 0) << "no unfinished request was ever dropped";
    }
}

}  // namespace
