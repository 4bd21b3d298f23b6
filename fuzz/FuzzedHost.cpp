/*
 * Drives one driver through the host's interfaces and checks its answers against a model. makeCall
 * picks a call by a byte from the back of the input, and may arm a halt that a second thread sends
 * in the middle of a read. A call that talks to the focuser runs on the driver first; then
 * beginJudging gives the line's record to the model, the model says what the answer should have
 * been, and expectAnswer compares code, time and state. That order matters, because expectAnswer
 * empties the record. A waiting halt is judged apart, by letTheHaltThrough, on a record of its
 * own.
 */
#include "FuzzedHost.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "DeviceTypes.h"
#include "FocuserDriverInterface.h"
#include "FocuserTemperatureInterface.h"
#include "FuzzInput.h"
#include "FuzzSerialPort.h"
#include "HandOverMutex.h"
#include "PlugInEntryPoints.h"
#include "SecondCaller.h"
#include "SerialPortParams2Interface.h"
#include "TovarinDriver.h"
#include "controller/CallBounds.h"
#include "fakes/MakeDriver.h"
#include "fakes/RecordingHostString.h"
#include "fakes/RecordingSettingsStore.h"

namespace {

// What a call's out-parameter holds before the call, to see whether it changed.
constexpr int Untouched = 0x5EED;
// The calls makeCall chooses among, by the low four bits of its byte.
constexpr int CallKinds = 12;
// With the high four bits at least this, another thread's halt arrives at
// the read of the call the next byte chooses.
constexpr int HaltChoice = 12;
// Most moves are ones a focuser would make: this many steps either way at most.
constexpr int UsualStepsEachWay = 2000;
// Position calls within which a healthy focuser's "DONE" ends a move.
constexpr int MovesEndWithin = 2;
// The ports the host stores, through the driver or in its own settings.
constexpr const char* Ports[] = {TovarinDriver::DefaultPortName, "/dev/ttyUSB0", "/dev/ttyUSB1"};

using Trickling = CallBounds::Trickling;

// How close each call came to its bound, as counters libFuzzer reads as
// coverage: an input that makes a call slower than any before is kept, so the
// fuzzer climbs towards the slowest calls, where a bound that does not hold
// would show.
constexpr int SlownessSteps = 64;
// The section name is the one libFuzzer searches for extra counters, and `used` keeps the compiler
// from dropping an array that nothing here reads. The extra column holds step 64, for a call at or
// over its bound.
__attribute__((used, section("__libfuzzer_extra_counters")))
std::uint8_t slowness[CallKinds][SlownessSteps + 1];

// A bound of 0 gives no scale and would divide by zero, so such calls are not counted. Otherwise
// 500 ms of a 2000 ms bound falls in step 500 * 64 / 2000 = 16.
void noteSlowness(int call, long elapsedMs, long boundMs) {
    if (boundMs <= 0) return;
    const long step = elapsedMs >= boundMs ? SlownessSteps : elapsedMs * SlownessSteps / boundMs;
    ++slowness[call][step];
}

[[noreturn]] void broken(const std::string& what, long value) {
    std::fprintf(stderr, "driver promise broken: %s (%ld)\n", what.c_str(), value);
    std::abort();
}

}  // namespace

// The lock exists before the line, which keeps a reference to it. It takes the constructing thread
// for the host's, so the host's calls must come from that same thread.
FuzzedHost::FuzzedHost(FuzzInput& in)
    : input(in), mutex(new HandOverMutex), settings(new RecordingSettingsStore) {
    serial = new FuzzSerialPort(input, *mutex);
    HostServices services;
    services.serial = serial;
    services.settings = settings;
    services.mutex = mutex;
    focuser = static_cast<FocuserDriverInterface*>(
        static_cast<DriverRootInterface*>(makeDriver(sbPlugInFactory2, services)));
    // A null from the factory stays null through both casts, so this check still sees it.
    if (focuser == nullptr) broken("the factory made no driver", 0);
    void* found = nullptr;
    focuser->findInterface(SerialPortParams2InterfaceName, &found);
    params = static_cast<SerialPortParams2Interface*>(found);
    // Reusing `found` relies on findInterface writing null for a name it does not know, a rule
    // that identity checks.
    focuser->findInterface(FocuserTemperatureInterfaceName, &found);
    thermometer = static_cast<FocuserTemperatureInterface*>(found);
    if (params == nullptr || thermometer == nullptr) broken("an interface is missing", 0);
}

FuzzedHost::~FuzzedHost() {
    // The second thread is still inside focuser->abortMove, so it must get out before the driver
    // and the lock it waits on go away.
    if (haltWaits) letTheHaltThrough();
    delete focuser;
}

void FuzzedHost::makeCall() {
    serial->beginCall();
    // Calls that never reach expectAnswer keep this 0, and noteSlowness then skips them.
    callBoundMs = 0;
    const std::uint8_t choice = input.takeBack();
    // Sixteen values share twelve kinds, so 12 to 15 wrap round to 0 to 3. A choice of 0xCE has
    // low bits 14, which give kind 2, position, and high bits 12, which arm a halt.
    const int kind = (choice & 0x0F) % CallKinds;
    // A halt already waiting is let through first, or after this one call.
    const bool callWhileHaltWaits = haltWaits && input.takeBack() % 2 == 1;
    if (haltWaits && !callWhileHaltWaits) letTheHaltThrough();
    // Armed only when no halt waits, so at most one is outstanding. If the call makes fewer reads
    // than the number taken here, the halt does not arrive and the next beginCall forgets it.
    if (!haltWaits && (choice >> 4) >= HaltChoice)
        serial->haltAtRead(input.takeBack(), [this] { haltArrives(); });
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
        case 9:
            stepChoice();
            break;
        case 10:
            hostStoresPort();
            break;
        default:
            identity();
            break;
    }
    // A waiting second caller does not own the lock, so an owner found here is a call that did not
    // release it.
    if (mutex->heldByAnyone() || mutex->lockedTwice())
        broken("the host's lock was left held or taken twice", 0);
    // Noted before the halt goes through, because reads by the second caller would run on the same
    // clock.
    noteSlowness(kind, serial->elapsedMsSinceCall(), callBoundMs);
    if (callWhileHaltWaits) letTheHaltThrough();
}

void FuzzedHost::expectMoveCanEnd() {
    // The halt has to go first: while it waits, the line aborts the run on the reads and queries
    // that a position call may need.
    if (haltWaits) letTheHaltThrough();
    if (!model.linked() || !model.moving()) return;
    serial->finishMove();
    for (int call = 0; call < MovesEndWithin && model.moving(); ++call) {
        // The clock restarts on each round because position holds its elapsed time to the bound of
        // a single call.
        serial->beginCall();
        position();
    }
    bool complete = false;
    focuser->isMoveComplete(complete);
    if (!complete) broken("a move did not end after the focuser said DONE", 0);
}

void FuzzedHost::openLink() {
    const int rc = focuser->openLink();
    beginJudging("openLink");
    // The port is looked up at each link, since the host may have stored another one meanwhile.
    // The model's answer is an argument, so it is worked out before expectAnswer ends the judging
    // and empties the record.
    expectAnswer("openLink", rc, model.openLink(storedPort()), Trickling::OpenLink);
}

void FuzzedHost::closeLink() {
    const int rc = focuser->closeLink();
    beginJudging("closeLink");
    // With a bound of 0, a read that uses up any time breaks the promise.
    expectAnswer("closeLink", rc, model.closeLink(), 0);
}

void FuzzedHost::position() {
    // Chosen before the model follows this call, so the bound fits the state in which the call
    // began.
    const long bound = model.moving() ? Trickling::PositionMoving : Trickling::PositionIdle;
    int position = Untouched;
    const int rc = focuser->position(position);
    beginJudging("position");
    expectAnswer("position", rc, model.position(), bound);
    // On an error the driver must leave the out-parameter alone, so the value set before the call
    // is expected back.
    const int want = rc == 0 ? model.knownPosition() : Untouched;
    if (position != want) broken("position answered " + std::to_string(position), want);
}

void FuzzedHost::startMove() {
    const int steps = takeSteps();
    const long bound = model.moving() ? Trickling::PositionMoving : Trickling::PositionIdle;
    const int rc = focuser->startMove(steps);
    beginJudging("startMove");
    expectAnswer("startMove", rc, model.startMove(steps), bound);
}

// With no other thread holding the lock, the halt awaits no reply at all.
void FuzzedHost::abortMove() {
    const int rc = focuser->abortMove();
    beginJudging("abortMove");
    expectAnswer("abortMove", rc, model.abortMove(), 0);
}

void FuzzedHost::temperature() {
    // While a move is under way on an open link, the temperature has to be answered without
    // spending time on a read.
    const long bound = model.linked() && model.moving() ? 0 : Trickling::Temperature;
    double t = Untouched;
    const int rc = thermometer->getTemperature(t);
    beginJudging("getTemperature");
    expectAnswer("getTemperature", rc, model.temperature(), bound);
    const double want = rc == 0 ? model.knownTemperature() : Untouched;
    if (t != want) broken("getTemperature answered " + std::to_string(t), static_cast<long>(want));
}

void FuzzedHost::moveComplete() {
    bool complete = false;
    if (int rc = focuser->isMoveComplete(complete)) broken("isMoveComplete", rc);
    // The value of `complete` is not judged here; expectState asks again and compares it with the
    // model.
    expectState("isMoveComplete");
}

void FuzzedHost::limits() {
    int limit = Untouched;
    if (int rc = focuser->maximumLimit(limit)) broken("maximumLimit", rc);
    // Both limits share one variable. If this call wrote nothing, the maximum or Untouched would
    // remain and the test for 0 would catch it; the maximum itself is compared in expectState.
    if (int rc = focuser->minimumLimit(limit)) broken("minimumLimit", rc);
    if (limit != 0) broken("minimum is not 0", limit);
}

void FuzzedHost::portName() {
    params->setPortName(Ports[input.takeBack() % std::size(Ports)]);
    RecordingHostString name;
    params->getPortName(name);
    if (name.value != storedPort()) broken("getPortName answered " + name.value, 0);
}

// As the host's port dialog does: straight into its settings, between links
// or during one; the next openLink must open it.
void FuzzedHost::hostStoresPort() {
    settings->writeString(TovarinDriver::SettingsSection, TovarinDriver::PortNameKey,
                          Ports[input.takeBack() % std::size(Ports)]);
}

void FuzzedHost::stepChoice() {
    const int count = focuser->stepChoiceCount();
    // The byte is shifted to -128 to 127 so that negative indexes are tried too: 0 becomes -128
    // and 130 becomes 2.
    const int index = static_cast<int>(input.takeBack()) - 128;
    RecordingHostString label;
    int steps = 0;
    focuser->stepChoice(index, label, steps);
    // An index out of range answers as the first choice.
    RecordingHostString wantLabel;
    int wantSteps = 0;
    // For an index in range this asks the same question twice, so the answer must also be
    // repeatable.
    focuser->stepChoice(index >= 0 && index < count ? index : 0, wantLabel, wantSteps);
    if (steps <= 0 || label.value != std::to_string(steps) || steps != wantSteps)
        broken("stepChoice " + std::to_string(index) + " answered " + label.value, steps);
}

// What the host asks of any driver before and between links: fixed answers,
// with no device I/O and without the host's lock.
void FuzzedHost::identity() {
    // A halt is counted when it asks for the lock, not when it gets it, so one already waiting
    // does not upset the comparison at the end.
    const int locksBefore = mutex->locks();
    RecordingHostString name;
    sbPlugInName2(name);
    HardwareInfoInterface* hardware = focuser;
    for (void (HardwareInfoInterface::*text)(HostString&) :
         {&HardwareInfoInterface::deviceShortName, &HardwareInfoInterface::deviceLongName,
          &HardwareInfoInterface::deviceDescription, &HardwareInfoInterface::deviceFirmwareVersion,
          &HardwareInfoInterface::deviceModel}) {
        (hardware->*text)(name);
        if (name.value.empty()) broken("an identity text is empty", 0);
    }
    focuser->driverDetails(name);
    if (focuser->deviceType() != FocuserDeviceType || focuser->driverVersion() <= 0)
        broken("the device type or the version", focuser->deviceType());
    // Starts non-null, so a findInterface that leaves the pointer alone for an unknown name is
    // caught as well.
    void* found = &name;
    const char* unknown[] = {nullptr, "", "com.bisque.TheSkyX.Unknown/1.0"};
    focuser->findInterface(unknown[input.takeBack() % std::size(unknown)], &found);
    if (found != nullptr) broken("findInterface found an unknown interface", 0);
    focuser->findInterface(LinkInterfaceName, &found);
    // The address must be that of this very base: bases of one object can lie at different
    // addresses, and the host casts the void pointer straight to the interface.
    if (found != static_cast<LinkInterface*>(focuser)) broken("findInterface: the link", 0);
    focuser->findInterface(FocuserGotoInterface2Name, &found);
    if (found != static_cast<FocuserGotoInterface2*>(focuser)) broken("findInterface: motion", 0);
    // The driver must ignore these settings; the getters below have to go on answering its own
    // constants.
    params->setBaudRate(19200);
    params->setParity(2);
    params->setDataBits(7);
    params->setStopBits(2);
    params->setFlowControl(1);
    const bool fixed = params->baudRateIsFixed() && params->parityIsFixed() &&
                       params->dataBitsAreFixed() && params->stopBitsAreFixed() &&
                       params->flowControlIsFixed();
    if (!fixed || params->getBaudRate() != static_cast<int>(TovarinDriver::BaudRate) ||
        params->getParity() != TovarinDriver::Parity ||
        params->getDataBits() != TovarinDriver::DataBits ||
        params->getStopBits() != TovarinDriver::StopBits ||
        params->getFlowControl() != TovarinDriver::FlowControl) {
        broken("the line is not the focuser's, fixed", params->getBaudRate());
    }
    if (focuser->endMove() != 0 || focuser->defaultStepChoice() != 0 ||
        focuser->openLinkIsAbortable())
        broken("endMove, defaultStepChoice or openLinkIsAbortable", 0);
    // An empty record is a fair test because expectAnswer and letTheHaltThrough forget theirs, so
    // an event found here was not left over from a judged call.
    if (!serial->record().empty() || mutex->locks() != locksBefore)
        broken("an identity call did device I/O or took the host's lock", 0);
}

// Runs on the host's thread, inside the line's read, while the host holds the lock. It returns
// only when the second thread has asked for the lock, which fixes the point of arrival and makes
// the run repeatable; a halt that never asked would leave the host waiting here.
void FuzzedHost::haltArrives() {
    SecondCaller::instance().start([this] { secondCallerResult = focuser->abortMove(); });
    mutex->waitForTheSecondCaller();
    haltWaits = true;
}

// The host must not hold the lock here, or the second caller could not take it. finish comes
// before the result and the record are read, because the other thread writes both. haltEnded then
// clears the port's own flag, which would otherwise stay set if the halt made no call on the line.
void FuzzedHost::letTheHaltThrough() {
    mutex->handOver();
    SecondCaller::instance().finish();
    haltWaits = false;
    serial->haltEnded();
    model.begin("abortMove from another thread", serial->record(), -1, false, true);
    const int want = model.abortMove();
    model.end();
    serial->forgetRecord();
    if (secondCallerResult != want) {
        broken("abortMove from another thread answered " + std::to_string(secondCallerResult),
               want);
    }
    expectState("the halt from another thread");
}

// Must run before forgetRecord, which resets the arrival index to -1. That index tells the cases
// apart: with a halt waiting, 3 means it came at event 3 of this call, and -1 means it was there
// before.
void FuzzedHost::beginJudging(const char* call) {
    const int arrived = serial->haltArrivedAt();
    // A halt that arrived during this call waits on; one that waited before it is let through
    // after.
    const bool waitedBefore = haltWaits && arrived < 0;
    model.begin(call, serial->record(), arrived, waitedBefore);
}

// Forgetting the record leaves the clock alone, so the time can still be checked afterwards. A
// call that takes exactly its bound passes.
void FuzzedHost::expectAnswer(const char* call, int rc, int want, long boundMs) {
    model.end();
    serial->forgetRecord();
    callBoundMs = boundMs;
    if (rc != want) broken(std::string(call) + " answered " + std::to_string(rc), want);
    if (serial->elapsedMsSinceCall() > boundMs) {
        broken(
            std::string(call) + " took longer than its bound of " + std::to_string(boundMs) + " ms",
            serial->elapsedMsSinceCall());
    }
    expectState(call);
}

void FuzzedHost::expectState(const char* after) const {
    bool complete = false;
    focuser->isMoveComplete(complete);
    // If maximumLimit failed without writing, Untouched would remain and be compared with the
    // model's maximum.
    int maximum = Untouched;
    focuser->maximumLimit(maximum);
    const std::string where = std::string(" after ") + after;
    if (focuser->linkIsOpen() != model.linked())
        broken("linkIsOpen" + where, focuser->linkIsOpen());
    if (complete == model.moving()) broken("isMoveComplete" + where, complete);
    if (maximum != model.maximum()) broken("maximumLimit" + where, maximum);
}

std::string FuzzedHost::storedPort() const {
    const auto it =
        settings->values.find({TovarinDriver::SettingsSection, TovarinDriver::PortNameKey});
    // Until something is stored, the driver's default port is the one expected.
    return it == settings->values.end() ? TovarinDriver::DefaultPortName : it->second;
}

// Uses four bytes, the first as the highest. With the top bit clear, v % 4001 - 2000 gives -2000
// to 2000: 5000 becomes 999 - 2000 = -1001. Exhausted input gives v = 0, a move of -2000.
int FuzzedHost::takeSteps() {
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v = (v << 8) | input.takeBack();
    if ((v & 0x80000000u) == 0) {
        return static_cast<int>(v % (2 * UsualStepsEachWay + 1)) - UsualStepsEachWay;
    }
    // Sometimes any int at all, of either sign: the flag's bit turned round.
    const std::uint32_t bits = (v << 1) | (v >> 31);
    int any;
    // Copying the bytes keeps the bit pattern, with no conversion of a value too large for an int.
    std::memcpy(&any, &bits, sizeof any);
    return any;
}
