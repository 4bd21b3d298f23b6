#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "cli/Output.h"
#include "cli/TerminalWidth.h"

namespace {

class OutputTest : public ::testing::Test {
protected:
    std::ostringstream out;
    std::ostringstream err;
};

// What a program reading --json gets: numbers as numbers, null for what is
// absent, one error object, and nothing printed for people.
TEST_F(OutputTest, JsonIsOneTypedObject) {
    Output o(true, out, err);
    o.field("position", "Position", 30000);
    o.field("moving", "Moving", false);
    o.field("temperature", "Temperature", 12.5, "12.5 °C");
    o.absent("sensorless", "Temperature", "no reading");
    o.field("portName", "Port", "/dev/ttyUSB0");
    o.data("line", {{"baudRate", 9600}});
    o.note("for people only");
    o.progress(0, 50, 100, 1.0);
    const int status = o.failure(209, "cannot read the position");
    o.finish(0);  // a second finish prints nothing more

    EXPECT_EQ(status, 1);
    const auto doc = nlohmann::json::parse(out.str());  // one object, and only that
    EXPECT_EQ(doc["position"], 30000);
    EXPECT_EQ(doc["moving"], false);
    EXPECT_EQ(doc["temperature"], 12.5);
    EXPECT_TRUE(doc["sensorless"].is_null());
    EXPECT_EQ(doc["portName"], "/dev/ttyUSB0");
    EXPECT_EQ(doc["line"]["baudRate"], 9600);
    EXPECT_EQ(doc["error"]["code"], 209);
    EXPECT_EQ(doc["error"]["name"], "ReplyTimeout");
}

TEST_F(OutputTest, PeopleGetAlignedLinesAndTheFailureOnStderr) {
    Output o(false, out, err);
    o.field("position", "Position", 30000);
    o.absent("temperature", "Temperature", "no reading");
    o.warn("the port may be wrong");
    EXPECT_EQ(o.badArgument("move needs a number"), 2);
    EXPECT_EQ(out.str(), "Position       30000\nTemperature    no reading\n");
    EXPECT_EQ(err.str(),
              "tovarin-host: warning: the port may be wrong\ntovarin-host: move needs a number\n");
}

TEST_F(OutputTest, ProgressOffATerminalIsPlainLines) {
    Output o(false, out, err);
    o.progress(0, 0, 100, 0);
    o.progress(0, 40, 100, 0.4);  // too soon after the last line
    o.progress(0, 100, 100, 1.0);
    EXPECT_EQ(out.str(),
              "position 0, target 100 (0%)\n"
              "position 100, target 100, 100 steps/s, at the target (100%)\n");
}

// Each redraw on a terminal is one line that never reaches the last column,
// whatever the width, and keeps the figures that matter most.
TEST_F(OutputTest, ProgressFitsTheTerminalWidth) {
    const struct {
        int width;
        const char* holds;
    } cases[] = {{200, "]  50%  position 30250, target 30500, 250 steps/s, 1.0 s left"},
                 {80, "]  50%  position 30250, target 30500, 250 steps/s, 1.0 s left"},
                 {60, "]  50%  position 30250, target 30500, 1.0 s left"},
                 {42, "30250 of 30500, 1.0 s left"},
                 {30, "50%  30250 of 30500"},
                 {12, " 50%  30250"}};
    for (const auto& c : cases) {
        std::ostringstream shown;
        const int width = c.width;
        Output o(false, shown, err, [width] { return width; });
        o.progress(30000, 30250, 30500, 1.0);
        const std::string line = shown.str().substr(1);  // after the carriage return
        EXPECT_EQ(shown.str()[0], '\r');
        EXPECT_LT(line.size(), static_cast<std::size_t>(c.width)) << c.width << ": " << line;
        EXPECT_NE(line.find(c.holds), std::string::npos) << c.width << ": " << line;
    }
    EXPECT_EQ(Output::fitted(200, 1.0, 100, {"x"}), "[" + std::string(30, '#') + "] 100%  x");
}

TEST_F(OutputTest, ANarrowerWindowGetsAShorterLineThatCoversTheOld) {
    int width = 120;
    Output o(false, out, err, [&width] { return width; });
    o.progress(0, 50, 100, 1.0);
    const std::size_t wide = out.str().size() - 1;
    width = 40;
    out.str("");
    o.progress(0, 60, 100, 1.2);
    const std::string redraw = out.str();
    const std::size_t second = redraw.find('\r', 1);
    ASSERT_NE(second, std::string::npos) << redraw;
    EXPECT_EQ(second - 1, wide) << "blanks cover the longer line: " << redraw;
    EXPECT_LT(redraw.size() - second - 1, 40u) << redraw;
}

// A focuser that travels past its target (an overshoot) is at 100% with no
// time left, and is never said to be at the target: it is not.
TEST_F(OutputTest, PastTheTargetSaysHowFarPastNeverAtTheTarget) {
    for (const int width : {0, 200}) {
        std::ostringstream shown;
        Output o(false, shown, err,
                 width ? Output::Columns([width] { return width; }) : Output::Columns());
        o.progress(0, 150, 100, 1.0);
        EXPECT_NE(shown.str().find("100%"), std::string::npos) << shown.str();
        EXPECT_NE(shown.str().find("50 past the target"), std::string::npos) << shown.str();
        EXPECT_EQ(shown.str().find("at the target"), std::string::npos) << shown.str();
        EXPECT_EQ(shown.str().find("left"), std::string::npos) << shown.str();
    }
}

TEST(TerminalWidthTest, WindowThenColumnsThenEighty) {
    EXPECT_EQ(TerminalWidth::choose(132, "100"), 132);
    EXPECT_EQ(TerminalWidth::choose(0, "100"), 100);
    EXPECT_EQ(TerminalWidth::choose(0, "wide"), 80);
    EXPECT_EQ(TerminalWidth::choose(0, "-5"), 80);
    EXPECT_EQ(TerminalWidth::choose(0, nullptr), 80);
}

}  // namespace
