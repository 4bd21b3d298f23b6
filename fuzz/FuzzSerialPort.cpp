/*
 * Plays the far end of the serial line and checks the driver's calls against the rules of the
 * wire. Until finishMove, bytes and failures come from the front of the fuzz input; afterwards
 * reads are served from a queue that write fills with replies. beginCall has to run before each
 * host call, or the counts, the clock and the command record would mix several calls. A broken
 * rule ends the process at once through violation.
 */
#include "FuzzSerialPort.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "FuzzInput.h"
#include "TovarinDriver.h"
#include "controller/FocuserController.h"
#include "fakes/RecordingMutex.h"
#include "simulator/WireGrammar.h"

namespace {

[[noreturn]] void violation(const char* what, const std::string& detail = "") {
    std::fprintf(stderr, "wire rule broken: %s %s\n", what, detail.c_str());
    std::abort();
}

// The bytes a text can take before the driver must stop reading it.
constexpr int TextBytes = FocuserController::MaxTextLength + 1;

}  // namespace

FuzzSerialPort::FuzzSerialPort(FuzzInput& in, const RecordingMutex& mutex)
    : input(in), lock(mutex) {}

// Replaces whatever was queued, including replies queued by earlier writes. Nothing sets healthy
// back to false, so the fuzz input is not read by this port again.
void FuzzSerialPort::finishMove() {
    healthy = true;
    pending = "DONE#";
}

// The queue and healthy are kept, since bytes on the line outlive a host call.
void FuzzSerialPort::beginCall() {
    framedBytes = 0;
    sawTerminator = false;
    writes = 0;
    elapsedMs = 0;
    commandSucceeded.clear();
    awaitingDrain.clear();
}

// A retry overwrites its command's entry, so only the last try counts. If several failed, the
// map's order decides: the first by text, not by time.
std::string FuzzSerialPort::commandLeftFailed() const {
    for (const auto& [command, succeeded] : commandSucceeded) {
        if (!succeeded) return command;
    }
    return "";
}

int FuzzSerialPort::open(const char*, std::uint32_t& baudRate, int& parity, const char* options) {
    requireLock("open");
    if (baudRate != TovarinDriver::BaudRate || parity != TovarinDriver::Parity ||
        std::strcmp(options, TovarinDriver::LineOptions) != 0) {
        violation("open with the wrong line settings");
    }
    return healthy ? 0 : injected(CallErrorByte);
}

int FuzzSerialPort::close() { return 0; }

int FuzzSerialPort::drainOutput() {
    requireLock("drain");
    const int rc = healthy ? 0 : injected(DrainErrorByte);
    // The drain settles the latest write. After a failed write awaitingDrain is empty, so a drain
    // cannot mark that command as succeeded.
    if (!awaitingDrain.empty()) commandSucceeded[awaitingDrain] = rc == 0;
    awaitingDrain.clear();
    return rc;
}

int FuzzSerialPort::clearBuffers() {
    requireLock("clear");
    // Framing starts afresh even when the clear itself then fails.
    framedBytes = 0;
    sawTerminator = false;
    if (healthy) {
        pending.clear();
        return 0;
    }
    return injected(CallErrorByte);
}

int FuzzSerialPort::read(char* buffer, int count, int& bytesRead, int& timeoutMs) {
    requireLock("read");
    if (count != 1) violation("a read of more than one byte");
    // The time-out is the only sign of what the driver is waiting for: this value marks a
    // command's reply, the others a report.
    const bool forReply = timeoutMs == TovarinDriver::ReplyByteTimeoutMs;
    if (!forReply && timeoutMs != TovarinDriver::ReportByteTimeoutMs &&
        timeoutMs != FocuserController::WaitingByteTimeoutMs &&
        timeoutMs != FocuserController::FollowingByteTimeoutMs) {
        violation("an unexpected time-out");
    }
    // A report, or an answer following a stray reply, is read without a
    // command before it, so its first byte may follow a finished text; a
    // command's reply never may.
    if (!forReply && (sawTerminator || framedBytes >= TextBytes)) {
        framedBytes = 0;
        sawTerminator = false;
    }
    if (sawTerminator) violation("a read past the '#'");
    if (framedBytes >= TextBytes) violation("a read past the tenth byte");
    bytesRead = 0;
    // Whether the byte comes or not, it may take the whole time-out.
    elapsedMs += timeoutMs;
    std::uint8_t b = 0;
    if (healthy) {
        // Success with bytesRead 0 is how a time-out looks to the driver; fuzz input that has run
        // out gives the same.
        if (pending.empty()) return 0;
        b = static_cast<std::uint8_t>(pending[0]);
        pending.erase(0, 1);
    } else if (!input.peekFront(b)) {
        return 0;
    } else {
        input.takeFront();
        if (b == TimeOutByte) return 0;
        if (b == ReadErrorByte) {
            elapsedMs -= timeoutMs;  // an error comes at once
            // The byte after the marker picks the code: 35 % 16 is 3, giving 403. If the input
            // ends there, takeFront gives 0 and the code is 400.
            return FirstInjectedCode +
                   input.takeFront() % (LastInjectedCode - FirstInjectedCode + 1);
        }
    }
    buffer[0] = static_cast<char>(b);
    bytesRead = 1;
    ++framedBytes;
    sawTerminator = b == '#';
    return 0;
}

int FuzzSerialPort::write(const char* data, int& length, int& bytesWritten) {
    requireLock("write");
    const std::string command(data, static_cast<std::size_t>(length));
    // Also catches a zero byte inside the command, where strlen stops short of length.
    if (static_cast<std::size_t>(length) != std::strlen(data))
        violation("a length that is not the text's");
    if (!WireGrammar::isCommand(command)) violation("an unknown command", command);
    ++writes;
    bytesWritten = length;
    const int rc = healthy ? 0 : injected(WriteErrorByte);
    // Stays false until a drain succeeds, so a command written but never drained counts as failed.
    commandSucceeded[command] = false;
    awaitingDrain = rc == 0 ? command : "";
    if (rc != 0) return rc;
    // Replies go behind what is already queued, so after finishMove an unread "DONE#" comes before
    // "OK#". Before finishMove this queue is not read.
    if (command == "??#") pending += "OK#";
    if (command == "?P#") pending += "P100#";
    if (command == "?V#") pending += "V1000#";
    if (command == "?T#") pending += "T50#";
    return 0;
}

int FuzzSerialPort::injected(std::uint8_t marker) {
    std::uint8_t b = 0;
    // Peeks first so that another call's marker, or an ordinary byte, stays in the input for
    // whoever takes it next.
    if (!input.peekFront(b) || b != marker) return 0;
    input.takeFront();
    return FirstInjectedCode + input.takeFront() % (LastInjectedCode - FirstInjectedCode + 1);
}

void FuzzSerialPort::requireLock(const char* call) const {
    if (!lock.held()) violation("I/O without the host's lock:", call);
}
