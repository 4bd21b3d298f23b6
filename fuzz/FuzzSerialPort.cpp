/*
 * Plays the focuser's end of the line for the driver under test. A call checks the rules it can
 * judge alone, adds one event to the record through note, then fills that event in with what the
 * line answered. Until finishMove, bytes and errors come from the front of the fuzz input; after
 * it, bytes come from `pending`, to which write adds fixed replies. The host calls beginCall
 * first, arms a halt with haltAtRead after that, and empties the record with forgetRecord once it
 * is judged.
 */
#include "FuzzSerialPort.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "FuzzInput.h"
#include "HandOverMutex.h"
#include "TovarinDriver.h"
#include "controller/CallBounds.h"
#include "controller/FocuserController.h"
#include "fakes/FakeSerialPort.h"
#include "simulator/WireGrammar.h"

namespace {

[[noreturn]] void violation(const char* what, const std::string& detail = "") {
    std::fprintf(stderr, "wire rule broken: %s %s\n", what, detail.c_str());
    std::abort();
}

constexpr char HaltCommand[] = "CH#";

}  // namespace

FuzzSerialPort::FuzzSerialPort(FuzzInput& in, const HandOverMutex& mutex) : input(in), lock(mutex) {
    events.reserve(256);
}

// Assigning `pending` drops replies that write queued while the fuzz input was still in charge, so
// "DONE#" is the next thing read.
void FuzzSerialPort::finishMove() {
    healthy = true;
    pending = "DONE#";
}

// Setting haltRead to -1 disarms a halt whose read the previous call never reached, so haltAtRead
// must come after this.
void FuzzSerialPort::beginCall() {
    elapsedMs = 0;
    hostReads = 0;
    haltRead = -1;
}

void FuzzSerialPort::forgetRecord() {
    events.clear();
    arrivedAt = -1;
}

void FuzzSerialPort::haltAtRead(int read, std::function<void()> arrive) {
    haltRead = read;
    haltArrives = std::move(arrive);
}

int FuzzSerialPort::open(const char* portName, std::uint32_t& baudRate, int& parity,
                         const char* options) {
    requireLock("open");
    if (baudRate != TovarinDriver::BaudRate || parity != TovarinDriver::Parity ||
        std::strcmp(options, TovarinDriver::LineOptions) != 0) {
        violation("open with the wrong line settings");
    }
    LineEvent& e = note(LineEvent::Kind::Open, portName);
    e.rc = healthy ? 0 : injected(CallErrorByte);
    // A failed open leaves the port closed, and later calls get NotOpen from refused until an open
    // succeeds.
    isOpen = e.rc == 0;
    return e.rc;
}

int FuzzSerialPort::close() {
    note(LineEvent::Kind::Close);
    isOpen = false;
    return 0;
}

int FuzzSerialPort::drainOutput() {
    requireLock("drain");
    LineEvent& e = note(LineEvent::Kind::Drain);
    // An error marker is looked for only on an open port, so a refused call leaves the fuzz input
    // where it was.
    e.rc = refused();
    if (e.rc == 0 && !healthy) e.rc = injected(DrainErrorByte);
    return e.rc;
}

int FuzzSerialPort::clearBuffers() {
    requireLock("clear");
    LineEvent& e = note(LineEvent::Kind::Clear);
    e.rc = refused();
    if (e.rc == 0 && !healthy) e.rc = injected(CallErrorByte);
    // Only the healthy focuser's replies are dropped; bytes of the fuzz input survive a clear and
    // are read later.
    if (e.rc == 0 && healthy) pending.clear();
    return e.rc;
}

int FuzzSerialPort::read(char* buffer, int count, int& bytesRead, int& timeoutMs) {
    requireLock("read");
    if (count != 1) violation("a read of more than one byte");
    bytesRead = 0;
    // The call under way gives way at its next byte: once the halt waits, the
    // one read left is the wait for a byte a look had not yet found.
    if (haltWaits && !sameByteFollows) violation("a read while a halt waited for the lock");
    sameByteFollows = false;
    // A read by the second caller stops at callerIsHost and does not advance hostReads, so
    // haltAtRead's number counts the host's reads alone.
    const bool arriving = lock.callerIsHost() && hostReads++ == haltRead && haltArrives;
    if (arriving) {
        // Taken before note adds this read, so the size is the read's own index: with three events
        // recorded, arrivedAt is 3.
        arrivedAt = static_cast<int>(events.size());
        haltArrives();
        haltWaits = true;
        haltWaitedMs = 0;
    }
    LineEvent& e = note(LineEvent::Kind::Read);
    e.timeoutMs = timeoutMs;
    e.rc = refused();
    if (e.rc == 0) {
        elapsedMs += timeoutMs;
        if (haltWaits) haltWaitedMs += timeoutMs;
        e.byte = take(e.rc);
        if (e.rc != 0) {
            // An error comes at once.
            elapsedMs -= timeoutMs;
            if (haltWaits) haltWaitedMs -= timeoutMs;
        }
    }
    // Grants the host one more read, and only when the halt arrived at a look that timed out
    // without an error. That next read clears the flag after its check, so the grant cannot be
    // used twice.
    sameByteFollows =
        arriving && timeoutMs == FocuserController::WaitingByteTimeoutMs && e.rc == 0 && e.byte < 0;
    if (e.byte >= 0) {
        buffer[0] = static_cast<char>(e.byte);
        bytesRead = 1;
    }
    return e.rc;
}

// The next byte from the focuser, -1 for a time-out, or an error in `rc`.
// Whether it comes or not, a read may take its whole time-out.
int FuzzSerialPort::take(int& rc) {
    std::uint8_t b = 0;
    if (healthy) {
        if (pending.empty()) return -1;
        b = static_cast<std::uint8_t>(pending[0]);
        pending.erase(0, 1);
        return b;
    }
    if (!input.peekFront(b)) return -1;
    input.takeFront();
    if (b == TimeOutByte) return -1;
    if (b == ReadErrorByte) {
        // The byte after the marker picks the code: 18 gives 400 + 18 % 16 = 402. With no byte
        // left takeFront gives 0, hence 400.
        rc = FirstInjectedCode + input.takeFront() % (LastInjectedCode - FirstInjectedCode + 1);
        return -1;
    }
    return b;
}

int FuzzSerialPort::write(const char* data, int& length, int& bytesWritten) {
    requireLock("write");
    const std::string command(data, static_cast<std::size_t>(length));
    if (static_cast<std::size_t>(length) != std::strlen(data))
        violation("a length that is not the text's");
    if (!WireGrammar::isCommand(command)) violation("an unknown command", command);
    if (haltWaits && command != HaltCommand)
        violation("a command went out while a halt waited for the lock:", command);
    LineEvent& e = note(LineEvent::Kind::Write, command);
    e.rc = refused();
    if (e.rc == 0 && !healthy) e.rc = injected(WriteErrorByte);
    if (e.rc != 0) return e.rc;
    bytesWritten = length;
    if (command == "??#") pending += "OK#";
    if (command == "?P#") pending += "P100#";
    if (command == "?V#") pending += "V1000#";
    if (command == "?T#") pending += "T50#";
    return 0;
}

// The reference returned is good only until the next event is added, since growth may move the
// vector.
LineEvent& FuzzSerialPort::note(LineEvent::Kind kind, std::string text) {
    LineEvent e;
    e.kind = kind;
    e.text = std::move(text);
    e.bySecondCaller = !lock.callerIsHost();
    if (e.bySecondCaller && haltWaits) {
        // The second caller's first call on the line ends the wait, and the time that reads have
        // added up since the halt arrived is held to its bound here.
        haltWaits = false;
        if (haltWaitedMs > CallBounds::HaltBehindAnotherCall) {
            violation("the halt waited longer than its bound of",
                      std::to_string(CallBounds::HaltBehindAnotherCall) + " ms (" +
                          std::to_string(haltWaitedMs) + ")");
        }
    }
    events.push_back(std::move(e));
    return events.back();
}

int FuzzSerialPort::injected(std::uint8_t marker) {
    std::uint8_t b = 0;
    if (!input.peekFront(b) || b != marker) return 0;
    input.takeFront();
    return FirstInjectedCode + input.takeFront() % (LastInjectedCode - FirstInjectedCode + 1);
}

int FuzzSerialPort::refused() const { return isOpen ? 0 : FakeSerialPort::NotOpen; }

void FuzzSerialPort::requireLock(const char* call) const {
    if (!lock.heldByCaller()) violation("I/O without the host's lock:", call);
}
