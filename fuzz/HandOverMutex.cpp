/*
 * Keeps the lock's owner as a thread id, where a default id means nobody, and guards it with an
 * inner mutex held only briefly. The host takes the lock at once or aborts; the second caller
 * sleeps in lock until handOver has been called and the owner is gone. waitForTheSecondCaller lets
 * the host see that sleep begin.
 */
#include "HandOverMutex.h"

#include <cstdio>
#include <cstdlib>

HandOverMutex::HandOverMutex() : host(std::this_thread::get_id()) {}

int HandOverMutex::lock() {
    const std::thread::id me = std::this_thread::get_id();
    std::unique_lock<std::mutex> hold(state);
    // Counted on entry, before any wait, so a second caller still waiting is already included.
    ++taken;
    if (owner == me) {
        twice = true;  // not recursive: the real lock would deadlock here
        return 0;
    }
    if (me == host) {
        // The second caller holds the lock only while the host waits for it
        // to finish, so the host never finds it taken.
        if (owner != std::thread::id()) {
            std::fprintf(stderr, "the host found its lock held by the second caller\n");
            std::abort();
        }
        owner = me;
        return 0;
    }
    secondWaiting = true;
    changed.notify_all();
    changed.wait(hold, [&] { return handedOver && owner == std::thread::id(); });
    owner = me;
    secondWaiting = false;
    // Clearing the flag makes one handOver good for one taking of the lock; a second taking waits
    // for another.
    handedOver = false;
    return 0;
}

int HandOverMutex::unlock() {
    std::lock_guard<std::mutex> hold(state);
    owner = std::thread::id();
    changed.notify_all();
    return 0;
}

bool HandOverMutex::heldByCaller() const {
    std::lock_guard<std::mutex> hold(state);
    return owner == std::this_thread::get_id();
}

bool HandOverMutex::heldByAnyone() const {
    std::lock_guard<std::mutex> hold(state);
    return owner != std::thread::id();
}

bool HandOverMutex::lockedTwice() const {
    std::lock_guard<std::mutex> hold(state);
    return twice;
}

int HandOverMutex::locks() const {
    std::lock_guard<std::mutex> hold(state);
    return taken;
}

void HandOverMutex::waitForTheSecondCaller() {
    std::unique_lock<std::mutex> hold(state);
    changed.wait(hold, [&] { return secondWaiting; });
}

void HandOverMutex::handOver() {
    std::lock_guard<std::mutex> hold(state);
    handedOver = true;
    changed.notify_all();
}
