#include "SimulatedFocuser.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <regex>

namespace {

constexpr char Terminator = '#';
constexpr std::size_t MaxCommandLength = 9;

bool isMoveCommand(const std::string& c, char& direction, int& steps) {
    static const std::regex shape("^C([OI])( *[0-9]+)#$");
    std::smatch m;
    if (c.size() != 8 && c.size() != 9) return false;
    if (!std::regex_match(c, m, shape)) return false;
    // The driver pads the count to five characters; anything else is not its command.
    if (m[2].length() < 5 || (m[2].length() > 5 && m[2].str()[0] == ' ')) return false;
    direction = m[1].str()[0];
    steps = std::atoi(m[2].str().c_str());
    return true;
}

}  // namespace

SimulatedFocuser::SimulatedFocuser(Options opts)
    : options(std::move(opts)), currentPosition(options.position) {}

void SimulatedFocuser::receive(const std::string& bytes, std::int64_t nowMs) {
    advance(nowMs);
    for (char b : bytes) {
        pendingCommand += b;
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
    if (!moving) return;
    currentPosition = positionAt(nowMs);
    const bool arrived = currentPosition == moveTo && !options.faults.neverDone;
    while (moving && nextReportMs <= nowMs) {
        if (arrived && positionAt(nextReportMs) == moveTo) {
            moving = false;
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

void SimulatedFocuser::setTemperature(double celsius, bool hasSensor) {
    options.temperature = celsius;
    options.hasSensor = hasSensor;
}

void SimulatedFocuser::replugged() {
    moving = false;
    hangUpDue = false;
    pendingCommand.clear();
    output.clear();
}

void SimulatedFocuser::handle(const std::string& command, std::int64_t nowMs) {
    received.push_back(command);
    char direction = 0;
    int steps = 0;
    if (command == "??#") {
        send(options.faults.handshakeReply);
    } else if (command == "?P#") {
        send("P" + std::to_string(currentPosition));
    } else if (command == "?V#") {
        send("V" + std::to_string(options.maximum));
    } else if (command == "?T#") {
        send(temperatureText());
    } else if (command == "CH#") {
        if (!options.faults.ignoreHalt) moving = false;
    } else if (isMoveCommand(command, direction, steps)) {
        startMove(direction == 'O' ? steps : -steps, nowMs);
    } else {
        received.pop_back();
        rejected.push_back(command);
    }
}

void SimulatedFocuser::startMove(int steps, std::int64_t nowMs) {
    if (options.faults.wrongWay) steps = -steps;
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
        ++bytesSent;
        const int n = options.faults.dropEveryNthByte;
        if (n > 0 && bytesSent % static_cast<std::uint64_t>(n) == 0) continue;
        output += b;
    }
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
    int raw = static_cast<int>(std::lround(options.temperature * 2.0));
    if (raw < 0) raw += 65536;
    return "T" + std::to_string(raw);
}
