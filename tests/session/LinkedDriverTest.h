/*
 * Gives driver tests a fixture that loads the plug-in, creates a driver over a fake port and opens
 * its link before each test. Tests script the focuser through the fake port, call the driver
 * directly, and pass on the temperature wrapper and clock where a class under test needs them.
 */
#pragma once

#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "FocuserDriverInterface.h"
#include "FocuserTemperatureInterface.h"
#include "fakes/DefaultsSettingsStore.h"
#include "fakes/FakeSerialPort.h"
#include "fakes/ManualClock.h"
#include "fakes/NullIoMutex.h"
#include "session/PlugInLibrary.h"

// Counts the reads made before polls.
class CountingTemperature : public FocuserTemperatureInterface {
public:
    explicit CountingTemperature(FocuserTemperatureInterface& inner) : inner(inner) {}
    int getTemperature(double& out) override {
        ++reads;
        return inner.getTemperature(out);
    }
    FocuserTemperatureInterface& inner;
    int reads = 0;
};

// The built plug-in, loaded as the host loads it, over the scripted line and
// linked at position 1000, with time on a manual clock.
class LinkedDriverTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        library = PlugInLibrary::load(TOVARIN_PLUGIN_PATH, error);
        ASSERT_TRUE(library) << error;
        auto port = std::make_unique<FakeSerialPort>();
        // Kept before the move below hands the port over; the pointer does not own it.
        serial = port.get();
        int rc = 0;
        driver = library->createDriver(std::move(port), std::make_unique<DefaultsSettingsStore>(),
                                       std::make_unique<NullIoMutex>(), rc);
        ASSERT_NE(driver, nullptr) << rc;
        // The opening replies must be scripted before openLink, which reads them.
        serial->answerOpening(1000, 60000);
        ASSERT_EQ(driver->openLink(), 0);
        void* found = nullptr;
        driver->findInterface(FocuserTemperatureInterfaceName, &found);
        temperature = std::make_unique<CountingTemperature>(
            *static_cast<FocuserTemperatureInterface*>(found));
        // Drops the record of the opening, so a test's counts start with its own traffic.
        serial->forget();
    }
    void TearDown() override {
        // Runs even when SetUp stopped at a failed assertion, hence the null check. The driver
        // must go while the library is still loaded, and members are destroyed only after
        // TearDown.
        if (driver != nullptr) deletePlugInObject(static_cast<DriverRootInterface*>(driver));
    }

    std::unique_ptr<PlugInLibrary> library;
    FakeSerialPort* serial = nullptr;
    FocuserDriverInterface* driver = nullptr;
    std::unique_ptr<CountingTemperature> temperature;
    ManualClock clock;
};
