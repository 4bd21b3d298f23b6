#pragma once

#include "PlugInEntryPoints.h"

// The services a test hands the factory; whatever it leaves out is null.
struct HostServices {
    SerialPortService* serial = nullptr;
    OpaqueHostService* service4 = nullptr;
    OpaqueHostService* service5 = nullptr;
    SettingsStore* settings = nullptr;
    OpaqueHostService* service7 = nullptr;
    IoMutex* mutex = nullptr;
    void* service9 = nullptr;
    int instanceIndex = 0;
};

// The host's ten-argument factory call, through `factory` (the plug-in's own
// export, or one found in a loaded library). Null when it fails, with its
// result in `rc`.
inline void* makeDriver(PlugInFactoryFunction factory, const HostServices& s, int* rc = nullptr) {
    void* out = nullptr;
    const int result = factory(nullptr, s.instanceIndex, s.serial, s.service4, s.service5,
                               s.settings, s.service7, s.mutex, s.service9, &out);
    if (rc != nullptr) *rc = result;
    return result == 0 ? out : nullptr;
}
