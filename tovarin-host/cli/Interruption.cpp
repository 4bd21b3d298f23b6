#include "cli/Interruption.h"

#include <atomic>

namespace {

// Lock-free atomics, not volatile sig_atomic_t: the signal lands on one
// thread while the threads that wait on the serial line read it.
std::atomic<int> caught{0};
std::atomic<bool> shuttingDown{false};
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<bool>::is_always_lock_free,
              "a signal handler may touch only lock-free atomics");

}  // namespace

void Interruption::note(int request) {
    int none = 0;
    caught.compare_exchange_strong(none, request);
}

int Interruption::noted() { return caught.load(); }

bool Interruption::requested() { return caught != 0; }

void Interruption::beginShutdown() { shuttingDown = true; }

bool Interruption::giveUp() { return caught != 0 && !shuttingDown; }
