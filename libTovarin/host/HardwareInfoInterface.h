/*
 * Declares five text questions about a device, each answered by filling the HostString passed in,
 * so none of them returns a status to the host.
 */
#pragma once

#include "InterfaceLifetime.h"

class HostString;

// Identity of the device, answered without talking to it.
class HardwareInfoInterface {
public:
    TOVARIN_INTERFACE_FIRST(HardwareInfoInterface)
    virtual void deviceShortName(HostString& out) = 0;
    virtual void deviceLongName(HostString& out) = 0;
    virtual void deviceDescription(HostString& out) = 0;
    virtual void deviceFirmwareVersion(HostString& out) = 0;
    virtual void deviceModel(HostString& out) = 0;
    TOVARIN_INTERFACE_LAST(HardwareInfoInterface)
};
