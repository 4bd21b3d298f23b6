#pragma once

#include <chrono>
#include <string>

#include "services/SystemSerialPort.h"
#include "services/TextInFlight.h"

// This system's serial port on Windows (the contract is SystemSerialPort's):
// a COM port opened for overlapped I/O, which Windows gives to one program
// at a time, at 9600 8N1 without flow control. Closing gives the port back
// with the line settings it had.
//
// Each read and write is started and then waited on a slice at a time, so
// that a stop is seen within WaitSliceMs and the I/O under way cancelled
// (CancelIoEx); the WaitSignal's event is waited on beside the I/O's, so a
// ring is seen at once, and a read ended for a halt is cancelled the same way. A port that has gone
// (unplugged, or the far end of the line closed) is told from a silent one by asking the driver for
// the line's state between slices and before each call: a device that no longer answers that is
// gone, and every operation then returns SerialPortError::HungUp.
class Win32SerialPort : public SystemSerialPort {
public:
    // `signal` (may be null) is watched by every wait and outlives the port.
    explicit Win32SerialPort(bool (*giveUp)() = nullptr, WaitSignal* signal = nullptr);
    ~Win32SerialPort() override;
    Win32SerialPort(const Win32SerialPort&) = delete;
    Win32SerialPort& operator=(const Win32SerialPort&) = delete;

    int open(const char* portName, std::uint32_t& baudRate, int& parity,
             const char* options) override;
    int close() override;
    int drainOutput() override;
    int clearBuffers() override;
    int read(char* buffer, int count, int& bytesRead, int& timeoutMs) override;
    int write(const char* data, int& length, int& bytesWritten) override;

    const std::string& lastError() const override { return lastFailure; }
    Cause lastCause() const override { return failureCause; }

    // The name CreateFile takes for a port a person calls "COM3" (COM10 and
    // above need the device namespace); other names pass unchanged.
    static std::string deviceName(const std::string& portName);

private:
    using Clock = std::chrono::steady_clock;
    enum class Wait { Done, TimedOut, Ended, Stopped, Gone, Failed };

    // Waits for the I/O started with `overlapped` until `deadline`, a slice
    // at a time, or (from `endableFrom` on) until waits are ended for a
    // halt; on anything but Done the I/O has been cancelled and ended.
    Wait await(void* overlapped, Clock::time_point deadline, unsigned long& transferred,
               Clock::time_point endableFrom);
    // The line's state from the driver, with the bytes queued each way: 0,
    // HungUp, or another failure code.
    int lineState(unsigned long* queuedOut = nullptr, unsigned long* queuedIn = nullptr);
    int setReadTimeout(int timeoutMs);
    int fail(int code, const std::string& what, Cause cause = Cause::Other);
    int failFromSystem(unsigned long error, const char* what);
    bool askedToStop() const { return stopRequested != nullptr && stopRequested(); }
    bool waitsEnded() const;

    bool (*stopRequested)();
    WaitSignal* wake;
    void* handle;
    void* readDone = nullptr;
    void* writeDone = nullptr;
    // The line settings the port had, given back at close.
    unsigned char original[64] = {};
    bool haveOriginal = false;
    int readTimeoutSet = -1;
    TextInFlight text;
    bool gone = false;
    std::string lastFailure;
    Cause failureCause = Cause::None;
    int failCode = 0;
};
