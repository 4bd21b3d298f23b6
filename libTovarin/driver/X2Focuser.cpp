#include "driver/X2Focuser.h"

#include <cstring>

#include "DeviceTypes.h"
#include "HostString.h"
#include "IoMutex.h"
#include "OpaqueHostService.h"
#include "SerialPortService.h"
#include "SettingsStore.h"
#include "TovarinDriver.h"
#include "driver/IoLockGuard.h"

X2Focuser::X2Focuser(SerialPortService* serial, OpaqueHostService* fourth, OpaqueHostService* fifth,
                     SettingsStore* store, OpaqueHostService* seventh, IoMutex* mutex, void* ninth,
                     int index) noexcept
    : serialPort(serial),
      service4(fourth),
      service5(fifth),
      settings(store),
      service7(seventh),
      ioMutex(mutex),
      service9(ninth),
      instanceIndex(index),
      portName{},
      controller(serial) {}

X2Focuser::~X2Focuser() {
    // The port is closed while the serial service still exists.
    controller.disconnect();
    delete serialPort;
    delete service4;
    delete service5;
    delete settings;
    delete service7;
    delete ioMutex;
}

int X2Focuser::deviceType() { return FocuserDeviceType; }

int X2Focuser::findInterface(const char* identifier, void** out) {
    *out = nullptr;
    if (identifier == nullptr) return 0;
    if (std::strcmp(identifier, LinkInterfaceName) == 0) {
        *out = static_cast<LinkInterface*>(this);
    } else if (std::strcmp(identifier, FocuserGotoInterface2Name) == 0) {
        *out = static_cast<FocuserGotoInterface2*>(this);
    } else if (std::strcmp(identifier, SerialPortParams2InterfaceName) == 0) {
        *out = static_cast<SerialPortParams2Interface*>(this);
    } else if (std::strcmp(identifier, FocuserTemperatureInterfaceName) == 0) {
        *out = static_cast<FocuserTemperatureInterface*>(this);
    }
    return 0;
}

void X2Focuser::deviceShortName(HostString& out) { out.setText(DeviceName); }
void X2Focuser::deviceLongName(HostString& out) { out.setText(DeviceName); }
void X2Focuser::deviceDescription(HostString& out) { out.setText(DeviceName); }
void X2Focuser::deviceFirmwareVersion(HostString& out) { out.setText(NotAvailable); }
void X2Focuser::deviceModel(HostString& out) { out.setText(NotAvailable); }

double X2Focuser::driverVersion() { return Version; }
void X2Focuser::driverDetails(HostString& out) { out.setText(MakerAddress); }

int X2Focuser::openLink() {
    IoLockGuard guard(ioMutex);
    if (settings != nullptr) readPortName(portName);
    return controller.connect(portName);
}

int X2Focuser::closeLink() {
    IoLockGuard guard(ioMutex);
    controller.disconnect();
    return 0;
}

bool X2Focuser::linkIsOpen() { return controller.isLinked(); }

void X2Focuser::getPortName(HostString& out) const {
    char name[TovarinDriver::PortNameBufferSize] = "";
    if (settings != nullptr) readPortName(name);
    out.setText(name);
}

void X2Focuser::setPortName(const char* name) {
    if (settings == nullptr) return;
    settings->writeString(TovarinDriver::SettingsSection, TovarinDriver::PortNameKey, name);
    readPortName(portName);
}

int X2Focuser::getBaudRate() const { return static_cast<int>(TovarinDriver::BaudRate); }
void X2Focuser::setBaudRate(int) {}
bool X2Focuser::baudRateIsFixed() const { return true; }
int X2Focuser::getParity() const { return TovarinDriver::Parity; }
void X2Focuser::setParity(int) {}
bool X2Focuser::parityIsFixed() const { return true; }
int X2Focuser::getDataBits() const { return TovarinDriver::DataBits; }
int X2Focuser::getStopBits() const { return TovarinDriver::StopBits; }
int X2Focuser::getFlowControl() const { return TovarinDriver::FlowControl; }

int X2Focuser::position(int& out) {
    // A halt waiting for the lock goes first, and the focuser stops about
    // where it last said it was; a host polling in a tight loop must not
    // crowd the halt out of the lock.
    if (controller.isLinked() && controller.haltIsWaiting()) {
        out = controller.position();
        return 0;
    }
    IoLockGuard guard(ioMutex);
    int rc = controller.readPosition();
    if (rc == 0) out = controller.position();
    return rc;
}

int X2Focuser::minimumLimit(int& out) {
    out = 0;
    return 0;
}

int X2Focuser::maximumLimit(int& out) {
    out = controller.maximumPosition();
    return 0;
}

// Under the lock too, so that the halt never lands in the middle of another
// thread's conversation on the wire. The conversation holding the lock is told
// to give way, so the halt waits behind one byte's time-out at most: a position
// or temperature read then answers the last known value, a move or an opening
// fails with GaveWayToHalt.
int X2Focuser::abortMove() {
    controller.haltWaiting();
    IoLockGuard guard(ioMutex);
    controller.haltNoLongerWaiting();
    return controller.halt();
}

int X2Focuser::startMove(const int& steps) {
    if (controller.isLinked() && controller.haltIsWaiting()) return DriverError::GaveWayToHalt;
    IoLockGuard guard(ioMutex);
    return controller.moveBy(steps);
}

int X2Focuser::isMoveComplete(bool& out) {
    out = !controller.isMoving();
    return 0;
}

int X2Focuser::endMove() { return 0; }

int X2Focuser::stepChoiceCount() { return StepChoiceCount; }

int X2Focuser::stepChoice(const int& index, HostString& label, int& steps) {
    const StepChoice& choice =
        index > 0 && index < StepChoiceCount ? StepChoices[index] : StepChoices[0];
    label.setText(choice.label);
    steps = choice.steps;
    return 0;
}

int X2Focuser::defaultStepChoice() { return 0; }

int X2Focuser::getTemperature(double& out) {
    IoLockGuard guard(ioMutex);
    return controller.readTemperature(out);
}

void X2Focuser::readPortName(char* out) const {
    settings->readString(TovarinDriver::SettingsSection, TovarinDriver::PortNameKey,
                         TovarinDriver::DefaultPortName, out, TovarinDriver::PortNameBufferSize);
    // A store that fills the whole buffer must not leave the name unterminated.
    out[TovarinDriver::PortNameBufferSize - 1] = '\0';
}
