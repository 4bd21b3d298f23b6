#include <unistd.h>

#include <atomic>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "FocuserDriverInterface.h"
#include "FocuserTemperatureInterface.h"
#include "PtySessionTest.h"
#include "TovarinDriver.h"

namespace {

using ConcurrencyTest = PtySessionTest;

// Host threads as a busy host has them, all on one driver: one follows moves
// through position, one starts moves, one reads the temperature, one halts
// now and then, others ask what needs no device. The focuser must hear only
// whole commands, and every call must succeed, or give way to a halt.
TEST_F(ConcurrencyTest, HostThreadsNeverInterleaveOnTheWire) {
    constexpr int Moves = 40;
    SimulatedFocuser::Options o = fast();
    o.stepsPerSecond = 20000;
    o.reportIntervalMs = 5;
    startFocuser(o);
    startSession();
    ASSERT_EQ(session->link().openLink(), 0);
    FocuserGotoInterface2& motion = session->motion();

    std::atomic<bool> done{false};
    std::mutex failuresLock;
    std::set<std::string> failures;
    auto check = [&](int rc, const char* call) {
        if (rc == 0 || rc == DriverError::GaveWayToHalt) return;
        std::lock_guard<std::mutex> guard(failuresLock);
        failures.insert(std::string(call) + " gave " + std::to_string(rc));
    };
    std::atomic<int> polls{0};
    std::atomic<int> temperatures{0};
    std::atomic<int> halts{0};
    std::atomic<long> queries{0};

    std::vector<std::thread> threads;
    threads.emplace_back([&] {
        while (!done) {
            int position = 0;
            check(motion.position(position), "position");
            ++polls;
        }
    });
    // Only moves that went out count: one that gives way to a waiting halt
    // returns at once, and a run of those would leave the others no time.
    threads.emplace_back([&] {
        for (int started = 0; started < Moves;) {
            bool complete = false;
            while (!complete) {
                motion.isMoveComplete(complete);
                std::this_thread::yield();
            }
            const int rc = motion.startMove(started % 2 == 0 ? 300 : -300);
            check(rc, "startMove");
            if (rc == 0) ++started;
        }
        done = true;
    });
    threads.emplace_back([&] {
        while (!done) {
            double t = 0;
            check(session->temperature().getTemperature(t), "getTemperature");
            ++temperatures;
            ::usleep(10000);
        }
    });
    threads.emplace_back([&] {
        while (!done) {
            ::usleep(30000);
            check(motion.abortMove(), "abortMove");
            ++halts;
        }
    });
    for (int n = 0; n < 2; ++n) {
        threads.emplace_back([&] {
            while (!done) {
                bool complete = false;
                int limit = 0;
                check(session->link().linkIsOpen() ? 0 : -1, "linkIsOpen");
                check(motion.isMoveComplete(complete), "isMoveComplete");
                check(motion.maximumLimit(limit), "maximumLimit");
                if (limit != 60000) check(-2, "maximumLimit value");
                ++queries;
                std::this_thread::yield();
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(session->link().closeLink(), 0);

    EXPECT_TRUE(failures.empty()) << *failures.begin();
    EXPECT_TRUE(focuser->malformed().empty()) << focuser->malformed().front();
    EXPECT_GT(polls.load(), Moves);
    EXPECT_GT(temperatures.load(), 0);
    EXPECT_GT(halts.load(), 0);
    RecordProperty("positionPolls", polls.load());
    RecordProperty("temperatureReads", temperatures.load());
    RecordProperty("halts", halts.load());
    RecordProperty("stateQueries", static_cast<int>(queries.load()));
    RecordProperty("commandsHeard", static_cast<int>(focuser->commands().size()));
}

}  // namespace
