#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "cli/Output.h"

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
    o.progress(0, 100, 100, 1.0);
    EXPECT_EQ(out.str(),
              "position 0, target 100 (0%)\nposition 100, target 100, 100 steps/s, "
              "0.0 s left (100%)\n");
}

}  // namespace
