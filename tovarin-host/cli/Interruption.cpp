#include "cli/Interruption.h"

#include <atomic>
#include <csignal>
#include <initializer_list>

namespace {

// Lock-free atomics, not volatile sig_atomic_t: the signal lands on one
// thread while the threads that wait on the serial line read it.
std::atomic<int> caught{0};
std::atomic<bool> shuttingDown{false};
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<bool>::is_always_lock_free,
              "a signal handler may touch only lock-free atomics");

extern "C" void note(int signal) {
    int none = 0;
    caught.compare_exchange_strong(none, signal);
}

}  // namespace

void Interruption::install() {
    struct sigaction action {};
    action.sa_handler = note;
    sigemptyset(&action.sa_mask);
    // No SA_RESTART: a wait on the serial line wakes up and sees the request.
    for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaction(signal, &action, nullptr);
    // A session whose terminal has gone must still halt the focuser, not die writing to it.
    std::signal(SIGPIPE, SIG_IGN);
}

bool Interruption::requested() { return caught != 0; }

int Interruption::exitStatus() {
    const int signal = caught.load();
    return 128 + (signal != 0 ? signal : SIGINT);
}

void Interruption::beginShutdown() { shuttingDown = true; }

bool Interruption::giveUp() { return caught != 0 && !shuttingDown; }
