#pragma once

#include <cstring>

#include "SettingsStore.h"

// Settings that answer every key with its default and keep nothing; it
// allocates nothing, so it stays out of the way of timings and allocation counts.
class DefaultsSettingsStore : public SettingsStore {
public:
    int readString(const char*, const char*, const char* defaultValue, char* out,
                   int outSize) override {
        std::strncpy(out, defaultValue, static_cast<std::size_t>(outSize - 1));
        out[outSize - 1] = '\0';
        return 0;
    }
    int writeString(const char*, const char*, const char*) override { return 0; }
};
