#pragma once

#include "IoMutex.h"

// A lock for one thread alone: it records nothing and allocates nothing.
class NullIoMutex : public IoMutex {
public:
    int lock() override { return 0; }
    int unlock() override { return 0; }
};
