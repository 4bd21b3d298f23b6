#pragma once

inline constexpr char FocuserTemperatureInterfaceName[] =
    "com.bisque.TheSkyX.FocuserTemperatureInterface/1.0";

// The focuser's temperature sensor, in degrees Celsius.
class FocuserTemperatureInterface {
public:
    virtual ~FocuserTemperatureInterface() = default;
    virtual int getTemperature(double& out) = 0;
};
