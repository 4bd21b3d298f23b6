/*
 * Loads the built library with dlopen, looks up its name function and factory by symbol, and runs
 * one driver through opening, a move and closing. The fixture keeps the handle open for the length
 * of a test, since the function pointers and the driver's code live in the library. Fakes stand in
 * for the host's services and record the traffic that the move test compares at the end.
 */
#include <dlfcn.h>

#include <string>

#include <gtest/gtest.h>

#include "DeviceTypes.h"
#include "FocuserDriverInterface.h"
#include "FocuserTemperatureInterface.h"
#include "PlugInEntryPoints.h"
#include "SerialPortParams2Interface.h"
#include "fakes/FakeSerialPort.h"
#include "fakes/MakeDriver.h"
#include "fakes/RecordingHostString.h"
#include "fakes/RecordingMutex.h"
#include "fakes/RecordingSettingsStore.h"

namespace {

// The built library, loaded as the host loads it: by path, exports by name.
class LoadedPlugInTest : public ::testing::Test {
protected:
    void SetUp() override {
        handle = dlopen(TOVARIN_PLUGIN_PATH, RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(handle, nullptr) << dlerror();
        name = reinterpret_cast<PlugInNameFunction>(dlsym(handle, PlugInNameSymbol));
        factory = reinterpret_cast<PlugInFactoryFunction>(dlsym(handle, PlugInFactorySymbol));
        ASSERT_NE(name, nullptr);
        ASSERT_NE(factory, nullptr);
    }
    // Runs even when an assertion in SetUp fails, so the handle can still be null here.
    void TearDown() override {
        if (handle != nullptr) dlclose(handle);
    }

    void* handle = nullptr;
    PlugInNameFunction name = nullptr;
    PlugInFactoryFunction factory = nullptr;
};

// The strings are the mangled names of X2Focuser's destructor and FocuserController::connect(const
// char*), so they have to follow any rename or change of signature.
TEST_F(LoadedPlugInTest, InternalSymbolsAreNotReachable) {
    EXPECT_EQ(dlsym(handle, "_ZN9X2FocuserD1Ev"), nullptr);
    EXPECT_EQ(dlsym(handle, "_ZN17FocuserController7connectEPKc"), nullptr);
}

TEST_F(LoadedPlugInTest, OutwardMoveCycleThroughTheLoadedLibrary) {
    RecordingHostString display;
    ASSERT_EQ(name(display), 0);
    EXPECT_EQ(display.value, "X2Focuser Plug In");

    auto* serial = new FakeSerialPort;
    auto* settings = new RecordingSettingsStore;
    auto* mutex = new RecordingMutex;
    // From here on the fake port notes calls made while this mutex is not held.
    serial->requireLock(mutex);
    settings->values[{"Tovarin", "PortName"}] = "/dev/ttyFOCUS";
    HostServices services;
    services.serial = serial;
    services.settings = settings;
    services.mutex = mutex;
    void* out = makeDriver(factory, services);
    ASSERT_NE(out, nullptr);
    auto* root = static_cast<DriverRootInterface*>(out);
    EXPECT_EQ(root->deviceType(), FocuserDeviceType);

    void* found = nullptr;
    root->findInterface(LinkInterfaceName, &found);
    auto* link = static_cast<LinkInterface*>(found);
    root->findInterface(FocuserGotoInterface2Name, &found);
    auto* motion = static_cast<FocuserGotoInterface2*>(found);
    ASSERT_NE(link, nullptr);
    ASSERT_NE(motion, nullptr);

    serial->answerOpening(2000, 50000);
    ASSERT_EQ(link->openLink(), 0);
    EXPECT_EQ(serial->calls().front(), "open /dev/ttyFOCUS 9600 0 -DTR_CONTROL 1");

    serial->answer("?P#", "P2100#");
    ASSERT_EQ(motion->startMove(100), 0);
    // Starts true so that a false afterwards can only come from the call.
    bool done = true;
    motion->isMoveComplete(done);
    EXPECT_FALSE(done);
    int position = 0;
    serial->send("P2050#");
    ASSERT_EQ(motion->position(position), 0);
    EXPECT_EQ(position, 2050);
    // DONE# carries no position, so the driver asks with ?P# and gets 2100.
    serial->send("DONE#");
    ASSERT_EQ(motion->position(position), 0);
    EXPECT_EQ(position, 2100);
    motion->isMoveComplete(done);
    EXPECT_TRUE(done);
    ASSERT_EQ(link->closeLink(), 0);

    // The fakes are read before the delete, because the driver owns them and destroys them with
    // itself.
    EXPECT_EQ(serial->written(), "??#?P#?V#?P#CO  100#?P#");
    EXPECT_TRUE(serial->callsWithoutLock().empty());
    EXPECT_EQ(serial->calls().back(), "close");
    delete root;
}

}  // namespace
