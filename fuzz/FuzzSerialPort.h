#pragma once

#include <map>
#include <string>

#include "SerialPortService.h"

class FuzzInput;
class RecordingMutex;

// A serial line whose every byte, error and time-out comes from the fuzz
// input, and which aborts the run the moment the driver breaks a rule of the
// wire: a command the focuser does not know, a read past a reply's '#' or
// past its tenth byte, or any I/O without the host's lock.
//
// It keeps a virtual clock per host call: a read that times out costs its
// time-out, and a byte that comes costs its time-out too (the most a byte can
// take), so the clock is the longest the call could have taken against a
// focuser sending the same bytes. Writes and drains cost nothing.
class FuzzSerialPort : public SerialPortService {
public:
    // Front bytes with a meaning of their own; protocol texts never hold them.
    static constexpr std::uint8_t TimeOutByte = 0xFF;
    static constexpr std::uint8_t ReadErrorByte = 0xFE;
    // A failure of the next clearBuffers (or open), write or drain: each call
    // takes only its own, so every one of them can be made to fail.
    static constexpr std::uint8_t CallErrorByte = 0xFD;
    static constexpr std::uint8_t WriteErrorByte = 0xFC;
    static constexpr std::uint8_t DrainErrorByte = 0xFB;
    // Codes this port injects, so the caller can tell them from the driver's.
    static constexpr int FirstInjectedCode = 400;
    static constexpr int LastInjectedCode = 415;

    FuzzSerialPort(FuzzInput& input, const RecordingMutex& lock);

    // A new host call begins: the clock and the record of commands start afresh.
    void beginCall();
    long elapsedMsSinceCall() const { return elapsedMs; }
    // A command written during this call whose last try's write or drain failed
    // ("" when there is none).
    std::string commandLeftFailed() const;
    // From now on a healthy focuser that has just arrived: "DONE" waits on
    // the line, and every query is answered.
    void finishMove();
    int writesSinceCall() const { return writes; }

    int open(const char* portName, std::uint32_t& baudRate, int& parity,
             const char* options) override;
    int close() override;
    int drainOutput() override;
    int clearBuffers() override;
    int read(char* buffer, int count, int& bytesRead, int& timeoutMs) override;
    int write(const char* data, int& length, int& bytesWritten) override;

private:
    int injected(std::uint8_t marker);
    void requireLock(const char* call) const;

    FuzzInput& input;
    const RecordingMutex& lock;
    int framedBytes = 0;
    bool sawTerminator = false;
    int writes = 0;
    long elapsedMs = 0;
    // Each command written this call: whether its last write and drain both succeeded.
    std::map<std::string, bool> commandSucceeded;
    std::string awaitingDrain;
    bool healthy = false;
    std::string pending;
};
