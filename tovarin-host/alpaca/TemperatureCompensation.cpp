/*
 * Turns down each case that needs no move, then works out the target in floating point and makes
 * it a whole step only at the end.
 */
#include "alpaca/TemperatureCompensation.h"

#include <algorithm>
#include <cmath>

std::optional<int> TemperatureCompensation::target(const Settings& settings, const Reference& from,
                                                   const Focuser& now) {
    if (!now.averaged || !now.standing || now.clientMoveUnderWay) return std::nullopt;
    const double t = *now.averaged;
    if (!std::isfinite(t) || !std::isfinite(settings.stepsPerDegree)) return std::nullopt;
    // With a band of 0.5 and the last move at 10.0, 10.4 gives no move and 10.5 goes on.
    if (std::fabs(t - from.lastMoved) < std::max(settings.deadBandDegrees, 0.0)) {
        return std::nullopt;
    }
    // Clamped before it is rounded, so that no coefficient can overflow the count.
    const double wanted = from.position + settings.stepsPerDegree * (t - from.temperature);
    if (!std::isfinite(wanted)) return std::nullopt;
    // A negative maximum counts as 0, as std::clamp needs its bounds in order.
    const int target = static_cast<int>(
        std::lround(std::clamp(wanted, 0.0, static_cast<double>(std::max(now.maximum, 0)))));
    if (target == now.position) return std::nullopt;
    return target;
}
