#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fakes/RecordingSettingsStore.h"
#include "session/FocuserOptions.h"

namespace {

// A value as a person may write it by hand, and what the options make of it:
// taken, or left at the default with a line that names the key and the value.
struct StoredCase {
    const char* key;
    const char* text;
    bool taken;
};

TEST(FocuserOptionsTest, StoredValuesAreTakenOrSaidAndLeftAtTheDefault) {
    const StoredCase cases[] = {
        {FocuserOptions::BacklashKey, "80", true},
        {FocuserOptions::BacklashKey, " -80 ", true},
        {FocuserOptions::BacklashKey, "+100000", true},
        {FocuserOptions::BacklashKey, "100001", false},
        {FocuserOptions::BacklashKey, "99999999999999999999", false},
        {FocuserOptions::BacklashKey, "80.5", false},
        {FocuserOptions::BacklashKey, "eighty", false},
        {FocuserOptions::CoefficientKey, "-12.25", true},
        {FocuserOptions::CoefficientKey, "1e3", true},
        {FocuserOptions::CoefficientKey, "nan", false},
        {FocuserOptions::CoefficientKey, "0x10", false},
        {FocuserOptions::CoefficientKey, "12,5", false},
        {FocuserOptions::CoefficientKey, "20000", false},
        {FocuserOptions::DeadBandKey, "0", true},
        {FocuserOptions::DeadBandKey, "-0.5", false},
        {FocuserOptions::DeadBandKey, "11", false},
        {FocuserOptions::AveragingKey, "0", true},
        {FocuserOptions::AveragingKey, "61", false},
        {FocuserOptions::KeepTempCompKey, "TRUE", true},
        {FocuserOptions::KeepTempCompKey, "maybe", false},
        {FocuserOptions::TempCompKey, "yes", true},
    };
    for (const StoredCase& c : cases) {
        RecordingSettingsStore store;
        store.values[{FocuserOptions::Section, c.key}] = c.text;
        std::vector<std::string> problems;
        const FocuserOptions read = FocuserOptions::read(store, problems);
        const std::string what = std::string(c.key) + " = '" + c.text + "'";
        if (c.taken) {
            EXPECT_TRUE(problems.empty()) << what << ": " << problems.front();
            EXPECT_NE(read, FocuserOptions{}) << what << " was not taken";
        } else {
            ASSERT_EQ(problems.size(), 1u) << what;
            EXPECT_EQ(read, FocuserOptions{}) << what << " was taken";
            EXPECT_NE(problems[0].find(std::string(c.key) + " = "), std::string::npos)
                << problems[0];
        }
    }
}

// Only what changed is written, so a value given for one run and a value
// edited by hand meanwhile are left alone; what is written reads back the same.
TEST(FocuserOptionsTest, WritesWhatChangedAndReadsItBackTheSame) {
    RecordingSettingsStore store;
    FocuserOptions before;
    FocuserOptions now = before;
    now.backlash = -75;
    now.stepsPerDegree = -12.3;
    now.deadBandDegrees = 0.1;
    ASSERT_EQ(now.write(store, before), 0);
    EXPECT_EQ(store.values.size(), 3u);
    EXPECT_EQ((store.values[{FocuserOptions::Section, FocuserOptions::CoefficientKey}]), "-12.3");
    std::vector<std::string> problems;
    EXPECT_EQ(FocuserOptions::read(store, problems), now);
    EXPECT_TRUE(problems.empty());
    for (const double v : {0.1, 1.0 / 3, -12.25, 1e-7, 9999.999}) {
        double back = 0;
        ASSERT_TRUE(FocuserOptions::parseNumber(FocuserOptions::numberText(v), back)) << v;
        EXPECT_EQ(back, v) << FocuserOptions::numberText(v);
    }
}

}  // namespace
