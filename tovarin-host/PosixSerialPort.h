#pragma once

#include <string>

#include "SerialPortService.h"

// A serial port on termios: the device opened exclusively, never as the
// controlling terminal, in raw mode at 9600 baud 8N1 without flow control.
//
// Time-outs are per call: read waits up to its time-out for one byte and
// reports a time-out as 0 with no byte read. A device that vanishes is never
// a time-out: every operation on it returns SerialPortError::HungUp at once.
class PosixSerialPort : public SerialPortService {
public:
    // A write that cannot hand its bytes over for this long has stalled.
    static constexpr int WriteTimeLimitMs = 2000;

    PosixSerialPort() = default;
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

    int fd = -1;
    bool pseudoTerminal = false;
    std::string lastFailure;
};
