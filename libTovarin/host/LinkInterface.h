#pragma once

inline constexpr char LinkInterfaceName[] = "com.bisque.TheSkyX.LinkInterface/1.0";

// Opening and closing the connection to the device.
class LinkInterface {
public:
    virtual ~LinkInterface() = default;
    virtual int openLink() = 0;
    virtual int closeLink() = 0;
    virtual bool linkIsOpen() = 0;
    virtual bool openLinkIsAbortable() { return false; }
};
