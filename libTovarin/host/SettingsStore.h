#pragma once

#include "InterfaceLifetime.h"

// The host's persistent settings, sections of keys holding texts. Owned by the
// driver once handed to the factory. The driver ignores both results.
class SettingsStore {
public:
    TOVARIN_INTERFACE_FIRST(SettingsStore)
    // Copies the stored text, or `defaultValue` when none is stored, into
    // `out`, NUL-terminated and cut to `outSize` bytes.
    virtual int readString(const char* section, const char* key, const char* defaultValue,
                           char* out, int outSize) = 0;
    virtual int writeString(const char* section, const char* key, const char* value) = 0;
    TOVARIN_INTERFACE_LAST(SettingsStore)
};
