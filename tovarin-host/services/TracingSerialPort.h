#pragma once

#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>

#include "SerialPortService.h"

class WaitSignal;

// Passes every call to the port it wraps and writes each byte that crosses
// the wire, escaped and time-stamped, to `out`: "> " for bytes sent, "< " for
// bytes received, "= " for opening and closing, "! " for a failed call.
// A read that ends with nothing says whether it waited its time out or gave
// way to a halt (the port's `signal`, which may be null). Owns the wrapped port.
class TracingSerialPort : public SerialPortService {
public:
    TracingSerialPort(std::unique_ptr<SerialPortService> inner, std::FILE* out,
                      const WaitSignal* signal = nullptr);
    ~TracingSerialPort() override;

    int open(const char* portName, std::uint32_t& baudRate, int& parity,
             const char* options) override;
    int close() override;
    int drainOutput() override;
    int clearBuffers() override;
    int read(char* buffer, int count, int& bytesRead, int& timeoutMs) override;
    int write(const char* data, int& length, int& bytesWritten) override;

    // Called before each line is written, so that whatever shares the
    // terminal (a progress bar) can end its own line first.
    void beforeEachLine(std::function<void()> hook) { beforeLine = std::move(hook); }

private:
    void line(const char* direction, const char* text);
    int checked(const char* call, int rc);
    void flushReceived();

    std::unique_ptr<SerialPortService> inner;
    std::FILE* out;
    const WaitSignal* signal;
    std::chrono::steady_clock::time_point start;
    // Bytes read one at a time are shown as one reply, up to its '#'.
    std::string received;
    std::function<void()> beforeLine;
};
