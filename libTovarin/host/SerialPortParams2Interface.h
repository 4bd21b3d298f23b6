#pragma once

#include "InterfaceLifetime.h"

class HostString;

inline constexpr char SerialPortParams2InterfaceName[] =
    "com.bisque.TheSkyX.SerialPortParams2Interface/1.0";

// The serial line settings the host shows to the user. Only the port name can
// change; the rest is fixed by the device.
class SerialPortParams2Interface {
public:
    TOVARIN_INTERFACE_FIRST(SerialPortParams2Interface)
    virtual void getPortName(HostString& out) const = 0;
    virtual void setPortName(const char* name) = 0;
    virtual int getBaudRate() const = 0;
    virtual void setBaudRate(int value) = 0;
    virtual bool baudRateIsFixed() const = 0;
    virtual int getParity() const = 0;
    virtual void setParity(int value) = 0;
    virtual bool parityIsFixed() const = 0;
    virtual int getDataBits() const { return 8; }
    virtual void setDataBits(int /*value*/) {}
    virtual bool dataBitsAreFixed() const { return true; }
    virtual int getStopBits() const { return 1; }
    virtual void setStopBits(int /*value*/) {}
    virtual bool stopBitsAreFixed() const { return true; }
    virtual int getFlowControl() const { return 0; }
    virtual void setFlowControl(int /*value*/) {}
    virtual bool flowControlIsFixed() const { return true; }
    TOVARIN_INTERFACE_LAST(SerialPortParams2Interface)
};
