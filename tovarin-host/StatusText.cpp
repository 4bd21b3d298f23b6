/*
 * Turns a numeric status code into one line for people, by looking it up in a fixed table that
 * covers both the driver's codes and the serial port's. Output and the Alpaca answers take their
 * wording from statusText().
 */
#include "StatusText.h"

#include "DriverError.h"
#include "SerialPortError.h"

namespace {

struct Meaning {
    int code;
    const char* name;
    const char* text;
};

// The scan takes the first match, so codes must be distinct across both families. A code without a
// row here is still reported, but only as unknown.
constexpr Meaning Meanings[] = {
    {DriverError::NotLinked, "NotLinked",
     "not linked: no serial port, the port would not open, or the link is closed"},
    {DriverError::BadHandshake, "BadHandshake",
     "the port opened but what answered is not a Tovarin focuser (no \"OK\" to the handshake)"},
    {DriverError::ReplyTimeout, "ReplyTimeout",
     "the focuser did not answer in time, on all three tries"},
    {DriverError::MoveTooLarge, "MoveTooLarge",
     "a move must be smaller than 1,000,000 steps either way; nothing was sent"},
    {DriverError::CreationFailed, "CreationFailed", "the plug-in could not create its driver"},
    {DriverError::GaveWayToHalt, "GaveWayToHalt",
     "the call gave way to a halt asked for at the same time"},
    {SerialPortError::NotOpen, "PortNotOpen", "the serial port is not open"},
    {SerialPortError::OpenFailed, "PortOpenFailed",
     "the serial port does not exist, is busy, or is not yours to open"},
    {SerialPortError::ConfigureFailed, "PortConfigureFailed",
     "the device is not a serial port that takes 9600 8N1"},
    {SerialPortError::HungUp, "PortHungUp", "the serial device went away (unplugged?)"},
    {SerialPortError::SystemError, "PortSystemError", "the system reported a serial port failure"},
    {SerialPortError::WriteStalled, "PortWriteStalled",
     "bytes could not be sent to the serial device in time"},
    {SerialPortError::BadArgument, "PortBadArgument", "the serial port was asked the impossible"},
};

}  // namespace

std::string statusText(int code) {
    for (const auto& m : Meanings) {
        // For ReplyTimeout this gives the number, then "(ReplyTimeout): ", then the sentence from
        // the table.
        if (m.code == code) return "error " + std::to_string(code) + " (" + m.name + "): " + m.text;
    }
    // The number is kept, so that an unlisted code can still be traced.
    return "error " + std::to_string(code) + ": an unknown code";
}
