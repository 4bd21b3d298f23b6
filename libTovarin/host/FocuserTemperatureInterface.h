/*
 * Declares a separately named interface with a single query, which puts the reading in `out` and
 * returns an int status.
 */
#pragma once

#include "InterfaceLifetime.h"

inline constexpr char FocuserTemperatureInterfaceName[] =
    "com.bisque.TheSkyX.FocuserTemperatureInterface/1.0";

// The focuser's temperature sensor, in degrees Celsius.
class FocuserTemperatureInterface {
public:
    TOVARIN_INTERFACE_FIRST(FocuserTemperatureInterface)
    virtual int getTemperature(double& out) = 0;
    TOVARIN_INTERFACE_LAST(FocuserTemperatureInterface)
};
