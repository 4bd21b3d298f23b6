#pragma once

#include "PlugInExport.h"

class HostString;
class IoMutex;
class OpaqueHostService;
class SerialPortService;
class SettingsStore;

// The two functions the host resolves by name after loading the library.
extern "C" {
// Sets the plug-in's display name; always returns 0.
PLUGIN_EXPORT int sbPlugInName2(HostString& name);

// Creates a new, independent driver that owns every service but `service9`,
// and stores it in `*driverOut`. Returns 0, or nonzero with null in
// `*driverOut` when the driver cannot be created; the services then stay the host's.
PLUGIN_EXPORT int sbPlugInFactory2(const char* selection, const int& instanceIndex,
                                   SerialPortService* serialPort, OpaqueHostService* service4,
                                   OpaqueHostService* service5, SettingsStore* settings,
                                   OpaqueHostService* service7, IoMutex* ioMutex, void* service9,
                                   void** driverOut);
}

using PlugInNameFunction = int (*)(HostString&);
using PlugInFactoryFunction = int (*)(const char*, const int&, SerialPortService*,
                                      OpaqueHostService*, OpaqueHostService*, SettingsStore*,
                                      OpaqueHostService*, IoMutex*, void*, void**);

inline constexpr char PlugInNameSymbol[] = "sbPlugInName2";
inline constexpr char PlugInFactorySymbol[] = "sbPlugInFactory2";
