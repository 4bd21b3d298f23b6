/*
 * Loads a plug-in, has it create one focuser driver over the host's serial port, settings and I/O
 * lock, and looks up the interfaces through which the host reaches that driver. create() goes
 * through library, settings, services, driver and interfaces in that order, and a stage that fails
 * returns null, the half-made session being destroyed on the way out. The session deletes the
 * driver itself, while store, serial and counter are plain pointers into objects handed over to
 * it. The serial port, the I/O lock and halt() share one WaitSignal.
 */
#include "session/FocuserSession.h"

#include <cstdio>

#include "FocuserDriverInterface.h"
#include "FocuserTemperatureInterface.h"
#include "SerialPortParams2Interface.h"
#include "TovarinDriver.h"
#include "services/CountingSerialPort.h"
#include "services/DeviceSettings.h"
#include "services/IniSettingsStore.h"
#include "services/StdIoMutex.h"
#include "services/SystemSerialPort.h"
#include "services/TracingSerialPort.h"
#include "services/WaitNoticeSerialPort.h"
#include "services/WaitSignal.h"
#include "session/PlugInLibrary.h"

std::unique_ptr<FocuserSession> FocuserSession::create(const Setup& setup, std::string& error) {
    Trouble ignored = Trouble::None;
    return create(setup, error, ignored);
}

std::unique_ptr<FocuserSession> FocuserSession::create(const Setup& setup, std::string& error,
                                                       Trouble& trouble) {
    // Set ahead of each stage, so that every early return already names the stage that failed;
    // only success puts it back to None.
    trouble = Trouble::PlugIn;
    std::unique_ptr<FocuserSession> session(new FocuserSession);
    session->library = PlugInLibrary::load(setup.pluginPath, error);
    if (!session->library) return nullptr;

    trouble = Trouble::Settings;
    std::shared_ptr<IniSettingsStore> file = setup.settingsFile;
    if (!file) {
        file = std::make_shared<IniSettingsStore>(setup.settingsPath);
        if (!file->load(error)) return nullptr;
    }
    trouble = Trouble::Driver;
    if (!setup.portOverride.empty()) {
        // Goes into this device's section of the file object, which other sessions may share,
        // before the driver is made.
        file->overrideValue(DeviceSettings::section(TovarinDriver::SettingsSection, setup.device),
                            TovarinDriver::PortNameKey, setup.portOverride);
    }
    auto settings = std::make_unique<DeviceSettings>(file, setup.device);
    session->signal = setup.signal ? setup.signal : std::make_shared<WaitSignal>();
    WaitSignal* signal = session->signal.get();
    std::unique_ptr<SystemSerialPort> system = SystemSerialPort::create(setup.giveUp, signal);
    // Kept now because the wrappers below take ownership: serialFailure() and serialCause() ask
    // the innermost port.
    SystemSerialPort* serial = system.get();
    std::unique_ptr<SerialPortService> port = std::move(system);
    if (setup.waiting) {
        port = std::make_unique<WaitNoticeSerialPort>(std::move(port), setup.waiting, signal);
    }
    if (setup.trace) {
        auto tracing = std::make_unique<TracingSerialPort>(std::move(port), stderr, signal);
        if (setup.beforeTraceLine) tracing->beforeEachLine(setup.beforeTraceLine);
        port = std::move(tracing);
    }
    // Each wrapper owns the port made so far, so a driver's call passes the counter, then the
    // trace, then the wait notice, then the system port; without trace and waiting the counter
    // sits directly on the system port. After release() `port` is empty, so the reset() deletes
    // nothing.
    auto* counter = new CountingSerialPort(port.release());
    port.reset(counter);

    DeviceSettings* store = settings.get();
    int rc = 0;
    session->focuser = session->library->createDriver(std::move(port), std::move(settings),
                                                      std::make_unique<StdIoMutex>(signal), rc);
    if (session->focuser == nullptr) {
        error = "the plug-in could not create its driver (code " + std::to_string(rc) + ")";
        return nullptr;
    }
    session->file = std::move(file);
    session->store = store;
    session->serial = serial;
    session->counter = counter;

    void* found = nullptr;
    FocuserDriverInterface& d = *session->focuser;
    // A void pointer carries no type and static_cast checks nothing, so each cast must match the
    // interface name asked for just before it.
    d.findInterface(LinkInterfaceName, &found);
    session->linkView = static_cast<LinkInterface*>(found);
    d.findInterface(FocuserGotoInterface2Name, &found);
    session->motionView = static_cast<FocuserGotoInterface2*>(found);
    d.findInterface(SerialPortParams2InterfaceName, &found);
    session->portView = static_cast<SerialPortParams2Interface*>(found);
    d.findInterface(FocuserTemperatureInterfaceName, &found);
    session->temperatureView = static_cast<FocuserTemperatureInterface*>(found);
    // Checked once here, so that link(), motion(), port() and temperature() can dereference their
    // pointers unchecked.
    if (!session->linkView || !session->motionView || !session->portView ||
        !session->temperatureView) {
        error = "the plug-in does not offer every focuser interface";
        return nullptr;
    }
    trouble = Trouble::None;
    return session;
}

FocuserSession::~FocuserSession() {
    // The driver's code lives in the library: delete it before unloading.
    deletePlugInObject(static_cast<DriverRootInterface*>(focuser));
    library.reset();
}

int FocuserSession::halt() {
    // Lives until abortMove() has returned, so the halt stays marked as coming for the whole call.
    const WaitSignal::HaltComing coming(*signal);
    return motionView->abortMove();
}

unsigned FocuserSession::device() const { return store->device(); }

std::string FocuserSession::serialFailure() const {
    return serial != nullptr ? serial->lastError() : std::string();
}

SystemSerialPort::Cause FocuserSession::serialCause() const {
    return serial != nullptr ? serial->lastCause() : SystemSerialPort::Cause::None;
}

long FocuserSession::serialCalls() const { return counter != nullptr ? counter->calls() : 0; }

long FocuserSession::positionReports() const { return counter != nullptr ? counter->reports() : 0; }

long FocuserSession::movesDone() const { return counter != nullptr ? counter->dones() : 0; }
