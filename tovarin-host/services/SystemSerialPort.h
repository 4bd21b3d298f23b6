#pragma once

#include <memory>
#include <string>

#include "SerialPortService.h"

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
// once `giveUp` says so, with SerialPortError::Interrupted.
class SystemSerialPort : public SerialPortService {
public:
    // A write or drain that cannot hand its bytes over for this long has stalled.
    static constexpr int WriteTimeLimitMs = 2000;
    // How often a wait looks at `giveUp`.
    static constexpr int WaitSliceMs = 50;

    // This system's port; `giveUp` (may be null) is asked during every wait
    // whether to stop. Defined beside each system's port, one of which is built.
    static std::unique_ptr<SystemSerialPort> create(bool (*giveUp)() = nullptr);

    // What the system said about the last failure, for messages.
    virtual const std::string& lastError() const = 0;
};
