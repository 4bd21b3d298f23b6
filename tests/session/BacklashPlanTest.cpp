#include <climits>
#include <ostream>
#include <vector>

#include <gtest/gtest.h>

#include "session/BacklashPlan.h"

namespace {

struct LegsCase {
    const char* name;
    int position;
    int target;
    int backlash;
    std::vector<int> legs;
    int overshoot;
    bool cut;
};

void PrintTo(const LegsCase& c, std::ostream* os) { *os << c.name; }

class BacklashPlanTest : public ::testing::TestWithParam<LegsCase> {};

constexpr int Maximum = 60000;

TEST_P(BacklashPlanTest, GivesTheLegsToSend) {
    const LegsCase& c = GetParam();
    const BacklashPlan p = BacklashPlan::plan(c.position, c.target, c.backlash, Maximum);
    EXPECT_EQ(std::vector<int>(p.legs.begin(), p.legs.begin() + p.count), c.legs);
    EXPECT_EQ(p.overshoot, c.overshoot);
    EXPECT_EQ(p.cutAtLimit, c.cut);
    EXPECT_EQ(p.straight(), c.legs.size() < 2);
    // Every leg inside the travel, and the move ending at the target within it.
    for (int i = 0; i < p.count; ++i) {
        EXPECT_GE(p.legs[i], 0) << "leg " << i;
        EXPECT_LE(p.legs[i], Maximum) << "leg " << i;
    }
    EXPECT_EQ(p.end(c.position), c.legs.empty() ? c.position : c.legs.back());
}

INSTANTIATE_TEST_SUITE_P(
    Moves, BacklashPlanTest,
    ::testing::Values(
        LegsCase{"NoBacklashOutward", 30000, 31000, 0, {31000}, 0, false},
        LegsCase{"NoBacklashInward", 30000, 29000, 0, {29000}, 0, false},
        LegsCase{"OutwardEndingOutwardGoesStraight", 30000, 31000, 80, {31000}, 0, false},
        LegsCase{
            "InwardEndingOutwardGoesBelowAndBack", 30000, 29000, 80, {28920, 29000}, 80, false},
        LegsCase{"OneStepInwardStillTakesUpThePlay", 30000, 29999, 80, {29919, 29999}, 80, false},
        LegsCase{"InwardEndingInwardGoesStraight", 30000, 29000, -80, {29000}, 0, false},
        LegsCase{
            "OutwardEndingInwardGoesAboveAndBack", 30000, 31000, -80, {31080, 31000}, 80, false},
        LegsCase{"AlreadyThere", 30000, 30000, 80, {}, 0, false},
        // Near the inner limit the overshoot below the target is cut at 0.
        LegsCase{"InnerLimitCutsTheOvershoot", 500, 30, 80, {0, 30}, 30, true},
        LegsCase{"OvershootEndingExactlyAtTheInnerLimit", 500, 80, 80, {0, 80}, 80, false},
        LegsCase{"TargetAtTheInnerLimitIsOneLeg", 500, 0, 80, {0}, 0, true},
        LegsCase{"OutwardNearTheInnerLimitGoesStraight", 0, 30, 80, {30}, 0, false},
        // And near the outer one, above the target at the maximum.
        LegsCase{"OuterLimitCutsTheOvershoot", 59000, 59950, -80, {60000, 59950}, 50, true},
        LegsCase{"TargetAtTheOuterLimitIsOneLeg", 59000, 60000, -80, {60000}, 0, true},
        LegsCase{"InwardNearTheOuterLimitGoesStraight", 60000, 59950, -80, {59950}, 0, false},
        // A target beyond a limit is planned to the limit, never past it.
        LegsCase{"TargetBeyondTheMaximum", 59000, 70000, 80, {60000}, 0, false},
        LegsCase{"TargetBelowZeroEndingOutward", 500, -100, 80, {0}, 0, true},
        // Counts as wide as an int can hold, either way, without wrapping round.
        LegsCase{"TheWidestOutwardCount", 200, 100, INT_MAX, {0, 100}, 100, true},
        LegsCase{"TheWidestInwardCount", 100, 200, INT_MIN, {60000, 200}, 59800, true}),
    [](const ::testing::TestParamInfo<LegsCase>& info) { return info.param.name; });

}  // namespace
