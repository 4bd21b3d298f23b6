#include <string>

#include <gtest/gtest.h>

#include "Output.h"

namespace {

// What a program reading --json gets: numbers as numbers, null for what is
// absent, one error object, and nothing printed for people.
TEST(OutputTest, JsonIsOneTypedObject) {
    Output out(true);
    ::testing::internal::CaptureStdout();
    out.field("position", "Position", 30000);
    out.field("moving", "Moving", false);
    out.field("temperature", "Temperature", 12.5, "12.5 °C");
    out.absent("sensorless", "Temperature", "no reading");
    out.field("portName", "Port", "/dev/ttyUSB0");
    out.data("line", {{"baudRate", 9600}});
    out.note("for people only");
    out.progress(0, 50, 100, 1.0);
    const int status = out.failure(209, "cannot read the position");
    out.finish(0);  // a second finish prints nothing more
    const std::string printed = ::testing::internal::GetCapturedStdout();

    EXPECT_EQ(status, 1);
    const auto doc = nlohmann::json::parse(printed);  // one object, and only that
    EXPECT_EQ(doc["position"], 30000);
    EXPECT_EQ(doc["moving"], false);
    EXPECT_EQ(doc["temperature"], 12.5);
    EXPECT_TRUE(doc["sensorless"].is_null());
    EXPECT_EQ(doc["portName"], "/dev/ttyUSB0");
    EXPECT_EQ(doc["line"]["baudRate"], 9600);
    EXPECT_EQ(doc["error"]["code"], 209);
    EXPECT_EQ(doc["error"]["name"], "ReplyTimeout");
}

TEST(OutputTest, PeopleGetAlignedLinesAndTheFailureOnStderr) {
    Output out(false);
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    out.field("position", "Position", 30000);
    out.absent("temperature", "Temperature", "no reading");
    out.warn("the port may be wrong");
    EXPECT_EQ(out.badArgument("move needs a number"), 2);
    const std::string printed = ::testing::internal::GetCapturedStdout();
    const std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(printed, "Position       30000\nTemperature    no reading\n");
    EXPECT_EQ(said,
              "tovarin-host: warning: the port may be wrong\ntovarin-host: move needs a number\n");
}

}  // namespace
