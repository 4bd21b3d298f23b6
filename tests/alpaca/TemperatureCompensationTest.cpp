#include <cmath>
#include <limits>
#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "alpaca/TemperatureCompensation.h"

namespace {

using Compensation = TemperatureCompensation;

constexpr double NoNumber = std::numeric_limits<double>::quiet_NaN();

// A focuser of 60000 steps standing at `position`, no client move under way.
Compensation::Focuser standingAt(int position, std::optional<double> averaged) {
    Compensation::Focuser now;
    now.averaged = averaged;
    now.standing = true;
    now.position = position;
    now.maximum = 60000;
    return now;
}

struct DecisionCase {
    const char* name;
    double stepsPerDegree;
    double band;
    // The reference: position, T0, T_last.
    int from;
    double t0;
    double lastMoved;
    // The focuser now.
    std::optional<double> averaged;
    bool standing;
    bool clientMoving;
    int position;
    std::optional<int> target;
};

TEST(TemperatureCompensationTest, DecidesTheMoveToSendNow) {
    const DecisionCase cases[] = {
        // target = from + coefficient × (T − T0), counted from the reference.
        {"colder moves outward", -20, 0.5, 30000, 10, 10, 8, true, false, 30000, 30040},
        {"warmer moves inward", -20, 0.5, 30000, 10, 10, 11, true, false, 30000, 29980},
        {"a positive coefficient", 15, 0.5, 30000, 10, 10, 12, true, false, 30000, 30030},
        {"rounded to a step", 3, 0, 30000, 10, 10, 10.5, true, false, 30000, 30002},
        {"counted afresh, not from where it is", -20, 0.5, 30000, 10, 9, 8, true, false, 30020,
         30040},
        // The dead band counts from the last compensating move's temperature.
        {"within the band of T0", -20, 0.5, 30000, 10, 10, 10.4, true, false, 30000, std::nullopt},
        {"at the band's edge", -20, 0.5, 30000, 10, 10, 10.5, true, false, 30000, 29990},
        {"within the band of the last move", -20, 0.5, 30000, 10, 11, 10.6, true, false, 29980,
         std::nullopt},
        {"the band again from the last move", -20, 0.5, 30000, 10, 11, 10.5, true, false, 29980,
         29990},
        {"no band follows every step", -20, 0, 30000, 10, 10, 10.05, true, false, 30000, 29999},
        {"a band below zero is none", -20, -1, 30000, 10, 10, 10.05, true, false, 30000, 29999},
        {"already there", -20, 0.5, 30000, 10, 9, 8, true, false, 30040, std::nullopt},
        {"no coefficient never moves", 0, 0.5, 30000, 10, 10, 2, true, false, 30000, std::nullopt},
        // Only while the focuser stands and no client move is under way.
        {"a client move under way", -20, 0.5, 30000, 10, 10, 8, true, true, 30000, std::nullopt},
        {"a client move not yet standing", -20, 0.5, 30000, 10, 10, 8, false, true, 30000,
         std::nullopt},
        {"its own move still going", -20, 0.5, 30000, 10, 10, 8, false, false, 30010, std::nullopt},
        {"no averaged temperature yet", -20, 0.5, 30000, 10, 10, std::nullopt, true, false, 30000,
         std::nullopt},
        {"an averaged temperature that is no number", -20, 0.5, 30000, 10, 10, NoNumber, true,
         false, 30000, std::nullopt},
        {"a coefficient that is no number", NoNumber, 0.5, 30000, 10, 10, 8, true, false, 30000,
         std::nullopt},
        // Clamped to the travel, whatever the coefficient.
        {"clamped at the maximum", -1000, 0.5, 59000, 10, 10, 5, true, false, 59000, 60000},
        {"clamped at zero", 1000, 0.5, 1000, 10, 10, 5, true, false, 1000, 0},
        {"standing at the limit it is clamped to", 1000, 0.5, 1000, 10, 10, 5, true, false, 0,
         std::nullopt},
        {"a coefficient past any count", 1e300, 0, 30000, 10, 10, 11, true, false, 30000, 60000},
    };
    for (const auto& c : cases) {
        const Compensation::Settings settings{c.stepsPerDegree, c.band};
        const Compensation::Reference from{c.from, c.t0, c.lastMoved};
        Compensation::Focuser now = standingAt(c.position, c.averaged);
        now.standing = c.standing;
        now.clientMoveUnderWay = c.clientMoving;
        EXPECT_EQ(Compensation::target(settings, from, now), c.target) << c.name;
    }
}

// A night in which the averaged temperature wavers about each point as it
// falls, by less than the band from crest to trough: the focuser follows it a
// band at a time, each move once, never back.
TEST(TemperatureCompensationTest, AWaveringTemperatureMovesTheFocuserOneWayOnly) {
    const Compensation::Settings settings{-20, 0.5};
    Compensation::Reference from = Compensation::reference(30000, 10);
    Compensation::Focuser now = standingAt(30000, std::nullopt);
    std::vector<int> moves;
    for (int minute = 0; minute < 600; ++minute) {
        // Falling 0.4 °C an hour, wavering ±0.2 °C.
        const double t = 10 - 0.4 * minute / 60.0 + (minute % 2 == 0 ? 0.2 : -0.2);
        now.averaged = t;
        const std::optional<int> target = Compensation::target(settings, from, now);
        if (!target) continue;
        moves.push_back(*target);
        from = Compensation::sent(from, t);
        now.position = *target;
        // The move is sent once: asked again at once, there is nothing to send.
        EXPECT_FALSE(Compensation::target(settings, from, now).has_value()) << minute;
    }
    ASSERT_FALSE(moves.empty());
    for (std::size_t i = 1; i < moves.size(); ++i) {
        EXPECT_GT(moves[i], moves[i - 1]) << "move " << i << " went back";
    }
    // Four degrees colder by the end, give or take the band and the waver.
    EXPECT_NEAR(moves.back(), 30000 + 20 * 4, 20 * (0.5 + 0.2));
}

// A client move ends: compensation counts from there, with its temperature.
TEST(TemperatureCompensationTest, AClientMoveBecomesTheNewReference) {
    const Compensation::Settings settings{-20, 0.5};
    const Compensation::Reference from = Compensation::reference(31234, 8);
    Compensation::Focuser now = standingAt(31234, 8.3);
    EXPECT_FALSE(Compensation::target(settings, from, now).has_value());
    now.averaged = 7.5;
    EXPECT_EQ(Compensation::target(settings, from, now), 31244);
}

}  // namespace
