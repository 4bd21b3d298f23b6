/*
 * Answers settings from a map keyed by section and key, so a value written is the one read back
 * later; a pair not in the map gives the caller's default.
 */
#include "fakes/RecordingSettingsStore.h"

#include <cstring>

#include "fakes/Journal.h"

RecordingSettingsStore::~RecordingSettingsStore() {
    if (journal != nullptr) journal->add("~settings");
}

int RecordingSettingsStore::readString(const char* section, const char* key,
                                       const char* defaultValue, char* out, int outSize) {
    if (journal != nullptr) journal->add(std::string("settings read ") + section + " " + key);
    lastReadSize = outSize;
    auto it = values.find({section, key});
    std::string value = it == values.end() ? defaultValue : it->second;
    // One byte is kept for the terminator: with outSize 4, "12345" comes back as "123". outSize
    // must be at least 1.
    std::size_t n = std::min(value.size(), static_cast<std::size_t>(outSize - 1));
    std::memcpy(out, value.data(), n);
    out[n] = '\0';
    return 0;
}

int RecordingSettingsStore::writeString(const char* section, const char* key, const char* value) {
    if (journal != nullptr) {
        journal->add(std::string("settings write ") + section + " " + key + " " + value);
    }
    values[{section, key}] = value;
    return 0;
}
