/*
 * Checks how FocusRecorder turns moves and samples into a history and focus points, and how
 * FocusPointFile keeps such points on disk. The recorder is told the time with each call, so the
 * tests run through minutes and hours at once: moves and samples go in, then due() is polled until
 * a point's standing time has passed. The file tests save, load and damage a real file in a
 * temporary folder, and convert dates in both directions.
 */
#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "alpaca/FocusPointFile.h"
#include "alpaca/FocusRecorder.h"
#include "fakes/TemporaryFolder.h"

namespace {

using Mark = FocusHistoryRecord::Mark;
using TimePoint = FocusRecorder::TimePoint;

// Test seconds start 1000 s after the zero TimePoint, so second 0 differs from a default value.
TimePoint at(double seconds) { return TimePoint{} + Clock::seconds(1000 + seconds); }

// A client's move becomes a focus point once nothing but compensation has
// moved the focuser for the standing time after it; another client's move
// before then, a move that did not arrive, one without a temperature, or a
// focuser let go of, is none.
TEST(FocusRecorderTest, AFocusPointIsWhereAClientLeftTheFocuserStanding) {
    const struct {
        const char* name;
        // Each case feeds moveEnded with time, position, temperature, whether a client asked for
        // the move, and whether it arrived.
        void (*night)(FocusRecorder&);
        std::vector<int> points;
    } cases[] = {
        {"one client's move left standing",
         [](FocusRecorder& r) { r.moveEnded(at(0), 30100, 11.5, true, true); },
         {30100}},
        {"the last of an autofocus run",
         [](FocusRecorder& r) {
             // Moves end at 0, 20, 40, 60 and 80 s, each restarting the 180 s wait, so only 30040
             // falls due, at 260 s.
             for (int i = 0; i < 5; ++i) r.moveEnded(at(i * 20), 30000 + i * 10, 11.5, true, true);
         },
         {30040}},
        {"compensation meanwhile is no new run",
         [](FocusRecorder& r) {
             // The compensating move at 100 s neither restarts the wait nor replaces the position:
             // the point is 30100, not 30110.
             r.moveEnded(at(0), 30100, 11.5, true, true);
             r.moveEnded(at(100), 30110, 11.0, false, true);
         },
         {30100}},
        {"a move that did not arrive",
         [](FocusRecorder& r) { r.moveEnded(at(0), 30100, 11.5, true, false); },
         {}},
        {"no temperature", [](FocusRecorder& r) { r.moveEnded(at(0), 30100, {}, true, true); }, {}},
        {"let go of",
         [](FocusRecorder& r) {
             r.moveEnded(at(0), 30100, 11.5, true, true);
             r.cancel();
         },
         {}},
    };
    for (const auto& c : cases) {
        FocusRecorder r(180);
        c.night(r);
        std::vector<int> taken;
        // Polls well past any standing time. A point must be handed out once, since a second
        // return would put it in the list twice.
        for (double s = 0; s <= 600; s += 2) {
            if (const auto p = r.due(at(s), 1700000000 + static_cast<std::int64_t>(s))) {
                taken.push_back(p->position);
            }
        }
        EXPECT_EQ(taken, c.points) << c.name;
        ASSERT_EQ(r.points()->size(), c.points.size()) << c.name;
    }
}

TEST(FocusRecorderTest, APointIsDatedAndMarkedWhereTheClientLeftIt) {
    FocusRecorder r(180);
    r.moveEnded(at(10), 30100, 11.5, true, true);
    r.sample(at(60), 30100, 11.4);
    EXPECT_FALSE(r.due(at(189), 1700000000));
    const auto p = r.due(at(190), 1700000000);
    ASSERT_TRUE(p);
    // The wall time is known only when the point falls due, at 190 s, so the 180 s of standing are
    // taken off to date it at the move's end. Its temperature is likewise the 11.5 of that moment,
    // not the later sample's 11.4.
    EXPECT_EQ(p->when, 1700000000 - 180);
    EXPECT_EQ(p->temperature, 11.5);
    const auto& history = *r.history();
    ASSERT_EQ(history.size(), 3u);
    EXPECT_EQ(history[0].mark, Mark::ClientMove);
    EXPECT_EQ(history[1].mark, Mark::FocusRunEnd) << "in order of time, at the move's end";
    EXPECT_EQ(history[1].at, at(10));
    EXPECT_EQ(history[2].mark, Mark::None);
    r.forget();
    EXPECT_TRUE(r.points()->empty());
}

// A record when something changed, or once a quiet minute has passed; none
// older than the hours kept.
TEST(FocusRecorderTest, RecordsWhatChangesAndThinsWhatDoesNot) {
    FocusRecorder r(180);
    // Samples run from 0 to 118 s without change, so those at 0 and 60 s are recorded.
    for (int s = 0; s < 120; s += 2) r.sample(at(s), 30000, 12.0);
    EXPECT_EQ(r.history()->size(), 2u) << "one a quiet minute";
    // The new position and the step of 0.1 °C add a record each; the further 0.01 °C adds none,
    // which makes four.
    r.sample(at(121), 30005, 12.0);
    r.sample(at(122), 30005, 12.1);
    r.sample(at(123), 30005, 12.11);
    EXPECT_EQ(r.history()->size(), 4u);
    // The limit now lies at 124 s, past the last record at 122 s, so only this sample remains.
    r.sample(at(124 + FocusRecorder::KeptHours * 3600), 30005, 12.1);
    EXPECT_EQ(r.history()->size(), 1u);
}

TEST(FocusPointFileTest, KeepsPointsAcrossARestartAndLeavesOutWhatMakesNoSense) {
    TemporaryFolder folder("focus-points");
    const std::string path = FocusPointFile::besideSettings(folder / "settings.ini");
    EXPECT_EQ(path, folder / "settings.focus-points.csv");
    std::vector<FocusPoint> read;
    std::string problem;
    EXPECT_TRUE(FocusPointFile::load(path, read, problem)) << "no file is no points";
    EXPECT_TRUE(read.empty());
    // 11.5 and 10.25 are exact in binary, so comparing them for equality after the trip through
    // text is sound.
    const std::vector<FocusPoint> points = {{1700000000, 30100, 11.5}, {1700003600, 30090, 10.25}};
    std::string failure;
    ASSERT_TRUE(FocusPointFile::save(path, points, failure)) << failure;
    ASSERT_TRUE(FocusPointFile::load(path, read, problem)) << problem;
    ASSERT_EQ(read.size(), 2u);
    EXPECT_EQ(read[1].when, 1700003600);
    EXPECT_EQ(read[1].position, 30090);
    EXPECT_EQ(read[1].temperature, 10.25);
    EXPECT_EQ(problem, "");

    {
        std::FILE* f = std::fopen(path.c_str(), "a");
        // Appends a day that does not exist, a line that is no record, and a good point.
        std::fputs("2026-02-30T22:00:00Z,30000,10\nnonsense\n2026-05-01T22:10:00Z,30012,9.5\n", f);
        std::fclose(f);
    }
    ASSERT_TRUE(FocusPointFile::load(path, read, problem));
    // Two saved points and the good one appended. The vector still held two from the load before,
    // so load must replace its contents rather than add to them.
    EXPECT_EQ(read.size(), 3u);
    EXPECT_NE(problem.find(":4: 2 lines"), std::string::npos) << problem;
}

TEST(FocusPointFileTest, DatesAreUtcBothWays) {
    // Covers the epoch itself, the leap day of a century year that has one, and the last second
    // before 2100.
    const struct {
        std::int64_t seconds;
        const char* text;
    } cases[] = {{0, "1970-01-01T00:00:00Z"},
                 {951782400, "2000-02-29T00:00:00Z"},
                 {1777673400, "2026-05-01T22:10:00Z"},
                 {4102444799, "2099-12-31T23:59:59Z"}};
    for (const auto& c : cases) {
        EXPECT_EQ(FocusPointFile::utcText(c.seconds), c.text);
        // Starts at -1 because 0 is a valid answer, the first case's; a parse that wrote nothing
        // would otherwise pass there.
        std::int64_t back = -1;
        EXPECT_TRUE(FocusPointFile::parseUtc(c.text, back)) << c.text;
        EXPECT_EQ(back, c.seconds) << c.text;
    }
    std::int64_t ignored = 0;
    // In turn: a space for the T, no Z, month 13, 31 April, hour 24, and no text at all.
    for (const char* bad : {"2026-05-01 22:10:00Z", "2026-05-01T22:10:00", "2026-13-01T00:00:00Z",
                            "2026-04-31T00:00:00Z", "2026-05-01T24:00:00Z", ""}) {
        EXPECT_FALSE(FocusPointFile::parseUtc(bad, ignored)) << bad;
    }
}

}  // namespace
