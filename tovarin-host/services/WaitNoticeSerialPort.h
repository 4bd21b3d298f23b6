#pragma once

#include <functional>
#include <memory>

#include "SerialPortService.h"

class WaitSignal;

// Passes every call to the port it wraps, except that a read which may wait
// long is made in two parts, so that `waiting` can be told, on the reading
// thread, once NoticeAfterMs have gone by without a byte: a person then
// learns what the program waits for. It is told once, until the focuser
// sends again. A first part that a halt ended (the port's `signal`, which may
// be null) was no wait for the focuser: nothing is told, and no second part
// is made. Owns the wrapped port.
class WaitNoticeSerialPort : public SerialPortService {
public:
    static constexpr int NoticeAfterMs = 500;

    WaitNoticeSerialPort(std::unique_ptr<SerialPortService> inner, std::function<void()> waiting,
                         const WaitSignal* signal = nullptr);

    int open(const char* portName, std::uint32_t& baudRate, int& parity,
             const char* options) override;
    int close() override { return inner->close(); }
    int drainOutput() override { return inner->drainOutput(); }
    int clearBuffers() override { return inner->clearBuffers(); }
    // The same wait as the wrapped port's, the notice at NoticeAfterMs into it.
    int read(char* buffer, int count, int& bytesRead, int& timeoutMs) override;
    int write(const char* data, int& length, int& bytesWritten) override {
        return inner->write(data, length, bytesWritten);
    }

private:
    std::unique_ptr<SerialPortService> inner;
    std::function<void()> waiting;
    const WaitSignal* signal;
    bool told = false;
};
