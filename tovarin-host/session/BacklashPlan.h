#pragma once

#include <array>

// The legs of a move that always ends travelling one way, so that the play
// in a focuser's gears is taken up alike whichever side the move came from
// and a target means one place of the draw tube. The server's moves and the
// command line's move and goto plan with it; nothing here touches a focuser.
//
// The backlash count is signed: positive, every move ends moving outward
// (towards higher positions), so a move inward goes that many steps below its
// target and comes back up; negative, every move ends moving inward; 0, every
// move goes straight. A move already in the final direction goes straight.
// The overshoot never leaves the travel (0 to the maximum): at a limit it is
// cut short, and the plan says so; a target at the very limit it would pass
// is then reached in one leg, the only way there is.
class BacklashPlan {
public:
    // Absolute targets, sent in order: past the target, then back to it.
    std::array<int, 2> legs{};
    // How many of `legs` to send: 0 when the focuser is already at the target.
    int count = 0;
    // Steps beyond the target the first leg goes (0 when the move goes straight).
    int overshoot = 0;
    // The overshoot was cut at a limit: the play may not all be taken up.
    bool cutAtLimit = false;

    // From `position` to `target`, both from 0 to `maximum` (a target beyond
    // a limit is planned to that limit).
    static BacklashPlan plan(int position, int target, int backlash, int maximum);

    bool straight() const { return count < 2; }
    // Where the move ends: the last leg's target (the position when there is none).
    int end(int position) const { return count > 0 ? legs[count - 1] : position; }
};
