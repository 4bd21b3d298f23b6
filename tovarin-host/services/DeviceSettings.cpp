/*
 * Lets several devices share one settings file by giving each its own section: device 0 has the
 * plain name, the others the name with a dot and their number. Reads and writes pass through
 * section, which adds the suffix, so callers go on using the plain name. withStoredPort goes the
 * other way and works out device numbers from the section names in the file.
 */
#include "services/DeviceSettings.h"

#include "TovarinDriver.h"
#include "services/IniSettingsStore.h"

namespace {

// A device number as a section's suffix writes it: digits, no leading zero.
bool deviceSuffix(const std::string& text, unsigned& device) {
    // At most three digits keep n at 999 or less. "12" is read as 1, then 12; "07", "1000" and
    // "2x" are refused.
    if (text.empty() || text.size() > 3 || (text[0] == '0' && text.size() > 1)) return false;
    unsigned n = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        n = n * 10 + static_cast<unsigned>(c - '0');
    }
    device = n;
    // 0 is refused because device 0 has the section without a suffix. The upper bound keeps the
    // number a valid index into the list in withStoredPort.
    return n > 0 && n < DeviceSettings::MaxDevices;
}

// Ignores case for A to Z only; other bytes must match exactly.
bool sameName(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

}  // namespace

DeviceSettings::DeviceSettings(std::shared_ptr<IniSettingsStore> file, unsigned device)
    : shared(std::move(file)), number(device) {}

std::string DeviceSettings::section(const std::string& name, unsigned device) {
    return device == 0 ? name : name + "." + std::to_string(device);
}

std::vector<unsigned> DeviceSettings::withStoredPort(const IniSettingsStore& file) {
    const std::string base = TovarinDriver::SettingsSection;
    // One slot for each device, so sections whose names differ only in case count once, and the
    // numbers come out in ascending order whatever the file's order.
    std::vector<bool> stored(MaxDevices, false);
    for (const std::string& s : file.sections()) {
        unsigned device = 0;
        const bool own = sameName(s, base) ||
                         (s.size() > base.size() + 1 && sameName(s.substr(0, base.size()), base) &&
                          s[base.size()] == '.' && deviceSuffix(s.substr(base.size() + 1), device));
        if (own && file.value(s, TovarinDriver::PortNameKey)) stored[device] = true;
    }
    std::vector<unsigned> devices;
    for (unsigned d = 0; d < MaxDevices; ++d) {
        if (stored[d]) devices.push_back(d);
    }
    return devices;
}

int DeviceSettings::readString(const char* section, const char* key, const char* defaultValue,
                               char* out, int outSize) {
    const bool port = section != nullptr && key != nullptr &&
                      sameName(section, TovarinDriver::SettingsSection) &&
                      sameName(key, TovarinDriver::PortNameKey);
    // A numbered device with no stored port gets "" instead of the caller's default, so it does
    // not end up on the same default port as device 0. The parameter hides the method's name,
    // hence this->section.
    return shared->readString(this->section(section, number).c_str(), key,
                              port && number > 0 ? "" : defaultValue, out, outSize);
}

int DeviceSettings::writeString(const char* section, const char* key, const char* value) {
    return shared->writeString(this->section(section, number).c_str(), key, value);
}

// The fallback stands in only when the key has no stored value in this device's own section;
// device 0's section is not consulted for the others.
std::string DeviceSettings::option(const std::string& name, const std::string& fallback) const {
    return shared->value(section(TovarinDriver::SettingsSection, number), name).value_or(fallback);
}

bool DeviceSettings::setOption(const std::string& name, const std::string& value) {
    // The store answers 0 for success, which becomes true here.
    return shared->writeString(section(TovarinDriver::SettingsSection, number).c_str(),
                               name.c_str(), value.c_str()) == 0;
}
