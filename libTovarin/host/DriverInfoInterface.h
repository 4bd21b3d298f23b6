#pragma once

class HostString;

// Identity of the driver itself.
class DriverInfoInterface {
public:
    virtual ~DriverInfoInterface() = default;
    virtual double driverVersion() = 0;
    virtual void driverDetails(HostString& out) = 0;
};
