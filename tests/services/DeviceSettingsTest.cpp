/*
 * Checks how several focusers share one settings file: device 0 uses the plain section names, any
 * other device the same names with its number appended. Each test starts from a file with one
 * focuser's port and identity, loaded into a single store, and DeviceSettings objects give each
 * device its view of that store. Results are checked through the views, in the file's text, or by
 * loading a second store from the same path. The last test does the same through whole plug-in
 * sessions.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "LinkInterface.h"
#include "SerialPortParams2Interface.h"
#include "TovarinDriver.h"
#include "fakes/TemporaryFolder.h"
#include "services/DeviceSettings.h"
#include "services/IniSettingsStore.h"
#include "services/StdHostString.h"
#include "session/FocuserSession.h"

namespace {

// The settings file of a one-focuser setup as every earlier version wrote it.
constexpr char TodaysFile[] =
    "; the focuser at the main telescope\n"
    "[Tovarin]\n"
    "PortName = /dev/ttyUSB0\n"
    "\n"
    "[Alpaca]\n"
    "UniqueID = 1504366c-d52f-41d6-9e72-025c939ef86d\n";

class DeviceSettingsTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(folder.path().empty());
        // The unnamed stream is destroyed at the end of this statement, which flushes and closes
        // the file before load reads it.
        std::ofstream(path) << TodaysFile;
        std::string error;
        ASSERT_TRUE(file->load(error)) << error;
    }

    static std::string read(SettingsStore& store, const char* section, const char* key) {
        char out[256];
        // The default tells an absent key from one that reads as empty: device 1's Backlash gives
        // "(none)", its PortName gives "".
        store.readString(section, key, "(none)", out, sizeof out);
        return out;
    }
    // Reads the disk rather than the store, so a value held only in memory would not show up.
    std::string contents() const {
        std::ifstream in(path);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    // Members are initialised in the order declared: path needs folder, and file needs path.
    TemporaryFolder folder{"device-settings"};
    const std::string path = folder / "settings.ini";
    std::shared_ptr<IniSettingsStore> file = std::make_shared<IniSettingsStore>(path);
};

TEST_F(DeviceSettingsTest, EachDeviceHasSectionsOfItsOwnAndTodaysAreDeviceZeros) {
    const struct {
        unsigned device;
        const char* section;
        const char* key;
        const char* reads;
    } cases[] = {
        {0, "Tovarin", "PortName", "/dev/ttyUSB0"},
        {0, "Alpaca", "UniqueID", "1504366c-d52f-41d6-9e72-025c939ef86d"},
        {0, "tovarin", "portname", "/dev/ttyUSB0"},
        // No other device sees device 0's port or identity, nor takes the
        // driver's default port, which is device 0's.
        {1, "Tovarin", "PortName", ""},
        {1, "tovarin", "PORTNAME", ""},
        {1, "Tovarin", "Backlash", "(none)"},
        {1, "Alpaca", "UniqueID", "(none)"},
        {15, "Tovarin", "PortName", ""},
    };
    for (const auto& c : cases) {
        DeviceSettings device(file, c.device);
        EXPECT_EQ(read(device, c.section, c.key), c.reads)
            << "device " << c.device << " [" << c.section << "] " << c.key;
    }
    // Device 0 gets no ".0", which is why a file written for a single focuser still serves it
    // unchanged.
    EXPECT_EQ(DeviceSettings::section("Tovarin", 0), "Tovarin");
    EXPECT_EQ(DeviceSettings::section("Tovarin", 1), "Tovarin.1");
    EXPECT_EQ(DeviceSettings::section("Alpaca", 12), "Alpaca.12");
}

TEST_F(DeviceSettingsTest, ADevicesWritesGoToItsSectionsAndLeaveTodaysAsTheyAre) {
    DeviceSettings first(file, 0);
    DeviceSettings second(file, 1);
    ASSERT_EQ(second.writeString("Tovarin", "PortName", "/dev/ttyUSB1"), 0);
    ASSERT_EQ(second.writeString("Alpaca", "UniqueID", "second"), 0);
    // Comparing the whole text shows that the leading comment, the blank line and the old order
    // survive, and that new sections are appended in the order they were first written.
    EXPECT_EQ(contents(),
              std::string(TodaysFile) +
                  "[Tovarin.1]\nPortName = /dev/ttyUSB1\n[Alpaca.1]\nUniqueID = second\n");
    EXPECT_EQ(read(first, "Tovarin", "PortName"), "/dev/ttyUSB0");
    EXPECT_EQ(read(second, "Tovarin", "PortName"), "/dev/ttyUSB1");

    // Read again as a later run does.
    auto again = std::make_shared<IniSettingsStore>(path);
    std::string error;
    ASSERT_TRUE(again->load(error)) << error;
    // This store has seen nothing but the file, so the values can't come from the memory of the
    // one that wrote them.
    DeviceSettings later(again, 1);
    EXPECT_EQ(read(later, "Tovarin", "PortName"), "/dev/ttyUSB1");
    EXPECT_EQ(read(later, "Alpaca", "UniqueID"), "second");
}

// Each device's own options live beside its port; the next feature's
// backlash and temperature coefficient are such options.
TEST_F(DeviceSettingsTest, OptionsAreEachDevicesOwn) {
    DeviceSettings first(file, 0);
    DeviceSettings second(file, 1);
    // Nothing is stored for device 1 yet, so the fallback comes back.
    EXPECT_EQ(second.option("Backlash", "0"), "0");
    ASSERT_TRUE(second.setOption("Backlash", "120"));
    ASSERT_TRUE(first.setOption("Backlash", "40"));
    EXPECT_EQ(second.option("Backlash"), "120");
    EXPECT_EQ(first.option("Backlash"), "40");
    EXPECT_EQ(first.option("PortName"), "/dev/ttyUSB0");
    // The new key joins the existing section after its last key, ahead of [Alpaca], instead of
    // starting a second [Tovarin] at the end.
    EXPECT_NE(contents().find("[Tovarin]\nPortName = /dev/ttyUSB0\nBacklash = 40\n"),
              std::string::npos)
        << contents();
    EXPECT_NE(contents().find("[Tovarin.1]\nBacklash = 120\n"), std::string::npos) << contents();
}

TEST_F(DeviceSettingsTest, ThePortsStoredAreFoundByDevice) {
    // Opening for output empties the file, and the store must load it again to see the added
    // sections.
    std::ofstream(path) << TodaysFile
                        << "[tovarin.2]\nPortName = /dev/ttyUSB2\n"
                           "[Tovarin.3]\nBacklash = 10\n"
                           "[Tovarin.01]\nPortName = /dev/not-a-device\n"
                           "[Tovarin.x]\nPortName = /dev/not-a-device\n"
                           "[Tovarin.99]\nPortName = /dev/beyond-every-device\n"
                           "[Tovarin.Extra]\nPortName = /dev/not-a-device\n";
    std::string error;
    ASSERT_TRUE(file->load(error)) << error;
    // Device 2 counts although its section is in lower case. Section 3 has no port, "01", "x" and
    // "Extra" are not accepted as device numbers, and 99 is out of range.
    EXPECT_EQ(DeviceSettings::withStoredPort(*file), (std::vector<unsigned>{0, 2}));
}

// Devices' owner threads store at once: the one file keeps every value.
TEST_F(DeviceSettingsTest, DevicesWritingAtOnceLoseNothing) {
    constexpr unsigned Devices = 4;
    std::vector<std::thread> writers;
    for (unsigned d = 0; d < Devices; ++d) {
        writers.emplace_back([this, d] {
            // Each thread has its own view, but all four write through the one store, so it is the
            // store's handling of concurrent calls that is tested.
            DeviceSettings device(file, d);
            for (int i = 0; i < 20; ++i) {
                device.setOption("Count", std::to_string(i));
                char out[32];
                // Mixes reads in with the other threads' writes; the value read is not checked.
                device.readString("Tovarin", "Count", "", out, sizeof out);
            }
        });
    }
    for (auto& w : writers) w.join();
    auto again = std::make_shared<IniSettingsStore>(path);
    std::string error;
    ASSERT_TRUE(again->load(error)) << error;
    for (unsigned d = 0; d < Devices; ++d) {
        // Each thread wrote 0 to 19 in turn to its own section, so anything but 19 means that a
        // write was lost or overtaken.
        EXPECT_EQ(DeviceSettings(again, d).option("Count"), "19") << "device " << d;
    }
    // Device 0's counter shares a section with its port, which twenty rewrites must leave alone.
    EXPECT_EQ(DeviceSettings(again, 0).option("PortName"), "/dev/ttyUSB0");
}

// Two instances of the plug-in over the one file: each stores and reads
// its own port, and a port given for the run is that device's alone.
TEST_F(DeviceSettingsTest, EachPlugInInstanceStoresItsOwnDevicesPort) {
    FocuserSession::Setup setup;
    setup.pluginPath = TOVARIN_PLUGIN_PATH;
    // Hands every session the same store object, where a settingsPath would only name the file.
    setup.settingsFile = file;
    std::string error;
    auto first = FocuserSession::create(setup, error);
    ASSERT_TRUE(first) << error;
    // The setup is reused, so a field keeps its value for later sessions until it is changed.
    setup.device = 1;
    setup.portOverride = "/dev/ttyACM7";
    auto second = FocuserSession::create(setup, error);
    ASSERT_TRUE(second) << error;
    EXPECT_EQ(second->device(), 1u);

    auto portOf = [](FocuserSession& s) {
        StdHostString name;
        s.port().getPortName(name);
        return name.str();
    };
    EXPECT_EQ(portOf(*first), "/dev/ttyUSB0");
    EXPECT_EQ(portOf(*second), "/dev/ttyACM7");
    // Setting a port replaces the one given for the run and also stores it, as the file's text
    // shows below.
    second->port().setPortName("/dev/ttyUSB1");
    EXPECT_EQ(portOf(*second), "/dev/ttyUSB1");
    EXPECT_EQ(portOf(*first), "/dev/ttyUSB0");
    EXPECT_NE(contents().find("[Tovarin.1]\nPortName = /dev/ttyUSB1\n"), std::string::npos)
        << contents();
    // Compares addresses: both sessions must hold the very same store, not two copies of its
    // contents.
    EXPECT_EQ(&first->settings(), &second->settings());

    // A device with no port of its own opens nothing: never focuser 0's default.
    setup.device = 2;
    // Without this the third session would take over /dev/ttyACM7 from the second.
    setup.portOverride.clear();
    auto third = FocuserSession::create(setup, error);
    ASSERT_TRUE(third) << error;
    EXPECT_EQ(portOf(*third), "");
    EXPECT_NE(third->link().openLink(), 0);
}

}  // namespace
