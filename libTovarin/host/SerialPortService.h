#pragma once

#include <cstdint>

#include "InterfaceLifetime.h"

// In open's options: hold DTR high while the port is open.
inline constexpr char SerialPortHoldDtrOption[] = "-DTR_CONTROL 1";

// The host's serial port: the driver's only path to the focuser. Owned by the
// driver once handed to the factory. Every operation returns 0 on success or
// the service's own nonzero code, which the driver passes to the host as is.
class SerialPortService {
public:
    TOVARIN_INTERFACE_FIRST(SerialPortService)
    // Opens `portName` with the given line; the Tovarin driver always asks
    // for its own (TovarinDriver.h), DTR held.
    virtual int open(const char* portName, std::uint32_t& baudRate, int& parity,
                     const char* options) = 0;
    virtual int close() = 0;
    // Blocks until every written byte has left, within the same bound as write.
    virtual int drainOutput() = 0;
    // Discards pending input and output, so the next read starts with the
    // answer to the next command.
    virtual int clearBuffers() = 0;
    // Waits up to `timeoutMs` for `count` bytes. A time-out is not an error:
    // it returns 0 with `bytesRead` short of `count`.
    virtual int read(char* buffer, int count, int& bytesRead, int& timeoutMs) = 0;
    // Writes `length` bytes of `data`. It takes no time-out: the service
    // bounds the wait itself, and bytes it cannot hand over in time are an
    // error with `bytesWritten` short of `length` (tovarin-host's port gives
    // up after its WriteTimeLimitMs). A device that has gone is an error too,
    // never a short write with 0.
    virtual int write(const char* data, int& length, int& bytesWritten) = 0;
    TOVARIN_INTERFACE_LAST(SerialPortService)
};
