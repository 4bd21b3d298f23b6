#include "cli/Interruption.h"

#include <atomic>

#include "services/WaitSignal.h"

namespace {

// Lock-free atomics, not volatile sig_atomic_t: the signal lands on one
// thread while the threads that wait on the serial line read it.
std::atomic<int> caught{0};
std::atomic<bool> shuttingDown{false};
// Set once the signal is made: a handler may not make it (nor wait for a static's guard).
std::atomic<WaitSignal*> bell{nullptr};
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<bool>::is_always_lock_free &&
                  std::atomic<WaitSignal*>::is_always_lock_free,
              "a signal handler may touch only lock-free atomics");

}  // namespace

void Interruption::note(int request) {
    int none = 0;
    caught.compare_exchange_strong(none, request);
    if (WaitSignal* signal = bell.load()) signal->ring();
}

int Interruption::noted() { return caught.load(); }

bool Interruption::requested() { return caught != 0; }

void Interruption::beginShutdown() { shuttingDown = true; }

bool Interruption::giveUp() { return caught != 0 && !shuttingDown; }

WaitSignal* Interruption::waitSignal() {
    static WaitSignal* const made = [] {
        auto* signal = new WaitSignal;
        bell = signal;
        return signal;
    }();
    return made;
}
