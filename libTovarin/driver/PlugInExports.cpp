/*
 * Gives the host its C entry points: one supplies the plug-in's name, the other builds a driver
 * around the services passed in and hands it back through an out-parameter.
 */
#include <new>

#include "HostString.h"
#include "PlugInEntryPoints.h"
#include "TovarinDriver.h"
#include "driver/X2Focuser.h"

namespace {
constexpr char DisplayName[] = "X2Focuser Plug In";
}

extern "C" PLUGIN_EXPORT int sbPlugInName2(HostString& name) {
    name.setText(DisplayName);
    return 0;
}

extern "C" PLUGIN_EXPORT int sbPlugInFactory2(const char* /*selection*/, const int& instanceIndex,
                                              SerialPortService* serialPort,
                                              OpaqueHostService* service4,
                                              OpaqueHostService* service5, SettingsStore* settings,
                                              OpaqueHostService* service7, IoMutex* ioMutex,
                                              void* service9, void** driverOut) {
    *driverOut = nullptr;
    // The nothrow form yields null instead of throwing, so a failed allocation can be returned as
    // a status code; no constructor has run by then, so the services are untouched.
    auto* driver = new (std::nothrow) X2Focuser(serialPort, service4, service5, settings, service7,
                                                ioMutex, service9, instanceIndex);
    if (driver == nullptr) return DriverError::CreationFailed;
    // The root interface is the primary base, so this is the start of the object.
    *driverOut = static_cast<DriverRootInterface*>(driver);
    return 0;
}
