#pragma once

#include <string>

#include "OpaqueHostService.h"
#include "fakes/Journal.h"

// A host service the driver only owns; the journal shows when it is deleted.
class RecordingService : public OpaqueHostService {
public:
    RecordingService(Journal* journal, std::string name)
        : journal(journal), name(std::move(name)) {}
    ~RecordingService() override {
        if (journal != nullptr) journal->add("~" + name);
    }

private:
    Journal* journal;
    std::string name;
};
