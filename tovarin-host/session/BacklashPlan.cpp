#include "session/BacklashPlan.h"

#include <algorithm>
#include <cstdlib>

BacklashPlan BacklashPlan::plan(int position, int target, int backlash, int maximum) {
    BacklashPlan p;
    target = std::clamp(target, 0, maximum);
    if (target == position) return p;
    // +1 when moves must end outward, -1 inward, 0 when they may end either way.
    const int finalWay = (backlash > 0) - (backlash < 0);
    const int way = target > position ? 1 : -1;
    if (finalWay == 0 || way == finalWay) {
        p.legs[0] = target;
        p.count = 1;
        return p;
    }
    // Computed wide: a count near the limits of int must not wrap round.
    const long long wanted = static_cast<long long>(target) - finalWay * std::llabs(backlash);
    const int past = static_cast<int>(std::clamp<long long>(wanted, 0, maximum));
    p.overshoot = std::abs(target - past);
    p.cutAtLimit = past != wanted;
    p.legs[0] = past;
    p.count = 1;
    if (past != target) p.legs[p.count++] = target;
    return p;
}
