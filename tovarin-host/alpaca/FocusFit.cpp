/*
 * Fits a straight line of position against temperature in three passes: counts and sums first,
 * then deviations from the means, then residuals. Points with a non-finite value are skipped alike
 * in each pass. The slope, its error and the intercept stay 0 unless the first pass leaves a sound
 * result, and needs() words what is lacking from that same result.
 */
#include "alpaca/FocusFit.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

FocusFit::Result FocusFit::fit(const std::vector<Point>& points) {
    Result r;
    double sumT = 0;
    double sumP = 0;
    double coldest = 0;
    double warmest = 0;
    for (const Point& p : points) {
        if (!std::isfinite(p.temperature) || !std::isfinite(p.position)) continue;
        // The first usable point sets both ends; the starting 0 would otherwise count as a
        // reading.
        coldest = r.points == 0 ? p.temperature : std::min(coldest, p.temperature);
        warmest = r.points == 0 ? p.temperature : std::max(warmest, p.temperature);
        sumT += p.temperature;
        sumP += p.position;
        ++r.points;
    }
    r.morePoints = std::max(FewestPoints - r.points, 0);
    r.spread = warmest - coldest;
    if (!r.sound()) return r;
    // About the means, so that positions in the tens of thousands lose no digits.
    const double meanT = sumT / r.points;
    const double meanP = sumP / r.points;
    double sxx = 0;
    double sxy = 0;
    for (const Point& p : points) {
        if (!std::isfinite(p.temperature) || !std::isfinite(p.position)) continue;
        sxx += (p.temperature - meanT) * (p.temperature - meanT);
        sxy += (p.temperature - meanT) * (p.position - meanP);
    }
    // A sound result spans at least 1 °C, so sxx is above zero here.
    r.slope = sxy / sxx;
    r.intercept = meanP - r.slope * meanT;
    double residuals = 0;
    for (const Point& p : points) {
        if (!std::isfinite(p.temperature) || !std::isfinite(p.position)) continue;
        const double off = p.position - (r.intercept + r.slope * p.temperature);
        residuals += off * off;
    }
    // Two degrees of freedom go to slope and intercept; with at least three points the divisor is
    // 1 or more.
    r.slopeError = std::sqrt(residuals / (r.points - 2) / sxx);
    return r;
}

std::string FocusFit::needs(const Result& r) {
    if (r.sound()) return "";
    std::string text;
    if (r.morePoints > 0) {
        text = std::to_string(r.morePoints) + " more focus point" + (r.morePoints == 1 ? "" : "s");
    }
    // One point has no range to speak of yet.
    if (r.points >= 2 && !r.wideEnough()) {
        char range[128];
        std::snprintf(range, sizeof range,
                      "over a wider range of temperature (%.1f °C so far, at least %.0f °C)",
                      r.spread, NarrowestSpread);
        // Both lacks join up: two points 0.5 °C apart give "1 more focus point, over a wider range
        // of temperature (0.5 °C so far, at least 1 °C)".
        text += text.empty() ? std::string("focus points ") + range : std::string(", ") + range;
    }
    return text;
}
