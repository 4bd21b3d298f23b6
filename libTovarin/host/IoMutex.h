#pragma once

#include "InterfaceLifetime.h"

// The host's lock that serialises conversations with devices. Owned by the
// driver once handed to the factory; not recursive.
class IoMutex {
public:
    TOVARIN_INTERFACE_FIRST(IoMutex)
    virtual int lock() = 0;
    virtual int unlock() = 0;
    TOVARIN_INTERFACE_LAST(IoMutex)
};
