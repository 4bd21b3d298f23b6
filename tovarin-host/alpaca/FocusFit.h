#pragma once

#include <string>
#include <vector>

// The temperature coefficient a night's focus gives: where clients left the
// focuser standing after focusing (the end of an autofocus run) against the
// averaged temperature then, fitted by least squares to a straight line.
// Its slope is the coefficient compensation takes, in steps per degree.
class FocusFit {
public:
    // Fewer points leave no residual to judge the line by.
    static constexpr int FewestPoints = 3;
    // Degrees between the coldest and the warmest point, at the least: the
    // sensor reads in half degrees, and over less than two of them a slope is
    // the sensor's rounding, not the optics.
    static constexpr double NarrowestSpread = 1.0;

    struct Point {
        double temperature;  // averaged, °C
        double position;     // steps
    };
    struct Result {
        // The points fitted (those with a temperature and a position).
        int points = 0;
        // How many more points a sound fit needs (0 once there are enough).
        int morePoints = 0;
        // Between the coldest and the warmest point, °C.
        double spread = 0;
        // Only when sound(): steps per °C, its standard error, and the line's
        // position at 0 °C.
        double slope = 0;
        double slopeError = 0;
        double intercept = 0;

        bool wideEnough() const { return spread >= NarrowestSpread; }
        bool sound() const { return morePoints == 0 && wideEnough(); }
    };

    static Result fit(const std::vector<Point>& points);
    // What a fit still needs, for the setup page: "1 more focus point", or
    // points over a wider range of temperature; "" for a sound fit.
    static std::string needs(const Result& result);
};
