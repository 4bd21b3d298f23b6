#include "StatusText.h"

#include "SerialPortError.h"
#include "TovarinDriver.h"

namespace {

constexpr StatusMeaning Meanings[] = {
    {DriverError::NotLinked, "NotLinked",
     "no serial port, the port would not open, or the link is not open"},
    {DriverError::BadHandshake, "BadHandshake",
     "the port opened but what answered did not say \"OK\" to the handshake"},
    {DriverError::ReplyTimeout, "ReplyTimeout",
     "a reply byte did not come within 1 s (a report byte within 2 s), on all three tries"},
    {DriverError::MoveTooLarge, "MoveTooLarge",
     "a move of 1,000,000 steps or more either way: it does not fit in a command, so nothing is "
     "sent"},
    {DriverError::CreationFailed, "CreationFailed",
     "the plug-in could not create its driver object"},
    {DriverError::GaveWayToHalt, "GaveWayToHalt",
     "startMove or openLink gave up part-way so that an abortMove from another thread could send "
     "its halt at once (position and getTemperature answer the last known value instead)"},
    {DriverError::UnexpectedReply, "UnexpectedReply",
     "the focuser answered the position query, even when asked again, with something that is not "
     "\"P\" and a number; the position is left as it was and no move is sent"},
    {SerialPortError::NotOpen, "PortNotOpen", "an operation on a port that is not open"},
    {SerialPortError::OpenFailed, "PortOpenFailed",
     "the device does not exist, is in use by another program, or is not yours to open (the driver "
     "reports 200)"},
    {SerialPortError::ConfigureFailed, "PortConfigureFailed",
     "the device is not a serial port that takes 9600 8N1 raw"},
    {SerialPortError::HungUp, "PortHungUp",
     "the device went away (USB unplugged, the far end of a pseudo-terminal closed); returned at "
     "once, never as a time-out"},
    {SerialPortError::SystemError, "PortSystemError", "any other failure the system reported"},
    {SerialPortError::WriteStalled, "PortWriteStalled",
     "bytes could not be handed to the device within 2 s"},
    {SerialPortError::BadArgument, "PortBadArgument",
     "line settings or a count the port cannot honour"},
    {SerialPortError::Interrupted, "PortInterrupted",
     "the program was asked to stop (Ctrl-C, a signal) while the port waited"},
};

const StatusMeaning* find(int code) {
    for (const auto& m : Meanings) {
        if (m.code == code) return &m;
    }
    return nullptr;
}

}  // namespace

const StatusMeaning* statusBegin() { return Meanings; }

const StatusMeaning* statusEnd() { return Meanings + sizeof Meanings / sizeof Meanings[0]; }

std::string statusText(int code) {
    const StatusMeaning* m = find(code);
    if (m == nullptr) return "error " + std::to_string(code) + ": an unknown code";
    return "error " + std::to_string(code) + " (" + m->name + "): " + m->meaning;
}

std::string statusName(int code) {
    const StatusMeaning* m = find(code);
    return m != nullptr ? m->name : "";
}
