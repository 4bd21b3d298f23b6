/*
 * Feeds timed readings to TemperatureAverage and checks both the mean and the number of readings
 * behind it. Time is made up from plain seconds, so hours pass without waiting. A table covers
 * windows, gaps and odd input, and a long run checks that old readings drop out.
 */
#include <chrono>
#include <cmath>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "alpaca/TemperatureAverage.h"

namespace {

using TimePoint = TemperatureAverage::TimePoint;

// Counts from the clock's epoch, so only differences between these times mean anything.
TimePoint at(double seconds) {
    return TimePoint{} +
           std::chrono::duration_cast<TimePoint::duration>(std::chrono::duration<double>(seconds));
}

constexpr double NoNumber = std::numeric_limits<double>::quiet_NaN();

struct AverageCase {
    const char* name;
    double window;
    std::vector<std::pair<double, double>> readings;  // seconds, degrees
    double asked;                                     // seconds
    // Empty when no reading counts, which goes with a count of 0.
    std::optional<double> mean;
    int count;
};

TEST(TemperatureAverageTest, AveragesTheReadingsWithinTheWindow) {
    // Both ends of the window count: asked at 400 with a window of 300, the reading at 100 is
    // still in, so 10 and 12 give 11. In the jump, 49 / 4 gives 12.25.
    const AverageCase cases[] = {
        {"no readings yet", 300, {}, 0, std::nullopt, 0},
        {"one reading", 300, {{10, 12.5}}, 10, 12.5, 1},
        // A sensor that jumps a whole degree on one poll moves the mean a little.
        {"a jump", 300, {{0, 12}, {60, 12}, {120, 13}, {180, 12}}, 180, 12.25, 4},
        {"older readings forgotten", 300, {{0, 20}, {100, 10}, {400, 12}}, 400, 11, 2},
        {"the window's first moment counts", 300, {{100, 10}, {400, 12}}, 400, 11, 2},
        {"all older than the window", 300, {{0, 10}, {10, 11}}, 311, std::nullopt, 0},
        {"readings left out that are no number",
         300,
         {{0, 10}, {10, NoNumber}, {20, 14}},
         20,
         12,
         2},
        {"only readings that are no number", 300, {{0, NoNumber}}, 0, std::nullopt, 0},
        {"below zero", 60, {{0, -0.5}, {30, -1.5}}, 30, -1, 2},
        // An earlier time than the last counts as the last's.
        {"out of order", 300, {{100, 10}, {50, 14}}, 399, 12, 2},
        {"no window: the latest, however old", 0, {{0, 10}, {10, 11}}, 5000, 11, 1},
        {"a window that is no number is none", NoNumber, {{0, 10}, {10, 11}}, 10, 11, 1},
        {"the longest window", 1e300, {{0, 10}, {86400, 12}}, 86400, 11, 2},
    };
    for (const auto& c : cases) {
        TemperatureAverage average(c.window);
        for (const auto& [seconds, celsius] : c.readings) average.add(at(seconds), celsius);
        const std::optional<double> mean = average.at(at(c.asked));
        EXPECT_EQ(mean.has_value(), c.mean.has_value()) << c.name;
        // Both are tested first, as reading an empty optional is undefined; a mismatch has already
        // been reported above.
        if (mean && c.mean) {
            EXPECT_NEAR(*mean, *c.mean, 1e-9) << c.name;
        }
        EXPECT_EQ(average.readingsAt(at(c.asked)), c.count) << c.name;
    }
}

// A night of readings a second: the mean is the window's alone, and a
// narrower window set later counts only its own part of it.
TEST(TemperatureAverageTest, ANightOfReadingsAveragesTheWindowAlone) {
    TemperatureAverage average(60);
    for (int s = 0; s <= 36000; ++s) average.add(at(s), s % 2 == 0 ? 10 : 11);
    // Seconds 35940 to 36000 with both ends make 61 readings: 31 of 10 and 30 of 11, so the mean
    // lies 0.5 / 61 below 10.5.
    EXPECT_EQ(average.readingsAt(at(36000)), 61);
    EXPECT_NEAR(*average.at(at(36000)), 10.5 - 0.5 / 61, 1e-9);
    // Seconds 35990 to 36000, again with both ends. The readings already held are counted anew,
    // none is added.
    average.setWindow(10);
    EXPECT_EQ(average.readingsAt(at(36000)), 11);
    average.clear();
    EXPECT_FALSE(average.at(at(36000)).has_value());
}

}  // namespace
