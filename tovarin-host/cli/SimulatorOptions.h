#pragma once

#include <string>
#include <vector>

#include "simulator/PtyFocuser.h"
#include "simulator/SimulatedFocuser.h"

namespace CLI {
class App;
}

// The simulated focuser's options, which simulate and demo share: where it
// starts, its travel, speed, reports, sensor and its drift, the play in its
// gears, pacing and faults.
class SimulatorOptions {
public:
    // The largest position whose reply ("P" and the digits) fits in 9 characters.
    static constexpr int LargestMaximum = 99999999;
    static constexpr double SlowestSpeed = 0.01;
    static constexpr double FastestSpeed = 1000000;
    static constexpr int LongestReportMs = 60000;
    // What the focuser's sensor reads.
    static constexpr double ColdestReading = SimulatedFocuser::ColdestReading;
    static constexpr double WarmestReading = SimulatedFocuser::WarmestReading;
    // Any night's change and far faster, for tests that cannot wait an hour.
    static constexpr double SteepestDrift = 1000;

    void addTo(CLI::App& command);
    // Why the options do not fit together, or "".
    std::string refusal() const;
    // The pseudo-terminal focuser they describe, also at `linkPath` unless "".
    PtyFocuser::Options focuser(const std::string& linkPath = "") const;
    // What a person is told when a session with this focuser fails: that it
    // did as its faults ask, not what to do about a real focuser.
    std::string failureAdvice() const;

private:
    // Slow enough by default for a move's progress to be seen.
    SimulatedFocuser::Options simulated = [] {
        SimulatedFocuser::Options o;
        o.stepsPerSecond = 500;
        return o;
    }();
    // The faults asked for, by name, in the order given.
    std::vector<std::string> faults;
    bool positionGiven = false;
    bool driftGiven = false;
    bool paced = false;
};
