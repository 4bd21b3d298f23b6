#pragma once

#include <string>

#include "simulator/PtyFocuser.h"
#include "simulator/SimulatedFocuser.h"

namespace CLI {
class App;
}

// The simulated focuser's options, which simulate and demo share: where it
// starts, its travel, speed, reports, sensor, pacing and faults.
class SimulatorOptions {
public:
    void addTo(CLI::App& command);
    // Why the options do not fit together, or "".
    std::string refusal() const;
    // The pseudo-terminal focuser they describe, also at `linkPath` unless "".
    PtyFocuser::Options focuser(const std::string& linkPath = "") const;

private:
    // Slow enough by default for a move's progress to be seen.
    SimulatedFocuser::Options simulated = [] {
        SimulatedFocuser::Options o;
        o.stepsPerSecond = 500;
        return o;
    }();
    bool paced = false;
};
