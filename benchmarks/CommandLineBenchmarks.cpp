// The command line as a person runs it: `tovarin-host move` driving the
// simulated focuser at the speed of the real 9600-baud line, in a process of
// its own, and Ctrl-C (SIGINT) pressed at a random moment of the move.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "fakes/TemporaryFolder.h"
#include "simulator/PtyFocuser.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

double percentile(std::vector<double> values, double p) {
    std::sort(values.begin(), values.end());
    return values[static_cast<std::size_t>(p * static_cast<double>(values.size() - 1))];
}

// tovarin-host with these words after its global options, its output thrown away.
pid_t spawnHost(const std::string& settings, const std::string& port,
                const std::vector<std::string>& words) {
    std::vector<std::string> all{
        TOVARIN_HOST_PATH, "--plugin", TOVARIN_PLUGIN_PATH, "--settings", settings, "--port", port};
    all.insert(all.end(), words.begin(), words.end());
    std::vector<char*> argv;
    for (auto& w : all) argv.push_back(w.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    for (int fd : {0, 1, 2}) {
        posix_spawn_file_actions_addopen(&files, fd, "/dev/null", fd == 0 ? O_RDONLY : O_WRONLY, 0);
    }
    pid_t pid = -1;
    const int rc = ::posix_spawn(&pid, argv[0], &files, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&files);
    if (rc != 0) throw std::runtime_error("cannot start " + all[0]);
    return pid;
}

// From Ctrl-C at a random moment of a move (uniform over its first two
// seconds) to the focuser having taken in the whole "CH#": the signal, the
// handler's ring ending the read under way, the follower's halt, and 3 bytes
// on the wire. The argument is the focuser's report interval in ms (0: no
// reports while it moves).
void CtrlCToTheWire(benchmark::State& state) {
    const int interval = static_cast<int>(state.range(0));
    PtyFocuser::Options o;
    o.focuser.position = 30000;
    if (interval > 0) o.focuser.reportIntervalMs = interval;
    o.focuser.faults.silentReports = interval == 0;
    o.sendByteMicros = o.receiveByteMicros = PtyFocuser::WireByteMicros;
    PtyFocuser focuser(o);
    std::string error;
    if (!focuser.start(error)) return state.SkipWithError(error.c_str());
    TemporaryFolder folder("ctrl-c-bench");
    const std::string settings = folder / "settings.ini";
    std::mt19937 random(std::random_device{}());
    std::uniform_int_distribution<int> momentMicros(0, 2'000'000 - 1);
    std::vector<double> ms;
    // Far ends in turn, so that the halts never walk the focuser to a limit.
    int target = 50000;
    try {
        for (auto _ : state) {
            const pid_t host =
                spawnHost(settings, focuser.devicePath(), {"goto", std::to_string(target)});
            target = target == 50000 ? 10000 : 50000;
            for (const auto end = Clock::now() + 20s; !focuser.isMoving();) {
                if (Clock::now() > end) throw std::runtime_error("the move never began");
                std::this_thread::sleep_for(200us);
            }
            std::this_thread::sleep_for(std::chrono::microseconds(momentMicros(random)));
            const std::size_t before = focuser.commands().size();
            const auto start = Clock::now();
            ::kill(host, SIGINT);
            std::optional<Clock::time_point> heard;
            for (const auto end = start + 10s; !(heard = focuser.heard("CH#", before));) {
                if (Clock::now() > end) throw std::runtime_error("no halt reached the focuser");
                std::this_thread::sleep_for(200us);
            }
            ms.push_back(std::chrono::duration<double, std::milli>(*heard - start).count());
            int status = 0;
            ::waitpid(host, &status, 0);
        }
    } catch (const std::exception& e) {
        return state.SkipWithError(e.what());
    }
    state.counters["p50_ms"] = percentile(ms, 0.5);
    state.counters["p99_ms"] = percentile(ms, 0.99);
    state.counters["max_ms"] = *std::max_element(ms.begin(), ms.end());
}
BENCHMARK(CtrlCToTheWire)
    ->ArgName("report_ms")
    ->Arg(5)
    ->Arg(100)
    ->Arg(1000)
    ->Arg(0)
    ->Iterations(40)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
