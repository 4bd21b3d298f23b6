#pragma once

#include <string>

#include "session/MoveFollower.h"

// The one rule for what the ending of a followed move calls for, used by the
// command line, the conformance check and the Alpaca server alike: a move
// that did not arrive is never sent again, a focuser that may still be moving
// is halted at once, and the reason is told in the same words everywhere.
class MoveEnding {
public:
    // Within the tolerance of its target, on the focuser's word.
    static bool arrived(const MoveFollower::Move& move);
    // A focuser that passed its target, went the wrong way, stalled, went on
    // too long or could not be followed may still be moving, and is halted
    // at once. One that said it was done stands, one that went away takes
    // no halt, and a stop is its asker's to halt.
    static bool callsForHalt(const MoveFollower::Move& move);
    // What happened, in a sentence without its full stop: "passed its target
    // 31000 at 31204".
    static std::string reason(const MoveFollower::Move& move,
                              double stallSeconds = MoveFollower::StallSeconds);
};
