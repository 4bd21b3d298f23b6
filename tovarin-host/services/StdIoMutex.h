#pragma once

#include <mutex>

#include "IoMutex.h"

class WaitSignal;

// The host's I/O lock on a standard mutex. With a signal shared with the
// serial port, a halt gets past the conversation that holds the lock at once:
// when a thread that marked a halt coming (WaitSignal::HaltComing) finds the
// lock held by another thread, lock() ends the port's waits until it holds
// the lock itself, so the read under way returns at once and the driver's
// conversation gives way. Any other lock() is a plain lock.
// Called on whichever thread calls the driver; `signal` outlives the lock.
class StdIoMutex : public IoMutex {
public:
    explicit StdIoMutex(WaitSignal* signal = nullptr) : signal(signal) {}

    int lock() override;
    int unlock() override;

private:
    WaitSignal* signal;
    std::mutex mutex;
};
