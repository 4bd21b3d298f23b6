#include "FocuserController.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "DriverError.h"
#include "SerialPortService.h"

namespace {

// Commands as the focuser knows them; each fits in 9 characters with its '#'.
constexpr char QueryFormat[] = "?%c#";
constexpr char MotionFormat[] = "C%c%s#";
constexpr char StepsFormat[] = "%5d";
constexpr char Handshake = '?';
constexpr char PositionQuery = 'P';
constexpr char MaximumQuery = 'V';
constexpr char TemperatureQuery = 'T';
constexpr char MoveOutward = 'O';
constexpr char MoveInward = 'I';
constexpr char Halt = 'H';

constexpr char HandshakeAccepted[] = "OK";
constexpr char MoveDone[] = "DONE";
constexpr char NoSensorReading[] = "N/A";
// The focuser's raw reading when the sensor has nothing to give.
constexpr int NoReadingRaw = 170;

bool startsWith(const char* text, const char* prefix) {
    return std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

// Replies carry a letter and then a number; a text holds at most 8 digits, so
// the value always fits in an int.
int numberAfterLetter(const char* reply) {
    return static_cast<int>(std::strtol(reply + 1, nullptr, 10));
}

}  // namespace

FocuserController::FocuserController(SerialPortService* serialPort) noexcept : serial(serialPort) {}

int FocuserController::connect(const char* portName) noexcept {
    if (serial == nullptr) return DriverError::NotLinked;
    std::uint32_t baud = BaudRate;
    int parity = Parity;
    linked = serial->open(portName, baud, parity, LineOptions) == 0;
    if (!linked) return DriverError::NotLinked;

    char reply[ReplyBufferSize];
    if (int rc = query(Handshake, reply)) return rc;
    if (!startsWith(reply, HandshakeAccepted)) return DriverError::BadHandshake;
    if (int rc = readPosition()) return rc;
    if (int rc = query(MaximumQuery, reply)) return rc;
    maxPosition = numberAfterLetter(reply);
    moving = false;
    return 0;
}

void FocuserController::disconnect() noexcept {
    if (linked) serial->close();
    linked = false;
}

int FocuserController::readPosition() noexcept {
    if (!linked) return DriverError::NotLinked;
    char reply[ReplyBufferSize];
    if (moving) {
        int rc = readReport(reply);
        if (rc == 0 && !startsWith(reply, MoveDone)) {
            currentPosition = numberAfterLetter(reply);
            return 0;
        }
        if (rc == 0) {
            moving = false;
        } else if (rc != DriverError::ReplyTimeout) {
            return rc;
        }
        // A silent focuser mid-move is still asked where it is; the move stays under way.
    }
    if (int rc = query(PositionQuery, reply)) return rc;
    // A stray report can arrive ahead of the answer; one more question sorts it out.
    if (reply[0] != PositionQuery) {
        if (int rc = query(PositionQuery, reply)) return rc;
    }
    currentPosition = numberAfterLetter(reply);
    return 0;
}

int FocuserController::moveBy(int steps) noexcept {
    if (!linked) return DriverError::NotLinked;
    // Compared before taking the magnitude: -INT_MIN does not exist.
    if (steps > MaxMoveSteps || steps < -MaxMoveSteps) return DriverError::MoveTooLarge;
    if (int rc = readPosition()) return rc;

    char magnitude[CommandBufferSize];
    std::snprintf(magnitude, sizeof magnitude, StepsFormat, steps < 0 ? -steps : steps);
    if (int rc = sendMove(steps > 0 ? MoveOutward : MoveInward, magnitude)) return rc;
    moving = true;
    return 0;
}

int FocuserController::halt() noexcept {
    if (!linked) return DriverError::NotLinked;
    if (int rc = sendMove(Halt, "")) return rc;
    moving = false;
    return 0;
}

int FocuserController::readTemperature(double& out) noexcept {
    if (serial == nullptr) return DriverError::NotLinked;
    char reply[ReplyBufferSize];
    if (int rc = query(TemperatureQuery, reply)) return rc;
    if (startsWith(reply + 1, NoSensorReading)) {
        out = lastTemperature;
        return 0;
    }
    // The reading is a 16-bit two's-complement count of half degrees.
    int raw = numberAfterLetter(reply);
    if (raw > 32767) raw -= 65536;
    if (raw == NoReadingRaw) {
        out = lastTemperature;
        return 0;
    }
    lastTemperature = raw * 0.5;
    out = lastTemperature;
    return 0;
}

int FocuserController::exchange(const char* command, char* reply, bool expectReply) noexcept {
    if (int rc = serial->clearBuffers()) return rc;
    int length = static_cast<int>(std::strlen(command));
    int written = 0;
    if (int rc = serial->write(command, length, written)) return rc;
    if (int rc = serial->drainOutput()) return rc;
    if (!expectReply) return 0;
    return readFramed(reply, ReplyByteTimeoutMs);
}

int FocuserController::readReport(char* reply) noexcept {
    return readFramed(reply, ReportByteTimeoutMs);
}

int FocuserController::query(char letter, char* reply) noexcept {
    char command[CommandBufferSize];
    std::snprintf(command, sizeof command, QueryFormat, letter);
    return sendWithTries(command, reply, true);
}

int FocuserController::sendWithTries(const char* command, char* reply, bool expectReply) noexcept {
    int rc = 0;
    for (int attempt = 0; attempt < Tries; ++attempt) {
        rc = exchange(command, reply, expectReply);
        if (rc == 0) return 0;
    }
    return rc;
}

// Reads one byte per call so that the '#' ends the read exactly and nothing
// after it is consumed. A text longer than 9 characters loses its 10th byte.
int FocuserController::readFramed(char* reply, int byteTimeoutMs) noexcept {
    std::memset(reply, 0, MaxTextLength + 1);
    for (int i = 0; i <= MaxTextLength; ++i) {
        int got = 0;
        int timeout = byteTimeoutMs;
        if (int rc = serial->read(reply + i, 1, got, timeout)) return rc;
        if (got != 1) return DriverError::ReplyTimeout;
        if (reply[i] == Terminator || i == MaxTextLength) {
            reply[i] = '\0';
            return 0;
        }
    }
    return 0;
}

int FocuserController::sendMove(char letter, const char* steps) noexcept {
    char command[CommandBufferSize];
    // A command cut short would lose its '#' and run into the next one.
    int length = std::snprintf(command, sizeof command, MotionFormat, letter, steps);
    if (length < 0 || length > MaxTextLength) return DriverError::MoveTooLarge;
    return sendWithTries(command, nullptr, false);
}
