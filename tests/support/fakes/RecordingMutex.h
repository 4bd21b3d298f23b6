#pragma once

#include "IoMutex.h"

struct Journal;

// Records lock and unlock, and notices a second lock taken while held (the
// host's mutex is not recursive).
class RecordingMutex : public IoMutex {
public:
    explicit RecordingMutex(Journal* journal = nullptr) : journal(journal) {}
    ~RecordingMutex() override;

    int lock() override;
    int unlock() override;

    bool held() const { return depth > 0; }
    int locks = 0;
    int unlocks = 0;
    bool lockedTwice = false;

private:
    Journal* journal;
    int depth = 0;
};
