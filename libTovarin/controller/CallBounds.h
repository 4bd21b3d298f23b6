#pragma once

#include "TovarinDriver.h"
#include "controller/FocuserController.h"

// How long each host call can keep its caller waiting on the focuser, in
// milliseconds, worked out from the controller's tries, per-byte time-outs,
// re-asks and catch-up. Writes come on top: the host's serial port bounds
// them, the driver cannot.
struct CallBounds {
    using Controller = FocuserController;
    // A reply or a report is at most 9 characters and the byte that ends it.
    static constexpr long TextBytes = Controller::MaxTextLength + 1;

    // A focuser that says nothing at all: every read waits out its time-out.
    struct Silent {
        static constexpr long Command = TovarinDriver::Tries * TovarinDriver::ReplyByteTimeoutMs;
        static constexpr long OpenLink = Command;  // the handshake fails
        static constexpr long PositionIdle = Command;
        static constexpr long PositionMoving = TovarinDriver::ReportByteTimeoutMs + Command;
        static constexpr long Temperature = Command;
    };

    // A focuser that sends each byte just inside its time-out and fails a try
    // on its last byte, as often as it can.
    struct Trickling {
        static constexpr long Command =
            TovarinDriver::Tries * TextBytes * TovarinDriver::ReplyByteTimeoutMs;
        static constexpr long Report = TextBytes * TovarinDriver::ReportByteTimeoutMs;
        // The one queued report still arriving: its first byte was waiting.
        static constexpr long CatchUp = (TextBytes - 1) * TovarinDriver::ReportByteTimeoutMs;
        // An answer following a stray text, each byte just inside its wait,
        // that turns out not to be a position either.
        static constexpr long FollowingAnswer = TextBytes * Controller::FollowingByteTimeoutMs;
        // The query, and before each re-ask the answer that might follow.
        static constexpr long PositionIdle =
            Command + (Controller::PositionQueries - 1) * (FollowingAnswer + Command);
        // A report, a catch-up that ends at "DONE", then the position query.
        static constexpr long PositionMoving = Report + CatchUp + PositionIdle;
        // Handshake, position (a fresh link has no move under way), maximum.
        static constexpr long OpenLink = Command + PositionIdle + Command;
        static constexpr long Temperature = Command;
    };

    // abortMove while another thread's call holds the I/O lock: that call
    // gives way at its next byte, which waits a report time-out at most.
    static constexpr long HaltBehindAnotherCall = TovarinDriver::ReportByteTimeoutMs;
};
