/*
 * Stands in for the host's settings with a public map, which a test can fill before a read and
 * look into after a write.
 */
#pragma once

#include <map>
#include <string>
#include <utility>

#include "SettingsStore.h"

struct Journal;

// Settings kept in memory; every read and write goes to the journal.
class RecordingSettingsStore : public SettingsStore {
public:
    explicit RecordingSettingsStore(Journal* journal = nullptr) : journal(journal) {}
    ~RecordingSettingsStore() override;

    int readString(const char* section, const char* key, const char* defaultValue, char* out,
                   int outSize) override;
    int writeString(const char* section, const char* key, const char* value) override;

    std::map<std::pair<std::string, std::string>, std::string> values;
    // The buffer size given to the latest readString, 0 before the first.
    int lastReadSize = 0;

private:
    Journal* journal;
};
