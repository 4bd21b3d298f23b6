#pragma once

#include "FocuserDriverInterface.h"
#include "FocuserTemperatureInterface.h"
#include "SerialPortParams2Interface.h"
#include "TovarinDriver.h"
// For the member alone: what a host may know is in TovarinDriver.h.
#include "controller/FocuserController.h"

class IoMutex;
class OpaqueHostService;
class SerialPortService;
class SettingsStore;

// The driver object the host creates through the factory and talks to through
// its interfaces. It owns every host service it is given but the last, and
// deletes them, after closing a still-open port, when the host deletes it
// through any of its interfaces.
//
// The host may call from several threads. openLink, closeLink, position,
// startMove, abortMove and getTemperature hold the host's I/O lock for their
// whole conversation with the focuser; every other operation touches no
// device and runs without it.
class X2Focuser : public FocuserDriverInterface,
                  public SerialPortParams2Interface,
                  public FocuserTemperatureInterface {
public:
    static constexpr char DeviceName[] = "Tovarin Focuser";
    static constexpr char NotAvailable[] = "N/A";
    static constexpr char MakerAddress[] = "https://tovarin.example";
    static constexpr double Version = 1.0;
    // The step sizes offered to the host; the first also answers any index
    // out of range.
    struct StepChoice {
        const char* label;
        int steps;
    };
    static constexpr StepChoice StepChoices[] = {{"10", 10}, {"100", 100}, {"1000", 1000}};
    static constexpr int StepChoiceCount = sizeof StepChoices / sizeof StepChoices[0];

    X2Focuser(SerialPortService* serialPort, OpaqueHostService* service4,
              OpaqueHostService* service5, SettingsStore* settings, OpaqueHostService* service7,
              IoMutex* ioMutex, void* service9, int instanceIndex) noexcept;
    ~X2Focuser() override;
    X2Focuser(const X2Focuser&) = delete;
    X2Focuser& operator=(const X2Focuser&) = delete;

    // DriverRootInterface
    int deviceType() override;
    int findInterface(const char* identifier, void** out) override;

    // HardwareInfoInterface
    void deviceShortName(HostString& out) override;
    void deviceLongName(HostString& out) override;
    void deviceDescription(HostString& out) override;
    void deviceFirmwareVersion(HostString& out) override;
    void deviceModel(HostString& out) override;

    // DriverInfoInterface
    double driverVersion() override;
    void driverDetails(HostString& out) override;

    // LinkInterface: the port name is read from the settings at every opening.
    int openLink() override;
    int closeLink() override;
    bool linkIsOpen() override;

    // SerialPortParams2Interface: a new port name takes effect at the next openLink.
    void getPortName(HostString& out) const override;
    void setPortName(const char* name) override;
    int getBaudRate() const override;
    void setBaudRate(int value) override;
    bool baudRateIsFixed() const override;
    int getParity() const override;
    void setParity(int value) override;
    bool parityIsFixed() const override;
    int getDataBits() const override;
    int getStopBits() const override;
    int getFlowControl() const override;

    // FocuserGotoInterface2: a move is followed, and learnt to be over, only
    // through position().
    int position(int& out) override;
    int minimumLimit(int& out) override;
    int maximumLimit(int& out) override;
    int abortMove() override;
    int startMove(const int& steps) override;
    int isMoveComplete(bool& out) override;
    int endMove() override;
    int stepChoiceCount() override;
    int stepChoice(const int& index, HostString& label, int& steps) override;
    int defaultStepChoice() override;

    // FocuserTemperatureInterface
    int getTemperature(double& out) override;

private:
    void readPortName(char* out) const;

    SerialPortService* serialPort;
    OpaqueHostService* service4;
    OpaqueHostService* service5;
    SettingsStore* settings;
    OpaqueHostService* service7;
    IoMutex* ioMutex;
    // Kept for the driver's lifetime, though nothing here calls on them.
    [[maybe_unused]] void* service9;
    [[maybe_unused]] int instanceIndex;
    char portName[TovarinDriver::PortNameBufferSize];
    FocuserController controller;
};
