/*
 * Plays the far end of a serial line from a script. A write looks its bytes up in the table of
 * answers and adds the reply to the input, from which later reads take their bytes. The calls
 * first log themselves through record(). All but open and close then check refused(), so an
 * injected failure is spent only on a port that is open and not hung up.
 */
#include "fakes/FakeSerialPort.h"

#include <algorithm>

#include "fakes/Journal.h"
#include "fakes/RecordingMutex.h"
#include "services/SerialPortError.h"

const int FakeSerialPort::NotOpen = SerialPortError::NotOpen;
const int FakeSerialPort::HungUp = SerialPortError::HungUp;

FakeSerialPort::~FakeSerialPort() {
    // The journal is used here for the last time, so it must outlive the port.
    if (journal != nullptr) journal->add("~serial");
}

void FakeSerialPort::answer(const std::string& command, const std::string& reply) {
    Answers& a = answers[command];
    // A lone reply already given was only repeating, so the new one takes its place at once. One
    // not yet given stays and goes first.
    if (a.lastUsed && a.replies.size() == 1) a.replies.clear();
    a.replies.push_back(reply);
    a.lastUsed = false;
}

void FakeSerialPort::answerAlways(const std::string& command, const std::string& reply) {
    answers[command] = Answers{{reply}, false};
}

void FakeSerialPort::answerOpening(int position, int maximum) {
    answer("??#", "OK#");
    answer("?P#", "P" + std::to_string(position) + "#");
    answer("?V#", "V" + std::to_string(maximum) + "#");
}

void FakeSerialPort::fail(Op op, int code, int times) {
    // Codes queue up behind those already waiting for this operation. A code of 0 lets one call
    // through.
    for (int i = 0; i < times; ++i) failures[op].push_back(code);
}

std::string FakeSerialPort::written() const {
    std::string all;
    for (const auto& w : writeLog) all += w;
    return all;
}

int FakeSerialPort::count(const std::string& call) const {
    return static_cast<int>(std::count(callLog.begin(), callLog.end(), call));
}

void FakeSerialPort::forget() {
    callLog.clear();
    writeLog.clear();
    unlockedCalls.clear();
}

int FakeSerialPort::open(const char* portName, std::uint32_t& baudRate, int& parity,
                         const char* options) {
    record("open " + std::string(portName) + " " + std::to_string(baudRate) + " " +
           std::to_string(parity) + " " + options);
    const int rc = injected(Op::Open);
    isOpen = rc == 0;
    return rc;
}

void FakeSerialPort::openNow() {
    std::uint32_t baud = 9600;
    int parity = 0;
    open("COM4", baud, parity, "-DTR_CONTROL 1");
    // Clears the whole log, not just this open. A journal keeps its entry.
    forget();
}

int FakeSerialPort::close() {
    record("close", false);
    // The port counts as closed even when a failure is injected for the close.
    isOpen = false;
    return injected(Op::Close);
}

int FakeSerialPort::drainOutput() {
    record("drain");
    if (int rc = refused()) return rc;
    return injected(Op::Drain);
}

int FakeSerialPort::clearBuffers() {
    record("clear");
    if (int rc = refused()) return rc;
    if (int rc = injected(Op::Clear)) return rc;
    input.clear();
    return 0;
}

int FakeSerialPort::refused() const {
    // A closed port answers NotOpen even after a hang-up.
    if (!isOpen) return NotOpen;
    return hungUp ? HungUp : 0;
}

int FakeSerialPort::read(char* buffer, int count, int& bytesRead, int& timeoutMs) {
    record("read " + std::to_string(timeoutMs));
    bytesRead = 0;
    if (int rc = refused()) return rc;
    int rc = injected(Op::Read);
    // The time-out is a success with no bytes, and input already waiting stays for the next read.
    if (rc == TimedOut) return 0;
    if (rc != 0) return rc;
    while (bytesRead < count && !input.empty()) {
        buffer[bytesRead++] = input.front();
        input.erase(0, 1);
    }
    return 0;
}

int FakeSerialPort::write(const char* data, int& length, int& bytesWritten) {
    std::string bytes(data, static_cast<std::size_t>(length));
    record("write " + bytes);
    bytesWritten = 0;
    if (int rc = refused()) return rc;
    // A failed write remains among the calls, but not in the write log, and draws no answer.
    if (int rc = injected(Op::Write)) return rc;
    writeLog.push_back(bytes);
    bytesWritten = length;
    // The whole write must match a command: one sent in two pieces finds no answer.
    auto it = answers.find(bytes);
    if (it != answers.end() && !it->second.replies.empty()) {
        Answers& a = it->second;
        input += a.replies.front();
        if (a.replies.size() > 1) {
            a.replies.pop_front();
        } else {
            // The last reply stays to be repeated, and the mark lets answer() replace it.
            a.lastUsed = true;
        }
    }
    return 0;
}

void FakeSerialPort::record(const std::string& call, bool lockMatters) {
    callLog.push_back(call);
    if (journal != nullptr) journal->add("serial " + call);
    if (lockMatters && lockRequiredFrom != nullptr && !lockRequiredFrom->held()) {
        unlockedCalls.push_back(call);
    }
}

int FakeSerialPort::injected(Op op) {
    auto& queue = failures[op];
    if (queue.empty()) return 0;
    int code = queue.front();
    queue.pop_front();
    return code;
}
