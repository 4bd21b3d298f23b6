/*
 * Turns the status codes of the driver and the serial port into words for a person. One table
 * holds a row for each known code with its name, meaning, plain wording and next step, and the
 * lookups by code go through find(), each with its own answer for a code that has no row. The
 * table is built on first use and not changed afterwards, so the range from statusBegin() to
 * statusEnd() can be walked at any later time. The limits and line settings quoted in the rows are
 * put together from the driver's and the port's constants, so the wording follows when those
 * change.
 */
#include "services/StatusText.h"

#include <cstdio>
#include <vector>

#include "TovarinDriver.h"
#include "services/PortWords.h"
#include "services/SerialPortError.h"
#include "services/SystemSerialPort.h"

namespace {

// "1 s", "2 s", "0.5 s".
std::string seconds(int ms) {
    char text[32];
    // Dividing by 1000.0 keeps the fraction, where 500 / 1000 in integers would give 0. %g then
    // drops trailing zeros, where %f would print 0.500000.
    std::snprintf(text, sizeof text, "%g s", ms / 1000.0);
    return text;
}

// "three" for 3; digits past ten.
std::string inWords(int n) {
    static const char* const Words[] = {"no",  "one",   "two",   "three", "four", "five",
                                        "six", "seven", "eight", "nine",  "ten"};
    // The range check keeps the index inside Words; a negative count falls through to digits as
    // well.
    return n >= 0 && n <= 10 ? Words[n] : std::to_string(n);
}

// "1,000,000".
std::string grouped(long n) {
    std::string digits = std::to_string(n);
    // Works from the right, so a comma put in never shifts a place still to come: 1000000 has 7
    // digits, at = 4 gives "1000,000", at = 1 gives "1,000,000", and -2 ends the loop. Stopping at
    // 0 keeps "100000" from gaining a leading comma. The size is made an int because an unsigned
    // one would wrap instead of going below zero.
    for (int at = static_cast<int>(digits.size()) - 3; at > 0; at -= 3) {
        digits.insert(static_cast<std::size_t>(at), ",");
    }
    return digits;
}

constexpr char ListPorts[] = "Run 'tovarin-host ports' to see this machine's serial ports.";

const std::vector<StatusMeaning>& meanings() {
    // Building the rows calls lineText(), which must therefore not call meanings() in turn:
    // entering a static's initialization again from within itself is undefined behaviour.
    static const std::vector<StatusMeaning> table = {
        {DriverError::NotLinked, "NotLinked",
         "no serial port, the port would not open, or the link is not open", "the link is not open",
         ListPorts},
        {DriverError::BadHandshake, "BadHandshake",
         "the port opened but what answered did not say \"OK\" to the handshake",
         "what answered is not a Tovarin focuser",
         "Check that the port is the focuser's: 'tovarin-host ports --probe' finds it."},
        {DriverError::ReplyTimeout, "ReplyTimeout",
         "a reply byte did not come within " + seconds(TovarinDriver::ReplyByteTimeoutMs) +
             " (a report byte within " + seconds(TovarinDriver::ReportByteTimeoutMs) +
             "), on all " + inWords(TovarinDriver::Tries) + " tries",
         "the focuser did not answer",
         "Check that the focuser is powered and plugged in, and that the port is its own: "
         "'tovarin-host ports --probe' finds it."},
        {DriverError::MoveTooLarge, "MoveTooLarge",
         "a move of " + grouped(TovarinDriver::MaxMoveSteps + 1L) +
             " steps or more either way: it does not fit in a command, so nothing is sent",
         "the move is too large for one command", "Move less than a million steps at a time."},
        {DriverError::CreationFailed, "CreationFailed",
         "the plug-in could not create its driver object", "the plug-in could not start",
         "Install the plug-in again, or name another build of it with --plugin."},
        {DriverError::GaveWayToHalt, "GaveWayToHalt",
         "startMove or openLink gave up part-way so that an abortMove from another thread could "
         "send its halt at once (position and getTemperature answer the last known value "
         "instead)",
         "it gave way to a halt", ""},
        {DriverError::UnexpectedReply, "UnexpectedReply",
         "the focuser answered the position query, even when asked again, with something that is "
         "not \"P\" and a number; the position is left as it was and no move is sent",
         "the focuser's answer made no sense",
         "Try again; if it happens again, --trace shows what the focuser sent."},
        {SerialPortError::NotOpen, "PortNotOpen", "an operation on a port that is not open",
         "the port is not open", ""},
        {SerialPortError::OpenFailed, "PortOpenFailed",
         "the device does not exist, is in use by another program, or is not yours to open (the "
         "driver reports " +
             std::to_string(DriverError::NotLinked) + ")",
         "the port would not open", ListPorts},
        {SerialPortError::ConfigureFailed, "PortConfigureFailed",
         "the device is not a serial port that takes " + lineText() + " raw",
         "it is not a serial port", ListPorts},
        {SerialPortError::HungUp, "PortHungUp",
         std::string("the device went away (") + PortWords::GoneWays +
             "); returned at once, never as a time-out",
         "the focuser went away",
         "If it was unplugged or lost its power, plug it back in, then see where it is with "
         "'tovarin-host status'."},
        {SerialPortError::SystemError, "PortSystemError", "any other failure the system reported",
         "the system reported a failure", ""},
        {SerialPortError::WriteStalled, "PortWriteStalled",
         "bytes could not be handed to the device within " +
             seconds(SystemSerialPort::WriteTimeLimitMs),
         "the port took no bytes", "Check the cable and the USB serial adapter, then try again."},
        {SerialPortError::BadArgument, "PortBadArgument",
         "line settings or a count the port cannot honour",
         "the port cannot take these line settings", ""},
        {SerialPortError::Interrupted, "PortInterrupted",
         "the program was asked to stop (Ctrl-C, a signal) while the port waited",
         "the program was asked to stop", ""},
    };
    return table;
}

// The first row with the code wins, so a second row with the same code would never be found. Null
// means the code has no row, and callers must check for it.
const StatusMeaning* find(int code) {
    for (const auto& m : meanings()) {
        if (m.code == code) return &m;
    }
    return nullptr;
}

}  // namespace

const StatusMeaning* statusBegin() { return meanings().data(); }

// One past the last row, so not to be dereferenced. Both ends point into the same vector because
// meanings() returns a reference; a returned copy would leave them dangling.
const StatusMeaning* statusEnd() { return meanings().data() + meanings().size(); }

std::string statusText(int code) {
    const StatusMeaning* m = find(code);
    if (m == nullptr) return "error " + std::to_string(code) + ": an unknown code";
    return "error " + std::to_string(code) + " (" + m->name + "): " + m->meaning;
}

std::string statusPlainWords(int code) {
    const StatusMeaning* m = find(code);
    return m != nullptr ? m->plain : "an unknown failure";
}

// Empty for a code without a row and also for a row that has no advice, such as GaveWayToHalt, so
// an empty answer does not show that the code is unknown.
std::string statusNextStep(int code) {
    const StatusMeaning* m = find(code);
    return m != nullptr ? m->next : "";
}

std::string lineText() {
    // Parity serves as an index into the letters: 0 gives N, 1 gives O, 2 gives E, and it must
    // stay within those. With 9600 baud, 8 data bits, parity 0 and 1 stop bit the result is "9600
    // 8N1".
    const char parity = "NOE"[TovarinDriver::Parity];
    return std::to_string(TovarinDriver::BaudRate) + " " + std::to_string(TovarinDriver::DataBits) +
           parity + std::to_string(TovarinDriver::StopBits);
}

std::string statusName(int code) {
    const StatusMeaning* m = find(code);
    return m != nullptr ? m->name : "";
}
