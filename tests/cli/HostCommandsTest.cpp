#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli/HostCommands.h"
#include "fakes/TemporaryFolder.h"
#include "simulator/PtyFocuser.h"

namespace {

// The program as a user runs it, in-process, on a settings file of its own:
// only what needs no focuser, so every case ends at once.
class HostCommandsTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_FALSE(folder.empty()); }
    int run(std::vector<const char*> words) {
        std::vector<const char*> argv{"tovarin-host", "--settings", settings.c_str(), "--plugin",
                                      TOVARIN_PLUGIN_PATH};
        argv.insert(argv.end(), words.begin(), words.end());
        std::ostringstream toOut;
        std::ostringstream toErr;
        const int status =
            HostCommands::main(static_cast<int>(argv.size()), argv.data(), toOut, toErr, nullptr);
        out = toOut.str();
        err = toErr.str();
        return status;
    }
    std::string stored() {
        std::ifstream in(settings);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    TemporaryFolder temporary{"cli-test"};
    const std::string folder = temporary.path();
    const std::string settings = folder + "/settings.ini";
    std::string out;
    std::string err;
};

TEST_F(HostCommandsTest, NonsenseIsRefusedWithAReason) {
    const struct {
        std::vector<const char*> words;
        int status;
        const char* says;
    } cases[] = {
        {{"move", "99999999999"}, 2, "out of range"},
        {{"move", "1000000"}, 2, "out of range"},
        {{"move", "ten"}, 2, "whole number"},
        {{"goto", "up"}, 2, "'up' is not a whole number"},
        {{"--port", "", "status"}, 2, "--port needs a name"},
        {{"demo", "--port", "/dev/ttyUSB0"}, 2, "takes no --port"},
        {{"temp", "--fault", "silent"}, 2, "--fault"},
        {{"help", "nonsense"}, 2, "no command"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(run(c.words), c.status) << c.words[0] << ": " << err;
        EXPECT_NE(err.find(c.says), std::string::npos) << c.words[0] << ": " << err;
    }
}

TEST_F(HostCommandsTest, ADoubtfulPortIsStoredOnlyWhenForced) {
    EXPECT_EQ(run({"port", ""}), 1);
    EXPECT_NE(err.find("empty"), std::string::npos) << err;
    EXPECT_EQ(run({"port", "/dev/no-such-focuser"}), 1);
    EXPECT_NE(err.find("does not exist"), std::string::npos) << err;
    EXPECT_EQ(stored(), "");
    EXPECT_EQ(run({"port", "--force", "/dev/no-such-focuser"}), 0) << err;
    EXPECT_NE(err.find("warning"), std::string::npos);
    EXPECT_EQ(stored(), "[Tovarin]\nPortName = /dev/no-such-focuser\n");
    EXPECT_EQ(run({"port", std::string(1000, 'x').c_str()}), 2);
    EXPECT_NE(err.find("999"), std::string::npos) << err;
}

TEST_F(HostCommandsTest, JsonIsTypedData) {
    ASSERT_EQ(run({"--json", "info"}), 0) << err;
    const auto doc = nlohmann::json::parse(out);
    EXPECT_EQ(doc["deviceType"], 2);
    EXPECT_EQ(doc["driverVersion"], 1.0);
    EXPECT_EQ(doc["line"]["baudRate"], 9600);
    EXPECT_EQ(doc["line"]["dataBits"], 8);
    ASSERT_EQ(doc["stepChoices"].size(), 3u);
    EXPECT_EQ(doc["stepChoices"][1]["steps"], 100);
    EXPECT_EQ(doc["stepChoices"][0]["default"], true);
}

TEST_F(HostCommandsTest, AFailedLinkIsAnErrorObjectWithItsCode) {
    ASSERT_EQ(run({"--json", "--port", "/dev/no-such-focuser", "status"}), 1);
    const auto doc = nlohmann::json::parse(out);
    EXPECT_EQ(doc["error"]["code"], 200);
    EXPECT_EQ(doc["error"]["name"], "NotLinked");
    EXPECT_NE(err.find("/dev/no-such-focuser"), std::string::npos) << err;
}

TEST_F(HostCommandsTest, PortsProbesOnlyWhatItIsAskedToAndMarksTheStoredOne) {
    PtyFocuser focuser({});
    std::string error;
    ASSERT_TRUE(focuser.start(error)) << error;
    const std::string device = focuser.devicePath();
    ASSERT_EQ(run({"port", device.c_str()}), 0) << err;
    ASSERT_EQ(run({"--json", "ports", "--probe", device.c_str()}), 0) << err;
    const auto doc = nlohmann::json::parse(out);
    EXPECT_EQ(doc["stored"], device);
    const auto& ports = doc["ports"];
    const auto it = std::find_if(ports.begin(), ports.end(),
                                 [&](const auto& p) { return p["name"] == device; });
    ASSERT_NE(it, ports.end()) << out;
    EXPECT_EQ((*it)["stored"], true);
    EXPECT_EQ((*it)["answered"], true);
    EXPECT_EQ(focuser.commands(), std::vector<std::string>{"??#"});
    // Listing alone writes nothing, and a device is named only to probe it.
    ASSERT_EQ(run({"ports"}), 0) << err;
    EXPECT_NE(out.find("* " + device), std::string::npos) << out;
    EXPECT_EQ(run({"ports", device.c_str()}), 2);
    EXPECT_EQ(focuser.commands().size(), 1u);
    focuser.stop();
}

TEST_F(HostCommandsTest, HelpAndVersion) {
    EXPECT_EQ(run({"help", "move"}), 0);
    EXPECT_NE(out.find("STEPS"), std::string::npos) << out;
    EXPECT_EQ(run({"move", "--help"}), 0);
    EXPECT_NE(out.find("--force"), std::string::npos) << out;
    EXPECT_EQ(run({"--version"}), 0);
    EXPECT_NE(out.find("tovarin-host 1."), std::string::npos) << out;
}

}  // namespace
