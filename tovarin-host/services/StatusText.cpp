#include "services/StatusText.h"

#include <cstdio>
#include <vector>

#include "TovarinDriver.h"
#include "services/SerialPortError.h"
#include "services/SystemSerialPort.h"

namespace {

// "1 s", "2 s", "0.5 s".
std::string seconds(int ms) {
    char text[32];
    std::snprintf(text, sizeof text, "%g s", ms / 1000.0);
    return text;
}

// "three" for 3; digits past ten.
std::string inWords(int n) {
    static const char* const Words[] = {"no",  "one",   "two",   "three", "four", "five",
                                        "six", "seven", "eight", "nine",  "ten"};
    return n >= 0 && n <= 10 ? Words[n] : std::to_string(n);
}

// "1,000,000".
std::string grouped(long n) {
    std::string digits = std::to_string(n);
    for (int at = static_cast<int>(digits.size()) - 3; at > 0; at -= 3) {
        digits.insert(static_cast<std::size_t>(at), ",");
    }
    return digits;
}

const std::vector<StatusMeaning>& meanings() {
    static const std::vector<StatusMeaning> table = {
        {DriverError::NotLinked, "NotLinked",
         "no serial port, the port would not open, or the link is not open"},
        {DriverError::BadHandshake, "BadHandshake",
         "the port opened but what answered did not say \"OK\" to the handshake"},
        {DriverError::ReplyTimeout, "ReplyTimeout",
         "a reply byte did not come within " + seconds(TovarinDriver::ReplyByteTimeoutMs) +
             " (a report byte within " + seconds(TovarinDriver::ReportByteTimeoutMs) +
             "), on all " + inWords(TovarinDriver::Tries) + " tries"},
        {DriverError::MoveTooLarge, "MoveTooLarge",
         "a move of " + grouped(TovarinDriver::MaxMoveSteps + 1L) +
             " steps or more either way: it does not fit in a command, so nothing is sent"},
        {DriverError::CreationFailed, "CreationFailed",
         "the plug-in could not create its driver object"},
        {DriverError::GaveWayToHalt, "GaveWayToHalt",
         "startMove or openLink gave up part-way so that an abortMove from another thread could "
         "send its halt at once (position and getTemperature answer the last known value "
         "instead)"},
        {DriverError::UnexpectedReply, "UnexpectedReply",
         "the focuser answered the position query, even when asked again, with something that is "
         "not \"P\" and a number; the position is left as it was and no move is sent"},
        {SerialPortError::NotOpen, "PortNotOpen", "an operation on a port that is not open"},
        {SerialPortError::OpenFailed, "PortOpenFailed",
         "the device does not exist, is in use by another program, or is not yours to open (the "
         "driver reports " +
             std::to_string(DriverError::NotLinked) + ")"},
        {SerialPortError::ConfigureFailed, "PortConfigureFailed",
         "the device is not a serial port that takes " + lineText() + " raw"},
        {SerialPortError::HungUp, "PortHungUp",
         "the device went away (USB unplugged, the far end of a pseudo-terminal closed); returned "
         "at once, never as a time-out"},
        {SerialPortError::SystemError, "PortSystemError", "any other failure the system reported"},
        {SerialPortError::WriteStalled, "PortWriteStalled",
         "bytes could not be handed to the device within " +
             seconds(SystemSerialPort::WriteTimeLimitMs)},
        {SerialPortError::BadArgument, "PortBadArgument",
         "line settings or a count the port cannot honour"},
        {SerialPortError::Interrupted, "PortInterrupted",
         "the program was asked to stop (Ctrl-C, a signal) while the port waited"},
    };
    return table;
}

const StatusMeaning* find(int code) {
    for (const auto& m : meanings()) {
        if (m.code == code) return &m;
    }
    return nullptr;
}

}  // namespace

const StatusMeaning* statusBegin() { return meanings().data(); }

const StatusMeaning* statusEnd() { return meanings().data() + meanings().size(); }

std::string statusText(int code) {
    const StatusMeaning* m = find(code);
    if (m == nullptr) return "error " + std::to_string(code) + ": an unknown code";
    return "error " + std::to_string(code) + " (" + m->name + "): " + m->meaning;
}

std::string lineText() {
    const char parity = "NOE"[TovarinDriver::Parity];
    return std::to_string(TovarinDriver::BaudRate) + " " + std::to_string(TovarinDriver::DataBits) +
           parity + std::to_string(TovarinDriver::StopBits);
}

std::string statusName(int code) {
    const StatusMeaning* m = find(code);
    return m != nullptr ? m->name : "";
}
