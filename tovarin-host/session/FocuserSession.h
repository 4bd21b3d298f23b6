#pragma once

#include <functional>
#include <memory>
#include <string>

#include "services/SystemSerialPort.h"

class FocuserDriverInterface;
class FocuserGotoInterface2;
class FocuserTemperatureInterface;
class IniSettingsStore;
class LinkInterface;
class PlugInLibrary;
class SerialPortParams2Interface;
class WaitSignal;

// One driver made by the loaded plug-in over the stand-in host's real
// services, with the interfaces the host reaches: link, motion, port
// parameters and temperature through findInterface, identity as bases of the
// driver object.
class FocuserSession {
public:
    struct Setup {
        std::string pluginPath;
        std::string settingsPath;
        // The port for this run only; the stored setting is left alone ("" for none).
        std::string portOverride;
        bool trace = false;
        // Before each trace line (say, to end a progress bar's line).
        std::function<void()> beforeTraceLine;
        // Asked during every wait of the serial port whether to give up.
        bool (*giveUp)() = nullptr;
        // Shared by the serial port and the I/O lock, so that a halt ends the
        // port's wait under way; the caller may ring it too (say, from a
        // signal handler, so that `giveUp` is seen at once). It must outlive
        // the session and serve no other one at the same time. Null: the
        // session has one of its own.
        WaitSignal* signal = nullptr;
        // Told on the reading thread once a read has waited half a second
        // for the focuser, and not again until it sends (say, to tell a person).
        std::function<void()> waiting;
    };

    // Null, with `error` set, when the plug-in, the settings or the driver fail.
    static std::unique_ptr<FocuserSession> create(const Setup& setup, std::string& error);
    ~FocuserSession();
    FocuserSession(const FocuserSession&) = delete;
    FocuserSession& operator=(const FocuserSession&) = delete;

    // Every halt this program sends: marks it coming, so that the I/O lock
    // ends the wait of the conversation under way on another thread (which
    // then gives way) instead of waiting for the focuser's next byte, and
    // calls the driver's abortMove. Its code: 0 once "CH#" has gone out.
    int halt();

    FocuserDriverInterface& driver() { return *focuser; }
    LinkInterface& link() { return *linkView; }
    FocuserGotoInterface2& motion() { return *motionView; }
    SerialPortParams2Interface& port() { return *portView; }
    FocuserTemperatureInterface& temperature() { return *temperatureView; }
    // Owned by the driver; valid while the session lives.
    IniSettingsStore& settings() { return *store; }
    const PlugInLibrary& plugIn() const { return *library; }
    // The serial port's own account of its last failure, and its cause.
    std::string serialFailure() const;
    SystemSerialPort::Cause serialCause() const;
    // Every call the driver has made on the serial port, and the bytes it moved.
    long serialCalls() const;

private:
    FocuserSession() = default;

    // Declared first: the driver's port and lock use it until the driver is deleted.
    std::unique_ptr<WaitSignal> ownSignal;
    WaitSignal* signal = nullptr;
    std::unique_ptr<PlugInLibrary> library;
    FocuserDriverInterface* focuser = nullptr;
    IniSettingsStore* store = nullptr;
    SystemSerialPort* serial = nullptr;
    class CountingSerialPort* counter = nullptr;
    LinkInterface* linkView = nullptr;
    FocuserGotoInterface2* motionView = nullptr;
    SerialPortParams2Interface* portView = nullptr;
    FocuserTemperatureInterface* temperatureView = nullptr;
};
