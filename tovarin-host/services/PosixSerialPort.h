#pragma once

#include <chrono>
#include <string>

#include "SerialPortService.h"

#include <termios.h>

// A serial port on termios: the device opened exclusively, never as the
// controlling terminal, in raw mode 8N1 at the speed asked for, without flow
// control. Closing gives the device back as it was found: its line settings
// restored and the exclusive mark cleared, so the next program (or user) can
// open it.
//
// Time-outs are per call: read waits up to its time-out for one byte and
// reports a time-out as 0 with no byte read; write and drainOutput give up
// after WriteTimeLimitMs with SerialPortError::WriteStalled. A device that
// vanishes is never a time-out: the system must say so (a hang-up, an error,
// EIO), and then every operation returns SerialPortError::HungUp at once.
// Every wait also ends within WaitSliceMs once `giveUp` says so, with
// SerialPortError::Interrupted.
class PosixSerialPort : public SerialPortService {
public:
    // A write or drain that cannot hand its bytes over for this long has stalled.
    static constexpr int WriteTimeLimitMs = 2000;
    // How often a wait looks at `giveUp`.
    static constexpr int WaitSliceMs = 50;

    // `giveUp` (may be null) is asked during every wait whether to stop.
    explicit PosixSerialPort(bool (*giveUp)() = nullptr) : stopRequested(giveUp) {}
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

    // What the system said about the last failure, for messages.
    const std::string& lastError() const { return lastFailure; }

private:
    int fail(int code, const char* what);
    int failFromErrno(const char* what);
    // Waits for `events` until `deadline`, a slice at a time: 0 on time-out,
    // 1 when ready (with `revents`), or a failure code.
    int waitFor(short events, std::chrono::steady_clock::time_point deadline, short& revents);
    bool askedToStop() const { return stopRequested != nullptr && stopRequested(); }

    bool (*stopRequested)();
    int fd = -1;
    bool pseudoTerminal = false;
    termios original{};
    std::string lastFailure;
};
