#pragma once

#include "InterfaceLifetime.h"

// The first view the host holds of any driver; every other interface is
// reached through findInterface or as a base of the driver object.
class DriverRootInterface {
public:
    TOVARIN_INTERFACE_FIRST(DriverRootInterface)
    virtual int deviceType() = 0;
    // Stores the interface named by the exact text `identifier` in `*out`, or
    // null when the driver offers none by that name. Always returns 0.
    virtual int findInterface(const char* identifier, void** out) = 0;
    TOVARIN_INTERFACE_LAST(DriverRootInterface)
};
