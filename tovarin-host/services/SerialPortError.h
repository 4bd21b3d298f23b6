#pragma once

// Codes of the stand-in host's serial port. The driver passes them to its
// caller unchanged (a failed open becomes the driver's 200), so they are kept
// clear of the driver's own codes.
struct SerialPortError {
    enum : int {
        // An operation on a port that is not open: a caller's mistake.
        NotOpen = 301,
        // The device does not exist, is not ours to open, or is in use by
        // another program (which has it exclusively).
        OpenFailed = 302,
        // The device is not a terminal, or would not take 9600 8N1 raw.
        ConfigureFailed = 303,
        // The device went away: a USB unplug, or the far end of a
        // pseudo-terminal closed. Returned at once, never as a time-out.
        HungUp = 304,
        // Any other failure reported by the system.
        SystemError = 305,
        // Bytes could not be handed to the device within the write time limit.
        WriteStalled = 306,
        // A count or length the port cannot honour.
        BadArgument = 307,
        // The program was asked to stop (Ctrl-C, a signal) while the port
        // waited; returned at once, so the caller can halt the focuser and go.
        Interrupted = 308,
    };
};
