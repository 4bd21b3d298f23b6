#pragma once

#include <chrono>
#include <string>

#include "services/SerialPortError.h"
#include "services/SystemSerialPort.h"
#include "services/TextInFlight.h"

#include <termios.h>

// This system's serial port on Linux and macOS, on termios (the contract is
// SystemSerialPort's): the device opened exclusively, never as the
// controlling terminal, in raw mode 8N1 at the speed asked for, without flow
// control. Closing gives the device back as it was found: its line settings
// restored and the exclusive mark cleared, so the next program (or user) can
// open it.
// A device that vanishes must be said so by the system (a hang-up, an error,
// EIO) before it is reported as gone.
class PosixSerialPort : public SystemSerialPort {
public:
    // `giveUp` (may be null) is asked during every wait whether to stop;
    // `signal` (may be null) is watched by every wait and outlives the port.
    explicit PosixSerialPort(bool (*giveUp)() = nullptr, WaitSignal* signal = nullptr)
        : stopRequested(giveUp), wake(signal) {}
    ~PosixSerialPort() override;
    PosixSerialPort(const PosixSerialPort&) = delete;
    PosixSerialPort& operator=(const PosixSerialPort&) = delete;

    int open(const char* portName, std::uint32_t& baudRate, int& parity,
             const char* options) override;
    int close() override;
    int drainOutput() override;
    int clearBuffers() override;
    int read(char* buffer, int count, int& bytesRead, int& timeoutMs) override;
    int write(const char* data, int& length, int& bytesWritten) override;

    const std::string& lastError() const override { return lastFailure; }
    Cause lastCause() const override { return failureCause; }

private:
    int fail(int code, const char* what);
    int failFromErrno(const char* what);
    // Closes what was opened, and says why it cannot be used.
    int failToOpen(const std::string& why, Cause cause, int code = SerialPortError::OpenFailed);
    // Waits for `events` until `deadline`, a slice at a time when there is a
    // `giveUp` to ask, waking at the signal's ring: 0 on time-out (and, from
    // `endableFrom` on, at once while waits are ended for a halt), 1 when
    // ready (with `revents`), or a failure code.
    int waitFor(short events, std::chrono::steady_clock::time_point deadline, short& revents,
                std::chrono::steady_clock::time_point endableFrom);
    bool askedToStop() const { return stopRequested != nullptr && stopRequested(); }

    bool (*stopRequested)();
    WaitSignal* wake;
    int fd = -1;
    bool pseudoTerminal = false;
    TextInFlight text;
    termios original{};
    std::string lastFailure;
    Cause failureCause = Cause::None;
};
