#pragma once

#include "SerialPortService.h"

// What a host may know of the Tovarin driver without its code: the setting it
// reads the port from, the limits of what it accepts, the line it opens, and
// the status codes it returns. The driver itself takes every one of these
// from here.
struct TovarinDriver {
    // The settings section and key of the serial port's name, and the name
    // used while none is stored.
    static constexpr char SettingsSection[] = "Tovarin";
    static constexpr char PortNameKey[] = "PortName";
    static constexpr char DefaultPortName[] = "COM4";
    // A port name is read into this many characters, its terminator among them.
    static constexpr int PortNameBufferSize = 1000;

    // How long the driver waits on the focuser, per byte: for a reply to a
    // command, and for a report sent while moving. Every command is tried
    // this many times, one try straight after the other.
    static constexpr int ReplyByteTimeoutMs = 1000;
    static constexpr int ReportByteTimeoutMs = 2000;
    static constexpr int Tries = 3;

    // The largest move magnitude whose command still fits on the wire.
    static constexpr int MaxMoveSteps = 999999;
    // getTemperature's answer before the focuser has given any reading.
    static constexpr double NoTemperature = -100.0;

    // The line, fixed, and DTR held high through the serial service's options.
    static constexpr unsigned BaudRate = 9600;
    static constexpr int DataBits = 8;
    static constexpr int Parity = 0;  // none
    static constexpr int StopBits = 1;
    static constexpr int FlowControl = 0;  // none
    static constexpr const char* LineOptions = SerialPortHoldDtrOption;
};

// The driver's own status codes. 0 is success; any nonzero code not listed
// here comes from the host's serial service and is passed on unchanged.
struct DriverError {
    enum : int {
        // No serial service, the port failed to open, or the link is not open.
        NotLinked = 200,
        // The port opened but the handshake reply did not begin with "OK".
        BadHandshake = 203,
        // A reply or report byte did not arrive within its time-out, on every try.
        ReplyTimeout = 209,
        // A move of 1,000,000 steps or more either way: it does not fit in a
        // command, so nothing is sent.
        MoveTooLarge = 210,
        // The factory could not allocate the driver.
        CreationFailed = 211,
        // startMove or openLink gave up part-way so that a halt asked for from
        // another thread could go out at once; what it had not yet read stays
        // unread. position and getTemperature never give this: they answer the
        // last known value instead.
        GaveWayToHalt = 212,
        // The answer to the position query, even after asking again, was not
        // "P" and a number; the position is left as it was and no move is sent.
        UnexpectedReply = 213,
    };
};
