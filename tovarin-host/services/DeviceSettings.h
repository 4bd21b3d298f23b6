#pragma once

#include <memory>
#include <string>
#include <vector>

#include "SettingsStore.h"

class IniSettingsStore;

// One device's place in the settings file that every device of a program
// shares. Device 0's sections have the names they have always had
// ([Tovarin], [Alpaca]), so the file of a one-focuser setup is device 0's;
// device N's are the same names with ".N" after them ([Tovarin.1],
// [Alpaca.1]). Each instance of the plug-in is handed one as its settings
// store, so that its port ("Tovarin", "PortName") is its own device's.
//
// The driver's default port is the first focuser's: to any other device's
// driver, a port neither stored nor given for the run is "", which opens
// nothing, so that no command reaches focuser 0 in another's name.
//
// Besides the port, a device's own options (the server's backlash, its
// temperature compensation, ...) are kept in the same section through
// option() and setOption(). Safe from any thread: the file takes turns.
class DeviceSettings : public SettingsStore {
public:
    // The most devices one program drives: each is a plug-in instance with a
    // serial port and threads of its own, and a pier has a few telescopes.
    static constexpr unsigned MaxDevices = 16;

    DeviceSettings(std::shared_ptr<IniSettingsStore> file, unsigned device);

    unsigned device() const { return number; }
    IniSettingsStore& file() const { return *shared; }

    // The section `name` as device `device` keeps it: "Tovarin", "Tovarin.1".
    static std::string section(const std::string& name, unsigned device);
    // The devices for which `file` holds a stored port, in number order.
    static std::vector<unsigned> withStoredPort(const IniSettingsStore& file);

    // As the file reads `section` of this device (see above for the port).
    int readString(const char* section, const char* key, const char* defaultValue, char* out,
                   int outSize) override;
    // 0, or nonzero with file().lastError() set.
    int writeString(const char* section, const char* key, const char* value) override;

    // This device's stored option `name`, or `fallback` when none is stored.
    std::string option(const std::string& name, const std::string& fallback = "") const;
    // Stores it; false, with file().lastError() saying why, when the file
    // could not be written (the old value then stays).
    bool setOption(const std::string& name, const std::string& value);

private:
    const std::shared_ptr<IniSettingsStore> shared;
    const unsigned number;
};
