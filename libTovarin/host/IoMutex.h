#pragma once

// The host's lock that serialises conversations with devices. Owned by the
// driver once handed to the factory; not recursive.
class IoMutex {
public:
    virtual ~IoMutex() = default;
    virtual int lock() = 0;
    virtual int unlock() = 0;
};
