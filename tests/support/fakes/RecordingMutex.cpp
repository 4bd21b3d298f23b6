/*
 * Counts lock and unlock without ever blocking; the depth kept between them shows a second lock
 * taken before the unlock.
 */
#include "fakes/RecordingMutex.h"

#include "fakes/Journal.h"

RecordingMutex::~RecordingMutex() {
    if (journal != nullptr) journal->add("~mutex");
}

int RecordingMutex::lock() {
    if (depth > 0) lockedTwice = true;
    ++depth;
    ++locks;
    if (journal != nullptr) journal->add("lock");
    return 0;
}

int RecordingMutex::unlock() {
    --depth;
    ++unlocks;
    if (journal != nullptr) journal->add("unlock");
    return 0;
}
