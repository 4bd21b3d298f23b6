#include "services/WaitSignal.h"

namespace {

// The signal whose halt this thread is about to send, if any.
thread_local const WaitSignal* haltingOn = nullptr;

}  // namespace

WaitSignal::HaltComing::HaltComing(WaitSignal& signal) noexcept : previous(haltingOn) {
    haltingOn = &signal;
}

WaitSignal::HaltComing::~HaltComing() { haltingOn = previous; }

bool WaitSignal::haltComingHere() const noexcept { return haltingOn == this; }

void WaitSignal::haltArrived() noexcept {
    if (haltingOn == this) haltingOn = nullptr;
}

// The count before the ring: a wait that wakes and looks sees it.
void WaitSignal::endWaits() noexcept {
    ending.fetch_add(1);
    ring();
}

void WaitSignal::resumeWaits() noexcept { ending.fetch_sub(1); }
