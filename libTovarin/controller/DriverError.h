#pragma once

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
