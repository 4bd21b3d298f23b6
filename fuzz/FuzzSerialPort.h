#pragma once

#include <functional>
#include <string>
#include <vector>

#include "LineEvent.h"
#include "SerialPortService.h"

class FuzzInput;
class HandOverMutex;

// A serial line whose every byte, error and time-out comes from the fuzz
// input. It records every call made on it, with what it did, for the
// focuser's model to judge, and aborts the run the moment the driver breaks
// a rule of the wire that needs no model: a command the focuser does not
// know, I/O without the host's lock, anything but a halt while a halt waits.
//
// It keeps a virtual clock per host call: a read that times out costs its
// time-out, and a byte that comes costs its time-out too (the most a byte can
// take), so the clock is the longest the call could have taken against a
// focuser sending the same bytes. Writes and drains cost nothing.
//
// Like tovarin-host's port, it answers every call but open and close with
// FakeSerialPort::NotOpen while it is not open.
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

    FuzzSerialPort(FuzzInput& input, const HandOverMutex& lock);

    // A new host call begins: the clock starts afresh.
    void beginCall();
    long elapsedMsSinceCall() const { return elapsedMs; }
    // What the line did since it was last forgotten.
    const std::vector<LineEvent>& record() const { return events; }
    void forgetRecord();
    // At the host's read number `read` of this call (from 0), before it takes
    // its byte, `arrive` makes a second caller's halt wait for the lock.
    void haltAtRead(int read, std::function<void()> arrive);
    // The index in the record where the halt arrived (its read), -1 before.
    int haltArrivedAt() const { return arrivedAt; }
    // The second caller's halt has returned.
    void haltEnded() { haltWaits = false; }
    // From now on a healthy focuser that has just arrived: "DONE" waits on
    // the line, and every query is answered.
    void finishMove();

    int open(const char* portName, std::uint32_t& baudRate, int& parity,
             const char* options) override;
    int close() override;
    int drainOutput() override;
    int clearBuffers() override;
    int read(char* buffer, int count, int& bytesRead, int& timeoutMs) override;
    int write(const char* data, int& length, int& bytesWritten) override;

private:
    LineEvent& note(LineEvent::Kind kind, std::string text = "");
    int take(int& rc);
    int injected(std::uint8_t marker);
    int refused() const;
    void requireLock(const char* call) const;

    FuzzInput& input;
    const HandOverMutex& lock;
    bool isOpen = false;
    long elapsedMs = 0;
    std::vector<LineEvent> events;
    int hostReads = 0;
    int haltRead = -1;
    std::function<void()> haltArrives;
    int arrivedAt = -1;
    // From the halt's arrival to its first call on the line.
    bool haltWaits = false;
    bool sameByteFollows = false;
    long haltWaitedMs = 0;
    bool healthy = false;
    std::string pending;
};
