/*
 * Declares how a host opens, closes and queries a driver's connection, under an interface name of
 * its own.
 */
#pragma once

#include "InterfaceLifetime.h"

inline constexpr char LinkInterfaceName[] = "com.bisque.TheSkyX.LinkInterface/1.0";

// Opening and closing the connection to the device.
class LinkInterface {
public:
    TOVARIN_INTERFACE_FIRST(LinkInterface)
    virtual int openLink() = 0;
    virtual int closeLink() = 0;
    virtual bool linkIsOpen() = 0;
    // Answers false unless the driver overrides it.
    virtual bool openLinkIsAbortable() { return false; }
    TOVARIN_INTERFACE_LAST(LinkInterface)
};
