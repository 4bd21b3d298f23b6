#pragma once

#include <string>

#include "simulator/SimulatedFocuser.h"

// The simulated focuser's misbehaviours by name, as a user asks for them:
// the one list from which the command line's choices and help come.
class FaultCatalogue {
public:
    struct Fault {
        const char* name;
        const char* help;
        void (*apply)(SimulatedFocuser::Faults& faults);
    };

    static const Fault* begin();
    static const Fault* end();
    // Null when there is no fault of that name.
    static const Fault* find(const std::string& name);
};
