/*
 * Stands in for a serial port while tallying its traffic; results and return codes pass through
 * unchanged. Nothing resets the tallies, so the cost of one operation is the difference between
 * readings taken before and after it.
 */
#pragma once

#include "SerialPortService.h"

// Passes every call to the port it wraps, counting the calls and the bytes
// that cross the wire. Owns the wrapped port.
class CountingSerialPort : public SerialPortService {
public:
    explicit CountingSerialPort(SerialPortService* inner) : inner(inner) {}
    ~CountingSerialPort() override { delete inner; }
    // A copy would delete the same wrapped port twice.
    CountingSerialPort(const CountingSerialPort&) = delete;
    CountingSerialPort& operator=(const CountingSerialPort&) = delete;

    int open(const char* portName, std::uint32_t& baudRate, int& parity,
             const char* options) override {
        // Counted before forwarding, so a call that fails counts too.
        ++made;
        return inner->open(portName, baudRate, parity, options);
    }
    int close() override {
        ++made;
        return inner->close();
    }
    int drainOutput() override {
        ++made;
        return inner->drainOutput();
    }
    int clearBuffers() override {
        ++made;
        return inner->clearBuffers();
    }
    int read(char* buffer, int count, int& bytesRead, int& timeoutMs) override {
        ++made;
        int rc = inner->read(buffer, count, bytesRead, timeoutMs);
        // Adds what was reported as read, not the count asked for, and whatever rc is, so
        // bytesRead must hold a valid number even on failure.
        received += bytesRead;
        return rc;
    }
    int write(const char* data, int& length, int& bytesWritten) override {
        ++made;
        int rc = inner->write(data, length, bytesWritten);
        sent += bytesWritten;
        return rc;
    }

    long bytes() const { return sent + received; }
    long calls() const { return made; }

private:
    SerialPortService* inner;
    long sent = 0;
    long received = 0;
    long made = 0;
};
