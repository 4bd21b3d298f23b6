#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "SettingsStore.h"

// The host's settings in a small INI-style text file:
//
//     [Tovarin]
//     PortName = /dev/ttyUSB0
//
// A value that would not survive that form as it stands (leading or trailing
// blanks, quotes, backslashes, control characters) is written in double
// quotes with backslash escapes. Every write replaces the file atomically, so
// a crash leaves either the old file or the new one.
class IniSettingsStore : public SettingsStore {
public:
    // $XDG_CONFIG_HOME/tovarin/settings.ini, else ~/.config/tovarin/settings.ini.
    static std::string defaultPath();

    explicit IniSettingsStore(std::string path);

    // Reads the file; a missing file is an empty store. False, with `error`
    // naming the file and the line, when it cannot be read or makes no sense.
    bool load(std::string& error);

    int readString(const char* section, const char* key, const char* defaultValue, char* out,
                   int outSize) override;
    // 0, or nonzero with lastError() set when the file could not be replaced;
    // the old file then stays as it was.
    int writeString(const char* section, const char* key, const char* value) override;

    // Answers `value` for this key from now on, without storing it.
    void overrideValue(const std::string& section, const std::string& key, std::string value);

    const std::string& path() const { return file; }
    const std::string& lastError() const { return failure; }

private:
    bool save();
    // The last value stored for the key (a hand-edited file may repeat one).
    const std::string* find(const std::string& section, const std::string& key) const;

    std::string file;
    // Sections and keys in the order first seen, so a rewrite keeps the file's layout.
    std::vector<std::pair<std::string, std::vector<std::pair<std::string, std::string>>>> sections;
    std::map<std::pair<std::string, std::string>, std::string> overrides;
    std::string failure;
};
