/*
 * Drives one X2Focuser with calls picked by fuzz input bytes and aborts as soon as a result
 * contradicts what the driver promises. makeCall starts a new measurement on the serial port, runs
 * one wrapper, then checks the lock and records how near the call came to its bound. Wrappers that
 * may wait on the focuser pass their result and bound to expectKept, which leaves the bound in
 * callBoundMs for that record. State carries over between calls, so a move or link from one call
 * shapes the next.
 */
#include "FuzzedHost.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "FuzzInput.h"
#include "FuzzSerialPort.h"
#include "TovarinDriver.h"
#include "controller/CallBounds.h"
#include "driver/X2Focuser.h"
#include "fakes/RecordingHostString.h"
#include "fakes/RecordingMutex.h"
#include "fakes/RecordingSettingsStore.h"

namespace {

// What a call's out-parameter holds before the call, to see whether it changed.
constexpr int Untouched = 0x5EED;
// The calls makeCall chooses among.
constexpr int CallKinds = 10;
// Most moves are ones a focuser would make: this many steps either way at most.
constexpr int UsualStepsEachWay = 2000;
// Position calls within which a healthy focuser's "DONE" ends a move.
constexpr int MovesEndWithin = 2;

using Trickling = CallBounds::Trickling;

// How close each call came to its bound, as counters libFuzzer reads as
// coverage: an input that makes a call slower than any before is kept, so the
// fuzzer climbs towards the slowest calls, where a bound that does not hold
// would show.
constexpr int SlownessSteps = 64;
// libFuzzer finds these counters by the section name, so the name must stay exactly as it is.
__attribute__((used, section("__libfuzzer_extra_counters")))
std::uint8_t slowness[CallKinds][SlownessSteps + 1];

// Scales the elapsed time to a step from 0 to 64: 100 ms of an 800 ms bound gives 100 * 64 / 800 =
// 8. Anything at or over the bound lands on 64, the last slot. A bound of 0 is skipped, as there
// is nothing to divide by.
void noteSlowness(int call, long elapsedMs, long boundMs) {
    if (boundMs <= 0) return;
    const long step = elapsedMs >= boundMs ? SlownessSteps : elapsedMs * SlownessSteps / boundMs;
    ++slowness[call][step];
}

[[noreturn]] void broken(const std::string& what, long value) {
    std::fprintf(stderr, "driver promise broken: %s (%ld)\n", what.c_str(), value);
    std::abort();
}

// GaveWayToHalt and CreationFailed are left out, so either one ends the run.
bool knownResult(int rc) {
    return rc == 0 || rc == DriverError::NotLinked || rc == DriverError::BadHandshake ||
           rc == DriverError::ReplyTimeout || rc == DriverError::MoveTooLarge ||
           rc == DriverError::UnexpectedReply ||
           (rc >= FuzzSerialPort::FirstInjectedCode && rc <= FuzzSerialPort::LastInjectedCode);
}

}  // namespace

// The mutex must exist before the body runs, because the serial port takes a reference to it.
FuzzedHost::FuzzedHost(FuzzInput& in) : input(in), mutex(new RecordingMutex) {
    serial = new FuzzSerialPort(input, *mutex);
    driver = new X2Focuser(serial, nullptr, nullptr, new RecordingSettingsStore, nullptr, mutex,
                           nullptr, 0);
}

// The mutex and serial port belong to the driver; deleting them here as well would free them
// twice.
FuzzedHost::~FuzzedHost() { delete driver; }

void FuzzedHost::makeCall() {
    serial->beginCall();
    // Wrappers that never reach expectKept leave this at 0, which keeps them out of the slowness
    // counters.
    callBoundMs = 0;
    const int kind = input.takeBack() % CallKinds;
    switch (kind) {
        case 0:
            openLink();
            break;
        case 1:
            closeLink();
            break;
        case 2:
            position();
            break;
        case 3:
            startMove();
            break;
        case 4:
            abortMove();
            break;
        case 5:
            temperature();
            break;
        case 6:
            moveComplete();
            break;
        case 7:
            limits();
            break;
        case 8:
            portName();
            break;
        default:
            stepChoice();
            break;
    }
    if (mutex->held() || mutex->lockedTwice)
        broken("the host's lock was left held or taken twice", 0);
    noteSlowness(kind, serial->elapsedMsSinceCall(), callBoundMs);
}

void FuzzedHost::expectMoveCanEnd() {
    if (!moving()) return;
    serial->finishMove();
    // One call can return with the "DONE" still unread, since catching up on reports stops after
    // one whose tail had to be waited for. Results are ignored here; only the end of the move
    // counts.
    for (int call = 0; call < MovesEndWithin && moving(); ++call) {
        serial->beginCall();
        int position = 0;
        driver->position(position);
    }
    if (moving()) broken("a move did not end after the focuser said DONE", 0);
}

// A failed handshake still leaves the link open, so a nonzero result says nothing about
// linkIsOpen.
void FuzzedHost::openLink() { expectKept("openLink", driver->openLink(), Trickling::OpenLink); }

void FuzzedHost::closeLink() {
    expectKept("closeLink", driver->closeLink(), 0);
    if (driver->linkIsOpen()) broken("link open after closeLink", 0);
}

void FuzzedHost::position() {
    // Chosen before the call, because the call itself may end the move and moving() would then
    // pick the shorter bound.
    const long bound = moving() ? Trickling::PositionMoving : Trickling::PositionIdle;
    int position = Untouched;
    const int rc = driver->position(position);
    expectKept("position", rc, bound);
    if (rc != 0 && position != Untouched) broken("position changed on failure", rc);
}

void FuzzedHost::startMove() {
    const int steps = takeSteps();
    const bool wasLinked = driver->linkIsOpen();
    const bool wasMoving = moving();
    const int rc = driver->startMove(steps);
    expectKept("startMove", rc, wasMoving ? Trickling::PositionMoving : Trickling::PositionIdle);
    const bool tooLarge =
        steps > TovarinDriver::MaxMoveSteps || steps < -TovarinDriver::MaxMoveSteps;
    // The controller compares the size before it reads the position, so not even a query may go
    // out. On a closed link NotLinked comes first, hence wasLinked.
    if (wasLinked && tooLarge &&
        (rc != DriverError::MoveTooLarge || serial->writesSinceCall() != 0)) {
        broken("a move too large for a command was not refused before any I/O", rc);
    }
    // moving() also needs an open link, so success reported on a closed link fails here too.
    if (rc == 0 && !moving()) broken("a started move reads as complete", rc);
    if (rc == DriverError::MoveTooLarge && moving() != wasMoving)
        broken("a refused move changed motion", rc);
}

// With no other thread holding the lock, the halt awaits no reply at all.
void FuzzedHost::abortMove() { expectKept("abortMove", driver->abortMove(), 0); }

void FuzzedHost::temperature() {
    // During a move the controller answers with the last good temperature and does no I/O, so no
    // waiting at all is allowed.
    const long bound = moving() ? 0 : Trickling::Temperature;
    double t = Untouched;
    const int rc = driver->getTemperature(t);
    expectKept("getTemperature", rc, bound);
    if (rc != 0 && t != Untouched) broken("temperature changed on failure", rc);
}

void FuzzedHost::moveComplete() {
    bool complete = false;
    // Must succeed in every state, link open or not; the answer itself is not judged.
    if (int rc = driver->isMoveComplete(complete)) broken("isMoveComplete", rc);
}

void FuzzedHost::limits() {
    int limit = Untouched;
    if (int rc = driver->maximumLimit(limit)) broken("maximumLimit", rc);
    if (int rc = driver->minimumLimit(limit)) broken("minimumLimit", rc);
    if (limit != 0) broken("minimum is not 0", limit);
}

void FuzzedHost::portName() {
    driver->setPortName(input.takeBack() % 2 ? TovarinDriver::DefaultPortName : "/dev/ttyUSB0");
}

void FuzzedHost::stepChoice() {
    RecordingHostString label;
    int steps = 0;
    // The byte becomes an index from -128 to 127, so negative and oversized ones are tried too.
    // Whatever the index, steps must come back as one of StepChoices.
    driver->stepChoice(static_cast<int>(input.takeBack()) - 128, label, steps);
    for (const auto& choice : X2Focuser::StepChoices) {
        if (choice.steps == steps) return;
    }
    broken("stepChoice", steps);
}

void FuzzedHost::expectKept(const char* call, int rc, long boundMs) {
    callBoundMs = boundMs;
    if (!knownResult(rc)) broken(std::string(call) + " gave an unknown result", rc);
    // Taking exactly the bound is allowed. Bounds assume the slowest focuser: PositionIdle, for
    // one, is three Commands plus two following answers of 10 bytes at 100 ms, 2000 ms in all.
    if (serial->elapsedMsSinceCall() > boundMs) {
        broken(
            std::string(call) + " took longer than its bound of " + std::to_string(boundMs) + " ms",
            serial->elapsedMsSinceCall());
    }
    const std::string failed = serial->commandLeftFailed();
    // An earlier try may fail as long as a later one gets through; only a command whose last try
    // failed rules out success.
    if (rc == 0 && !failed.empty()) {
        broken(std::string(call) + " succeeded though the write or drain of " + failed +
                   " failed on its last try",
               rc);
    }
}

bool FuzzedHost::moving() const {
    // Starts as true so that a call that sets nothing reads as no move. The link is checked as
    // well because the controller keeps a move marked after disconnecting.
    bool complete = true;
    driver->isMoveComplete(complete);
    return driver->linkIsOpen() && !complete;
}

// Builds a 32-bit value from four bytes, the first taken being the highest. With the top bit clear
// it is folded into -2000 to 2000: 4000 % 4001 - 2000 gives 2000, and 4001 wraps round to -2000.
int FuzzedHost::takeSteps() {
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v = (v << 8) | input.takeBack();
    if ((v & 0x80000000u) == 0) {
        return static_cast<int>(v % (2 * UsualStepsEachWay + 1)) - UsualStepsEachWay;
    }
    // Sometimes any int at all.
    int any;
    std::memcpy(&any, &v, sizeof any);
    return any;
}
