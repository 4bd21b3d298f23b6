// The whole path at the speed of the real line: the built plug-in loaded
// with dlopen, the stand-in host's serial port, and the simulated focuser
// sending and taking every byte at the 9600-baud byte time. Each benchmark
// reports its time against the time its bytes alone take on the wire.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "FocuserDriverInterface.h"
#include "FocuserTemperatureInterface.h"
#include "TovarinDriver.h"
#include "services/CountingSerialPort.h"
#include "services/IniSettingsStore.h"
#include "services/PosixSerialPort.h"
#include "services/StdIoMutex.h"
#include "session/MoveFollower.h"
#include "session/PlugInLibrary.h"
#include "simulator/PtyFocuser.h"

namespace {

using Clock = std::chrono::steady_clock;

struct WireRig {
    WireRig() {
        PtyFocuser::Options o;
        o.focuser.position = 30000;
        // Reports back to back, as fast as the wire carries them.
        o.focuser.reportIntervalMs = 7;
        o.focuser.stepsPerSecond = 5000;
        o.sendByteMicros = o.receiveByteMicros = PtyFocuser::WireByteMicros;
        focuser = std::make_unique<PtyFocuser>(o);
        std::string error;
        if (!focuser->start(error)) throw std::runtime_error(error);
        library = PlugInLibrary::load(TOVARIN_PLUGIN_PATH, error);
        if (!library) throw std::runtime_error(error);
        auto settings = std::make_unique<IniSettingsStore>("/dev/null/unused");
        settings->overrideValue(TovarinDriver::SettingsSection, TovarinDriver::PortNameKey,
                                focuser->devicePath());
        counting = new CountingSerialPort(new PosixSerialPort);
        int rc = 0;
        driver = library->createDriver(std::unique_ptr<SerialPortService>(counting),
                                       std::move(settings), std::make_unique<StdIoMutex>(), rc);
        if (driver == nullptr || driver->openLink() != 0) throw std::runtime_error("no link");
        void* found = nullptr;
        driver->findInterface(FocuserTemperatureInterfaceName, &found);
        temperature = static_cast<FocuserTemperatureInterface*>(found);
    }
    ~WireRig() {
        delete driver;
        library.reset();
        focuser->stop();
    }

    std::unique_ptr<PtyFocuser> focuser;
    std::unique_ptr<PlugInLibrary> library;
    FocuserDriverInterface* driver = nullptr;
    FocuserTemperatureInterface* temperature = nullptr;
    CountingSerialPort* counting = nullptr;
};

// Times `call` per iteration and sets the counters: measured and wire time
// in milliseconds, and their ratio.
template <typename Call>
void againstTheWire(benchmark::State& state, WireRig& rig, Call call) {
    double measured = 0;
    long bytes = 0;
    for (auto _ : state) {
        const long before = rig.counting->bytes();
        const auto start = Clock::now();
        if (call() != 0) state.SkipWithError("the call failed");
        measured += std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        bytes += rig.counting->bytes() - before;
    }
    const double n = static_cast<double>(state.iterations());
    const double wire = static_cast<double>(bytes) * PtyFocuser::WireByteMicros / 1000.0;
    state.counters["bytes"] = static_cast<double>(bytes) / n;
    state.counters["measured_ms"] = measured / n;
    state.counters["wire_ms"] = wire / n;
    state.counters["ratio"] = wire > 0 ? measured / wire : 0;
}

void PositionQuery(benchmark::State& state) {
    WireRig rig;
    int position = 0;
    againstTheWire(state, rig, [&] { return rig.driver->position(position); });
}
BENCHMARK(PositionQuery)->Iterations(50)->UseRealTime()->Unit(benchmark::kMillisecond);

void MoveToDone(benchmark::State& state) {
    WireRig rig;
    int steps = 200;
    int position = rig.focuser->position();
    MoveFollower follower(*rig.driver, nullptr, MoveFollower::Rules{}, MoveFollower::Pace{},
                          MoveFollower::Callbacks{});
    againstTheWire(state, rig, [&] {
        const MoveFollower::Move& m = follower.follow(position, steps);
        position = m.to;
        steps = -steps;
        return m.ending == MoveFollower::Ending::Arrived ? 0 : -1;
    });
}
BENCHMARK(MoveToDone)->Iterations(10)->UseRealTime()->Unit(benchmark::kMillisecond);

// A GUI host follows a move with a poll every 500 ms and a temperature read
// before each: the time from the focuser's arrival to isMoveComplete true.
// Anything up to one poll interval is the host's pace, not the driver's.
void MoveEndAtHostPace(benchmark::State& state) {
    MoveFollower::Pace pace;
    pace.pollIntervalMs = 500;
    pace.temperatureFirst = true;
    WireRig rig;
    int steps = 1500;
    int position = rig.focuser->position();
    double lagSum = 0;
    double lagMax = 0;
    double lastPollSum = 0;
    for (auto _ : state) {
        std::atomic<bool> watching{true};
        Clock::time_point arrived{};
        // The move command takes a few byte times to reach the focuser.
        std::thread watcher([&] {
            while (watching && !rig.focuser->isMoving()) std::this_thread::yield();
            while (watching && rig.focuser->isMoving()) {
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
            arrived = Clock::now();
        });
        Clock::time_point pollStart{};
        MoveFollower::Callbacks callbacks;
        callbacks.polling = [&] { pollStart = Clock::now(); };
        MoveFollower follower(*rig.driver, rig.temperature, MoveFollower::Rules{}, pace, callbacks);
        const MoveFollower::Move& m = follower.follow(position, steps);
        position = m.to;
        const auto seen = Clock::now();
        watching = false;
        watcher.join();
        if (m.ending != MoveFollower::Ending::Arrived) state.SkipWithError("the move failed");
        const double lag = std::chrono::duration<double, std::milli>(seen - arrived).count();
        lagSum += lag;
        lastPollSum += std::chrono::duration<double, std::milli>(seen - pollStart).count();
        lagMax = std::max(lagMax, lag);
        steps = -steps;
    }
    state.counters["lag_ms"] = lagSum / static_cast<double>(state.iterations());
    state.counters["lag_max_ms"] = lagMax;
    // The poll that saw the end, catching up on everything queued since the last.
    state.counters["last_poll_ms"] = lastPollSum / static_cast<double>(state.iterations());
}
BENCHMARK(MoveEndAtHostPace)->Iterations(6)->UseRealTime()->Unit(benchmark::kMillisecond);

// A host polling position in a tight loop on one thread while the user
// clicks Abort on another: from abortMove called to abortMove returned, the
// halt on the wire. The read under way gives way at its next byte, so the
// goal is 50 ms at the 99th percentile, far below a 1 s byte time-out.
void HaltWhileAHostPolls(benchmark::State& state) {
    WireRig rig;
    std::atomic<bool> done{false};
    std::atomic<long> failures{0};
    std::thread poller([&] {
        for (int position = 0; !done;) {
            if (rig.driver->position(position) != 0) ++failures;
        }
    });
    std::vector<double> ms;
    int steps = 400;
    for (auto _ : state) {
        if (rig.driver->startMove(steps) != 0) ++failures;
        steps = -steps;
        // A few reports into the move.
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        const auto start = Clock::now();
        if (rig.driver->abortMove() != 0) ++failures;
        ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    done = true;
    poller.join();
    // Counted, not fatal, so that the timing still shows: a call just after a
    // halt meets the tail of a report still on its way, and should take the
    // answer behind it rather than fail.
    state.counters["failed_calls"] = static_cast<double>(failures.load());
    std::sort(ms.begin(), ms.end());
    const auto at = [&](double q) {
        return ms[std::min(ms.size() - 1,
                           static_cast<std::size_t>(q * static_cast<double>(ms.size())))];
    };
    state.counters["p50_ms"] = at(0.5);
    state.counters["p99_ms"] = at(0.99);
    state.counters["max_ms"] = ms.back();
}
BENCHMARK(HaltWhileAHostPolls)->Iterations(100)->UseRealTime()->Unit(benchmark::kMillisecond);

void TemperatureQuery(benchmark::State& state) {
    WireRig rig;
    double t = 0;
    againstTheWire(state, rig, [&] { return rig.temperature->getTemperature(t); });
}
BENCHMARK(TemperatureQuery)->Iterations(50)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
