/*
 * Declares how a host asks a driver for its version, returned directly, and its details, written
 * into a HostString.
 */
#pragma once

#include "InterfaceLifetime.h"

class HostString;

// Identity of the driver itself.
class DriverInfoInterface {
public:
    TOVARIN_INTERFACE_FIRST(DriverInfoInterface)
    virtual double driverVersion() = 0;
    virtual void driverDetails(HostString& out) = 0;
    TOVARIN_INTERFACE_LAST(DriverInfoInterface)
};
