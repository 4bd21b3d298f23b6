#include "cli/Interruption.h"

#include <atomic>
#include <cstddef>

#include "services/DeviceSettings.h"
#include "services/WaitSignal.h"

namespace {

// Lock-free atomics, not volatile sig_atomic_t: the signal lands on one
// thread while the threads that wait on the serial line read it.
std::atomic<int> caught{0};
std::atomic<bool> shuttingDown{false};
// One for each focuser served at once. Each is set once made and never
// destroyed: a handler may not make one, nor wait for anything.
constexpr std::size_t Bells = DeviceSettings::MaxDevices;
std::atomic<WaitSignal*> bells[Bells];
std::atomic<bool> lent[Bells];
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<bool>::is_always_lock_free &&
                  std::atomic<WaitSignal*>::is_always_lock_free,
              "a signal handler may touch only lock-free atomics");

}  // namespace

void Interruption::note(int request) {
    int none = 0;
    caught.compare_exchange_strong(none, request);
    for (auto& bell : bells) {
        if (WaitSignal* signal = bell.load()) signal->ring();
    }
}

int Interruption::noted() { return caught.load(); }

bool Interruption::requested() { return caught != 0; }

void Interruption::beginShutdown() { shuttingDown = true; }

bool Interruption::giveUp() { return caught != 0 && !shuttingDown; }

std::shared_ptr<WaitSignal> Interruption::waitSignal() {
    for (std::size_t i = 0; i < Bells; ++i) {
        bool free = false;
        if (!lent[i].compare_exchange_strong(free, true)) continue;
        WaitSignal* signal = bells[i].load();
        if (signal == nullptr) {
            signal = new WaitSignal;
            bells[i] = signal;
        }
        // Whatever rang it before is no news to its new session.
        signal->hush();
        return std::shared_ptr<WaitSignal>(signal, [i](WaitSignal*) { lent[i] = false; });
    }
    return nullptr;
}
