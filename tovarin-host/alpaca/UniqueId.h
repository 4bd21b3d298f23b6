#pragma once

#include <string>

class SettingsStore;

// A focuser's UniqueID: a random UUID made the first time and kept with
// that device's settings (focuser 0's in [Alpaca], focuser N's in
// [Alpaca.N]), so that clients know the device again after a restart. It
// goes with the device's number, as its port and options do.
class UniqueId {
public:
    static constexpr char Section[] = "Alpaca";
    static constexpr char Key[] = "UniqueID";

    // The stored one, or a new one stored now; "" with `error` set when it
    // cannot be stored. `store` is the device's view of the settings.
    static std::string kept(SettingsStore& store, std::string& error);
    // A new version-4 UUID, lower case.
    static std::string fresh();
};
