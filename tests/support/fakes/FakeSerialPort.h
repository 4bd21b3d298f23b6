#pragma once

#include <deque>
#include <map>
#include <string>
#include <vector>

#include "SerialPortService.h"

class RecordingMutex;
struct Journal;

// A scripted serial line. The focuser's side is a table of answers by command
// and a queue of bytes it sends unasked; failures are injected per call. Every
// call and every byte written is recorded. A read with nothing to deliver
// reports its time-out at once, so no test waits for one.
class FakeSerialPort : public SerialPortService {
public:
    enum class Op { Open, Close, Drain, Clear, Read, Write };
    // Injected as a read's result: a time-out rather than an error code.
    static constexpr int TimedOut = -1;
    // What every call but open answers on a port that is not open, as
    // tovarin-host's port does (its SerialPortError).
    static const int NotOpen;

    explicit FakeSerialPort(Journal* journal = nullptr) : journal(journal) {}
    ~FakeSerialPort() override;

    // What the focuser answers once `command` has been written. Answers to one
    // command are used in order; the last one repeats until another is given.
    void answer(const std::string& command, const std::string& reply);
    // From now on `command` is answered with `reply` alone, every time.
    void answerAlways(const std::string& command, const std::string& reply);
    // The answers of a focuser at `position` of `maximum` to the commands
    // that open a link: the handshake, the position and the maximum.
    void answerOpening(int position = 1000, int maximum = 60000);
    // Bytes the focuser sends on its own, waiting on the line now.
    void send(const std::string& bytes) { input += bytes; }
    // The next `times` calls of `op` return `code` (or time out, for TimedOut
    // on a read) instead of doing their work.
    void fail(Op op, int code, int times = 1);
    // From now on, calls other than close made while `mutex` is free are recorded.
    void requireLock(const RecordingMutex* mutex) { lockRequiredFrom = mutex; }

    // Opened as the driver would open it, and the call forgotten.
    void openNow();
    // The far end has gone: every call from now on fails as a real port's would.
    void hangUp() { hungUp = true; }
    static const int HungUp;

    const std::vector<std::string>& calls() const { return callLog; }
    const std::vector<std::string>& writes() const { return writeLog; }
    std::string written() const;
    const std::string& pendingInput() const { return input; }
    const std::vector<std::string>& callsWithoutLock() const { return unlockedCalls; }
    int count(const std::string& call) const;
    void forget();

    int open(const char* portName, std::uint32_t& baudRate, int& parity,
             const char* options) override;
    int close() override;
    int drainOutput() override;
    int clearBuffers() override;
    int read(char* buffer, int count, int& bytesRead, int& timeoutMs) override;
    int write(const char* data, int& length, int& bytesWritten) override;

private:
    void record(const std::string& call, bool lockMatters = true);
    int injected(Op op);

    Journal* journal;
    const RecordingMutex* lockRequiredFrom = nullptr;
    struct Answers {
        std::deque<std::string> replies;
        bool lastUsed = false;
    };
    std::map<std::string, Answers> answers;
    std::map<Op, std::deque<int>> failures;
    int refused() const;

    std::string input;
    bool isOpen = false;
    bool hungUp = false;
    std::vector<std::string> callLog;
    std::vector<std::string> writeLog;
    std::vector<std::string> unlockedCalls;
};
