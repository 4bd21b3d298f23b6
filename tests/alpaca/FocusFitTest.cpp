#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "alpaca/FocusFit.h"

namespace {

using Points = std::vector<FocusFit::Point>;

constexpr double NoNumber = std::numeric_limits<double>::quiet_NaN();

TEST(FocusFitTest, FitsPointsWithAKnownAnswer) {
    const struct {
        const char* name;
        Points points;
        double slope;
        double slopeError;
        double intercept;
    } cases[] = {
        // On the line exactly: no error at all.
        {"on a line", {{2, 29975}, {4, 29950}, {6, 29925}, {8, 29900}}, -12.5, 0, 30000},
        // By hand: residuals 0, 0.1, −0.8, 1.3, −0.6; s² = 2.7 / 3 over Σ(T − T̄)² = 10.
        {"scattered", {{0, 100}, {1, 98}, {2, 95}, {3, 95}, {4, 91}}, -2.1, 0.3, 100},
        {"in any order", {{4, 91}, {0, 100}, {3, 95}, {1, 98}, {2, 95}}, -2.1, 0.3, 100},
        {"positive", {{-5, 29950}, {0, 30000}, {5, 30050}}, 10, 0, 30000},
        // Points without a temperature or a position are no points.
        {"left out",
         {{0, 100}, {NoNumber, 5}, {1, 98}, {2, NoNumber}, {2, 95}, {3, 95}, {4, 91}},
         -2.1,
         0.3,
         100},
    };
    for (const auto& c : cases) {
        const FocusFit::Result r = FocusFit::fit(c.points);
        ASSERT_TRUE(r.sound()) << c.name << ": " << FocusFit::needs(r);
        EXPECT_NEAR(r.slope, c.slope, 1e-9) << c.name;
        EXPECT_NEAR(r.slopeError, c.slopeError, 1e-9) << c.name;
        EXPECT_NEAR(r.intercept, c.intercept, 1e-6) << c.name;
        EXPECT_EQ(FocusFit::needs(r), "") << c.name;
    }
}

TEST(FocusFitTest, SaysWhatAFitStillNeeds) {
    const struct {
        const char* name;
        Points points;
        int counted;
        int more;
        const char* needs;
    } cases[] = {
        {"none yet", {}, 0, 3, "3 more focus points"},
        {"one", {{10, 30000}}, 1, 2, "2 more focus points"},
        {"two far apart", {{10, 30000}, {5, 30060}}, 2, 1, "1 more focus point"},
        {"two close together",
         {{10, 30000}, {10.5, 29990}},
         2,
         1,
         "1 more focus point, over a wider range of temperature (0.5 °C so far, at least 1 °C)"},
        {"enough but all at one temperature",
         {{10, 30000}, {10, 30010}, {10, 29990}},
         3,
         0,
         "focus points over a wider range of temperature (0.0 °C so far, at least 1 °C)"},
        {"half a degree short",
         {{10, 30000}, {10.5, 29990}, {10.25, 29995}},
         3,
         0,
         "focus points over a wider range of temperature (0.5 °C so far, at least 1 °C)"},
        {"no numbers count for nothing",
         {{NoNumber, 30000}, {1, NoNumber}, {5, 30060}},
         1,
         2,
         "2 more focus points"},
    };
    for (const auto& c : cases) {
        const FocusFit::Result r = FocusFit::fit(c.points);
        EXPECT_FALSE(r.sound()) << c.name;
        EXPECT_EQ(r.points, c.counted) << c.name;
        EXPECT_EQ(r.morePoints, c.more) << c.name;
        EXPECT_EQ(FocusFit::needs(r), c.needs) << c.name;
    }
    // Exactly the narrowest spread is wide enough.
    EXPECT_TRUE(FocusFit::fit({{10, 30000}, {11, 29990}, {10.5, 29995}}).sound());
}

// A night's focus runs with a known coefficient and the scatter of focusing
// (±15 steps): the fit gives the coefficient within its error, and an error
// of the size the scatter makes.
TEST(FocusFitTest, ANightOfFocusRunsGivesItsCoefficient) {
    constexpr double Coefficient = -18;
    std::uint32_t seed = 12345;
    const auto scatter = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        return (static_cast<double>(seed >> 8) / (1u << 24)) * 30 - 15;
    };
    Points night;
    for (int run = 0; run < 24; ++run) {
        const double t = 14 - run * 0.35;  // 14 °C at dusk, 6 °C before dawn
        night.push_back({t, 32000 + Coefficient * t + scatter()});
    }
    const FocusFit::Result r = FocusFit::fit(night);
    ASSERT_TRUE(r.sound());
    EXPECT_EQ(r.points, 24);
    EXPECT_NEAR(r.slope, Coefficient, 3 * r.slopeError);
    // A uniform ±15 scatters by 8.7 steps; 24 points over 8 °C give about 0.73.
    EXPECT_GT(r.slopeError, 0.4);
    EXPECT_LT(r.slopeError, 1.2);
}

}  // namespace
