#pragma once

#include <string>

class SettingsStore;

// The server's UniqueID for its one focuser: a random UUID made the first
// time and kept in the settings file, so that clients know the device again
// after a restart.
class UniqueId {
public:
    static constexpr char Section[] = "Alpaca";
    static constexpr char Key[] = "UniqueID";

    // The stored one, or a new one stored now; "" with `error` set when it
    // cannot be stored.
    static std::string kept(SettingsStore& store, std::string& error);
    // A new version-4 UUID, lower case.
    static std::string fresh();
};
