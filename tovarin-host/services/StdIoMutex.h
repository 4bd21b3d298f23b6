#pragma once

#include <mutex>

#include "IoMutex.h"

// The host's I/O lock on a standard mutex.
class StdIoMutex : public IoMutex {
public:
    int lock() override;
    int unlock() override;

private:
    std::mutex mutex;
};
