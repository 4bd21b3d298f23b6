#pragma once

#include <functional>
#include <memory>
#include <string>

#include "services/SystemSerialPort.h"

class DeviceSettings;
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
// driver object. Each session is an instance of the plug-in of its own, for
// one device of the settings file (device 0 unless told), with a serial port
// and an I/O lock of its own; sessions of one program share the settings file.
class FocuserSession {
public:
    struct Setup {
        std::string pluginPath;
        std::string settingsPath;
        // The settings file as another session of this program has it
        // loaded, shared instead of loading settingsPath again (null: load it).
        std::shared_ptr<IniSettingsStore> settingsFile;
        // Whose settings the driver reads: see DeviceSettings.
        unsigned device = 0;
        // The port for this run only; the stored setting is left alone ("" for none).
        std::string portOverride;
        bool trace = false;
        // Before each trace line (say, to end a progress bar's line).
        std::function<void()> beforeTraceLine;
        // Asked during every wait of the serial port whether to give up.
        bool (*giveUp)() = nullptr;
        // Shared by the serial port and the I/O lock, so that a halt ends the
        // port's wait under way; the caller may ring it too (say, from a
        // signal handler, so that `giveUp` is seen at once). It serves no
        // other session while this one lives. Null: the session has one of its own.
        std::shared_ptr<WaitSignal> signal;
        // Told on the reading thread once a read has waited half a second
        // for the focuser, and not again until it sends (say, to tell a person).
        std::function<void()> waiting;
    };

    // What kept a session from being made, for what a person does about it.
    enum class Trouble { None, PlugIn, Settings, Driver };

    // Null, with `error` set, when the plug-in, the settings or the driver fail.
    static std::unique_ptr<FocuserSession> create(const Setup& setup, std::string& error);
    // The same, saying in `trouble` which of them failed.
    static std::unique_ptr<FocuserSession> create(const Setup& setup, std::string& error,
                                                  Trouble& trouble);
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
    // The whole settings file, which other sessions may share.
    IniSettingsStore& settings() { return *file; }
    const std::shared_ptr<IniSettingsStore>& settingsFile() const { return file; }
    // This device's place in it, as the driver reads it: its port and its
    // options. Owned by the driver; valid while the session lives.
    DeviceSettings& deviceSettings() { return *store; }
    unsigned device() const;
    const PlugInLibrary& plugIn() const { return *library; }
    // The serial port's own account of its last failure, and its cause.
    std::string serialFailure() const;
    SystemSerialPort::Cause serialCause() const;
    // Every call the driver has made on the serial port, and the bytes it moved.
    long serialCalls() const;
    // What the focuser has said of its moves on its own so far: the position
    // reports it sent unasked, and its "DONE" (the driver also takes a move
    // for over when the focuser falls silent, which is no word of the focuser's).
    long positionReports() const;
    long movesDone() const;

private:
    FocuserSession() = default;

    // Declared first: the driver's port and lock use it until the driver is deleted.
    std::shared_ptr<WaitSignal> signal;
    std::unique_ptr<PlugInLibrary> library;
    FocuserDriverInterface* focuser = nullptr;
    std::shared_ptr<IniSettingsStore> file;
    DeviceSettings* store = nullptr;
    SystemSerialPort* serial = nullptr;
    class CountingSerialPort* counter = nullptr;
    LinkInterface* linkView = nullptr;
    FocuserGotoInterface2* motionView = nullptr;
    SerialPortParams2Interface* portView = nullptr;
    FocuserTemperatureInterface* temperatureView = nullptr;
};
