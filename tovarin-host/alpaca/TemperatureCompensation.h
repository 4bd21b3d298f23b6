#pragma once

#include <optional>

// Temperature compensation as one decision over values: whether to send a
// compensating move now, and to where. The owner of the focuser asks it
// whenever the averaged temperature or the focuser's state changes, and
// sends what it gives under the rules every move keeps (ending, halt).
//
// The target is the reference position moved by coefficient × (T − T₀),
// counted afresh from the reference each time, so that rounding never adds
// up; it is always clamped to the travel, 0 to the maximum. There is no move
// while a client's move is under way or the focuser does not stand (a
// compensating move of its own still going included), nor without an
// averaged temperature, nor when the focuser already stands at the target.
//
// The dead band is in degrees and counts from the temperature the last
// compensating move was sent at (T₀ before the first): no move while
// |T − T_last| < band. So a reading that wavers about any point moves the
// focuser once and not back and forth; only a change of the whole band since
// the last move moves it again. (A band counted from T₀ would only delay the
// first move: every waver across a step after it would move the focuser.)
class TemperatureCompensation {
public:
    struct Settings {
        // Steps to move per degree Celsius the temperature rises; signed.
        double stepsPerDegree = 0;
        // 0 or more; 0 follows every change of a step.
        double deadBandDegrees = 0;
    };
    // Where compensation counts from: taken when compensation is switched on
    // and at the end of each client move while it is on.
    struct Reference {
        int position = 0;
        // The averaged temperature then (T₀).
        double temperature = 0;
        // The averaged temperature the last compensating move was sent at
        // (T_last): T₀ until the first.
        double lastMoved = 0;
    };
    // What the owner knows of the focuser now.
    struct Focuser {
        std::optional<double> averaged;
        bool standing = false;
        bool clientMoveUnderWay = false;
        int position = 0;
        int maximum = 0;
    };

    static Reference reference(int position, double averaged) {
        return Reference{position, averaged, averaged};
    }
    // The absolute target of the compensating move to send now, or none.
    static std::optional<int> target(const Settings& settings, const Reference& from,
                                     const Focuser& now);
    // The reference once a compensating move has been sent at `averaged`,
    // whatever became of the move: each is sent once.
    static Reference sent(Reference from, double averaged) {
        from.lastMoved = averaged;
        return from;
    }
};
