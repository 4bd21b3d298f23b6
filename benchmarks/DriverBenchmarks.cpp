// The driver's own cost per host call, over a focuser that answers at once:
// what the plug-in adds on top of the serial line.
#include <sys/resource.h>

#include <chrono>
#include <memory>

#include <benchmark/benchmark.h>

#include "FocuserDriverInterface.h"
#include "FocuserTemperatureInterface.h"
#include "InstructionCounter.h"
#include "PlugInEntryPoints.h"
#include "TovarinDriver.h"
#include "fakes/DefaultsSettingsStore.h"
#include "fakes/InstantFocuserPort.h"
#include "fakes/MakeDriver.h"
#include "fakes/NullIoMutex.h"

namespace {

// A driver made by the factory, as the host makes it, and called through the
// host's interfaces.
struct Rig {
    explicit Rig(int reportsPerMove = 4) : port(new InstantFocuserPort(reportsPerMove)) {
        HostServices services;
        services.serial = port;
        services.settings = new DefaultsSettingsStore;
        services.mutex = new NullIoMutex;
        driver = static_cast<FocuserDriverInterface*>(
            static_cast<DriverRootInterface*>(makeDriver(sbPlugInFactory2, services)));
        void* found = nullptr;
        driver->findInterface(FocuserTemperatureInterfaceName, &found);
        temperature = static_cast<FocuserTemperatureInterface*>(found);
    }
    ~Rig() { delete driver; }
    Rig(const Rig&) = delete;
    Rig& operator=(const Rig&) = delete;

    InstantFocuserPort* port;
    FocuserDriverInterface* driver = nullptr;
    FocuserTemperatureInterface* temperature = nullptr;
};

// Runs `call` once per iteration; reports instructions per call where the machine counts them.
template <typename Call>
void measure(benchmark::State& state, Call call) {
    InstructionCounter counter;
    std::uint64_t instructions = 0;
    for (auto _ : state) {
        counter.start();
        call();
        instructions += counter.stop();
    }
    if (counter.available()) {
        state.counters["instructions"] = benchmark::Counter(static_cast<double>(instructions),
                                                            benchmark::Counter::kAvgIterations);
    }
}

void OpenLink(benchmark::State& state) {
    Rig rig;
    measure(state, [&] { benchmark::DoNotOptimize(rig.driver->openLink()); });
}
BENCHMARK(OpenLink);

void Position(benchmark::State& state) {
    Rig rig;
    rig.driver->openLink();
    int position = 0;
    measure(state, [&] { benchmark::DoNotOptimize(rig.driver->position(position)); });
}
BENCHMARK(Position);

void PositionDuringMove(benchmark::State& state) {
    Rig rig(1 << 30);
    rig.driver->openLink();
    rig.driver->startMove(TovarinDriver::MaxMoveSteps);
    int position = 0;
    measure(state, [&] { benchmark::DoNotOptimize(rig.driver->position(position)); });
}
BENCHMARK(PositionDuringMove);

// A move from rest needs the one before it ended: each iteration starts one and halts it.
void StartMoveAndHalt(benchmark::State& state) {
    Rig rig;
    rig.driver->openLink();
    int steps = 100;
    measure(state, [&] {
        benchmark::DoNotOptimize(rig.driver->startMove(steps));
        rig.driver->abortMove();
        steps = -steps;
    });
}
BENCHMARK(StartMoveAndHalt);

void Temperature(benchmark::State& state) {
    Rig rig;
    rig.driver->openLink();
    double t = 0;
    measure(state, [&] { benchmark::DoNotOptimize(rig.temperature->getTemperature(t)); });
}
BENCHMARK(Temperature);

void AbortMove(benchmark::State& state) {
    Rig rig;
    rig.driver->openLink();
    measure(state, [&] { benchmark::DoNotOptimize(rig.driver->abortMove()); });
}
BENCHMARK(AbortMove);

long residentKilobytes() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// One long move, followed report by report: the last thousand position calls
// must cost what the first thousand did, and the process must not grow.
void PositionThroughLongMove(benchmark::State& state) {
    using Clock = std::chrono::steady_clock;
    const int reports = static_cast<int>(state.range(0));
    constexpr int Window = 1000;
    double firstNs = 0;
    double lastNs = 0;
    long growthKb = 0;
    for (auto _ : state) {
        Rig rig(reports);
        rig.driver->openLink();
        rig.driver->startMove(TovarinDriver::MaxMoveSteps);
        const long rssBefore = residentKilobytes();
        int position = 0;
        bool complete = false;
        int calls = 0;
        auto windowStart = Clock::now();
        while (!complete) {
            rig.driver->position(position);
            rig.driver->isMoveComplete(complete);
            ++calls;
            if (calls == Window) {
                firstNs =
                    std::chrono::duration<double, std::nano>(Clock::now() - windowStart).count() /
                    Window;
            }
            if (calls == reports - Window) windowStart = Clock::now();
        }
        lastNs = std::chrono::duration<double, std::nano>(Clock::now() - windowStart).count() /
                 (calls - (reports - Window));
        growthKb = residentKilobytes() - rssBefore;
    }
    state.counters["reports"] = reports;
    state.counters["first_1000_ns"] = firstNs;
    state.counters["last_1000_ns"] = lastNs;
    state.counters["rss_growth_kb"] = static_cast<double>(growthKb);
}
BENCHMARK(PositionThroughLongMove)
    ->Arg(10000)
    ->Arg(1000000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
