#pragma once

#include <condition_variable>
#include <mutex>
#include <thread>

#include "IoMutex.h"

// The host's I/O lock as two callers share it: the host's own thread, which
// the fuzzer never lets wait, and a second caller whose halt waits for the
// lock until the host hands it over. The moment of every hand-over is the
// fuzzer's choice, so a run that involves both threads is repeatable. It
// knows which thread holds it, so that I/O without it, or the lock taken
// twice by one thread, shows.
class HandOverMutex : public IoMutex {
public:
    // The thread that makes it is the host's.
    HandOverMutex();

    int lock() override;
    int unlock() override;

    bool heldByCaller() const;
    bool callerIsHost() const { return std::this_thread::get_id() == host; }
    bool heldByAnyone() const;
    bool lockedTwice() const;
    // How many times the lock was taken, by either caller.
    int locks() const;

    // Returns once the second caller waits for the lock.
    void waitForTheSecondCaller();
    // Lets the waiting second caller take the lock (the host holds it not).
    void handOver();

private:
    mutable std::mutex state;
    std::condition_variable changed;
    const std::thread::id host;
    std::thread::id owner;
    bool twice = false;
    int taken = 0;
    bool secondWaiting = false;
    bool handedOver = false;
};
