/*
 * Plays a focuser against a clock that the caller supplies. Bytes coming in are cut into commands
 * at '#', and each recognised one is answered or starts or halts a move. A move is held as its
 * start, target and starting time, and positions are worked out from these whenever the clock is
 * told. Answers and reports share one send(), where most faults take effect, and wait in a buffer
 * until they are taken. Ending a move records where motor and tube stand, so receive() advances to
 * the present before it handles a byte.
 */
#include "simulator/SimulatedFocuser.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "simulator/WireGrammar.h"

namespace {

constexpr char Terminator = '#';
// The longest command, a six-digit move such as CO123456#, has nine bytes.
constexpr std::size_t MaxCommandLength = 9;

}  // namespace

SimulatedFocuser::SimulatedFocuser(Options opts)
    : options(std::move(opts)), currentPosition(options.position), tube(options.position) {}

void SimulatedFocuser::receive(const std::string& bytes, std::int64_t nowMs) {
    advance(nowMs);
    for (char b : bytes) {
        pendingCommand += b;
        // Tested before the length, so that a nine-byte command ending in '#' is still handled and
        // not rejected.
        if (b == Terminator) {
            handle(pendingCommand, nowMs);
            pendingCommand.clear();
        } else if (pendingCommand.size() >= MaxCommandLength) {
            rejected.push_back(pendingCommand);
            pendingCommand.clear();
        }
    }
}

void SimulatedFocuser::advance(std::int64_t nowMs) {
    tell(nowMs);
    if (!moving) return;
    motorTo(positionAt(nowMs));
    // DONE waits for the first report time at which the motor stands at its target. From 0, 300
    // steps at 2000 a second take 150 ms, so with reports every 100 ms P200 falls due at 100 and
    // DONE at 200, even when one late call covers both.
    const bool arrived = currentPosition == moveTo && !options.faults.neverDone;
    while (moving && nextReportMs <= nowMs) {
        if (arrived && positionAt(nextReportMs) == moveTo) {
            endMove(Ending::Done);
            send("DONE", true);
            break;
        }
        send("P" + std::to_string(positionAt(nextReportMs)), true);
        nextReportMs += options.reportIntervalMs;
    }
}

std::string SimulatedFocuser::takeOutput() {
    std::string out;
    out.swap(output);
    return out;
}

std::vector<SimulatedFocuser::MoveEnd> SimulatedFocuser::takeMoveEnds() {
    std::vector<MoveEnd> out;
    out.swap(ended);
    return out;
}

double SimulatedFocuser::temperature() const {
    // A reading set by hand is kept as it is, even one no sensor could give.
    if (options.temperatureDriftPerMinute == 0) return options.temperature;
    const double minutes = static_cast<double>(clockMs - temperatureSinceMs) / 60000.0;
    return std::clamp(options.temperature + options.temperatureDriftPerMinute * minutes,
                      ColdestReading, WarmestReading);
}

void SimulatedFocuser::setTemperature(double celsius, bool hasSensor) {
    options.temperature = celsius;
    options.hasSensor = hasSensor;
    temperatureSinceMs = clockMs;
}

void SimulatedFocuser::unplugged() {
    if (moving) endMove(Ending::CutOff);
}

void SimulatedFocuser::replugged() {
    unplugged();
    hangUpDue = false;
    pendingCommand.clear();
    // Bytes not yet taken are lost with the old line.
    output.clear();
}

void SimulatedFocuser::tell(std::int64_t nowMs) {
    // The first moment told starts the drift, wherever the caller's clock has its zero.
    if (!clockStarted) {
        clockStarted = true;
        temperatureSinceMs = nowMs;
    }
    clockMs = nowMs;
}

// The tube is pushed only once the play is taken up in the motor's direction.
void SimulatedFocuser::motorTo(int motor) {
    // With a backlash of 80 and both at 1000, motor 1050 leaves the tube at 1000, since 970 is
    // behind it; motor 1100 pushes it to 1020.
    if (motor > currentPosition) tube = std::max(tube, motor - options.backlash);
    if (motor < currentPosition) tube = std::min(tube, motor);
    currentPosition = motor;
}

void SimulatedFocuser::endMove(Ending how) {
    moving = false;
    ended.push_back(MoveEnd{currentPosition, tube, how});
}

void SimulatedFocuser::handle(const std::string& command, std::int64_t nowMs) {
    received.push_back(command);
    int steps = 0;
    switch (WireGrammar::recognise(command, steps)) {
        case WireGrammar::Command::Handshake:
            send(options.faults.handshakeReply);
            break;
        case WireGrammar::Command::Position:
            send("P" + std::to_string(currentPosition));
            break;
        case WireGrammar::Command::Maximum:
            send("V" + std::to_string(options.maximum));
            break;
        case WireGrammar::Command::Temperature:
            send(temperatureText());
            break;
        case WireGrammar::Command::Halt:
            if (moving && !options.faults.ignoreHalt) endMove(Ending::Halted);
            break;
        case WireGrammar::Command::Move:
            startMove(steps, nowMs);
            break;
        case WireGrammar::Command::Unknown:
            received.pop_back();
            rejected.push_back(command);
            break;
    }
}

void SimulatedFocuser::startMove(int steps, std::int64_t nowMs) {
    if (options.faults.wrongWay) steps = -steps;
    steps *= options.faults.overshoot;
    if (options.faults.stuck) steps = 0;
    // A move asked for during another replaces it from where the motor stands, and the first
    // leaves no MoveEnd.
    moveFrom = currentPosition;
    moveTo = std::clamp(currentPosition + steps, 0, options.maximum);
    moveStartMs = nowMs;
    nextReportMs = nowMs + options.reportIntervalMs;
    moving = true;
}

void SimulatedFocuser::send(const std::string& text, bool isReport) {
    if (options.faults.silent || hangUpDue) return;
    if (isReport && options.faults.silentReports) return;
    std::string framed = text;
    if (!isReport && !noiseSent && !options.faults.noiseBeforeFirstReply.empty()) {
        framed = options.faults.noiseBeforeFirstReply + framed;
        noiseSent = true;
    }
    if (!options.faults.noTerminator) framed += Terminator;
    for (char b : framed) {
        // Dropped bytes count too: with n = 3, bytes 3, 6 and 9 are lost.
        ++bytesSent;
        const int n = options.faults.dropEveryNthByte;
        if (n > 0 && bytesSent % static_cast<std::uint64_t>(n) == 0) continue;
        output += b;
    }
    // DONE counts as a report too, and the count runs on past replugged(), so one setting of this
    // fault strikes once.
    if (isReport && ++reportsSent == options.faults.hangUpAfterReports) hangUpDue = true;
}

int SimulatedFocuser::positionAt(std::int64_t nowMs) const {
    if (!moving) return currentPosition;
    const double travelled =
        options.stepsPerSecond * static_cast<double>(nowMs - moveStartMs) / 1000.0;
    const int distance = std::abs(moveTo - moveFrom);
    const int done = std::min(distance, static_cast<int>(travelled));
    return moveFrom + (moveTo >= moveFrom ? done : -done);
}

// The sensor reports half degrees as a 16-bit two's-complement count.
std::string SimulatedFocuser::temperatureText() const {
    if (!options.hasSensor) return "TN/A";
    int raw = static_cast<int>(std::lround(temperature() * 2.0));
    // -3 degrees is -6 half degrees, sent as T65530.
    if (raw < 0) raw += 65536;
    return "T" + std::to_string(raw);
}
