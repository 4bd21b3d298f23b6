#pragma once

#include <memory>
#include <string>

#include "SerialPortService.h"

class WaitSignal;

// This system's serial port, as tovarin-host hands it to the driver:
// PosixSerialPort on Linux and macOS, Win32SerialPort on Windows. Both keep
// one contract, and the same codes (SerialPortError) and messages for the
// same faults.
//
// Time-outs are per call: read waits up to its time-out for the bytes asked
// and reports a time-out as 0 with fewer bytes read; write and drainOutput
// give up after WriteTimeLimitMs with SerialPortError::WriteStalled. A device
// that vanishes is never a time-out: every operation then returns
// SerialPortError::HungUp at once. Every wait also ends within WaitSliceMs
// once `giveUp` says so, with SerialPortError::Interrupted, and at once when
// the port's WaitSignal is rung as well.
//
// A read also ends at once, as at its time-out (0, with the bytes it has),
// while the WaitSignal says a halt is waiting for the lock (endWaits()); one
// begun then takes only what has already come. Writes and drains are never
// cut short by it, and a ring for anything else ends nothing. The one wait
// that a halt lets run a little first is the driver's for the rest of a
// report it found waiting (TextInFlight).
class SystemSerialPort : public SerialPortService {
public:
    // A write or drain that cannot hand its bytes over for this long has stalled.
    static constexpr int WriteTimeLimitMs = 2000;
    // How often a wait looks at `giveUp`.
    static constexpr int WaitSliceMs = 50;

    // This system's port; `giveUp` (may be null) is asked during every wait
    // whether to stop, and `signal` (may be null; it outlives the port) is
    // watched by every wait. Defined beside each system's port, one of which
    // is built.
    static std::unique_ptr<SystemSerialPort> create(bool (*giveUp)() = nullptr,
                                                    WaitSignal* signal = nullptr);

    // Why the last operation failed, for a caller to decide by. The code an
    // operation returns says what failed; the cause says why, the same on
    // every system, where lastError()'s words are the system's own and for
    // people.
    enum class Cause {
        None,              // no failure since the port was last opened
        NoSuchDevice,      // nothing by that name
        PermissionDenied,  // this user may not open it
        InUse,             // another program holds it
        NotASerialDevice,  // there, but no serial line (a file, a folder, /dev/null)
        Gone,              // the device went away (SerialPortError::HungUp)
        Other,             // anything else: lastError() says what
    };

    // What the system said about the last failure, for messages.
    virtual const std::string& lastError() const = 0;
    virtual Cause lastCause() const = 0;
};
