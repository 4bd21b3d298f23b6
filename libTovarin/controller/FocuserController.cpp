#include "controller/FocuserController.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "SerialPortService.h"
#include "TovarinDriver.h"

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

// "P" and at least one digit, after the white space and sign a number may have.
bool positionIn(const char* reply, int& position) {
    if (reply[0] != PositionQuery) return false;
    char* end = nullptr;
    const long value = std::strtol(reply + 1, &end, 10);
    if (end == reply + 1) return false;
    position = static_cast<int>(value);
    return true;
}

}  // namespace

FocuserController::FocuserController(SerialPortService* serialPort) noexcept : serial(serialPort) {}

int FocuserController::connect(const char* portName) noexcept {
    if (serial == nullptr) return DriverError::NotLinked;
    std::uint32_t baud = TovarinDriver::BaudRate;
    int parity = TovarinDriver::Parity;
    linked = serial->open(portName, baud, parity, TovarinDriver::LineOptions) == 0;
    if (!linked) return DriverError::NotLinked;

    char reply[ReplyBufferSize];
    if (int rc = handshake()) return rc;
    // A move left marked from the last link (a hang-up mid-move) would have
    // the position read wait out a report time-out for reports nobody sends.
    moving = false;
    silentFallbacks = 0;
    if (int rc = refreshPosition()) return rc;
    if (int rc = query(MaximumQuery, reply)) return rc;
    maxPosition = numberAfterLetter(reply);
    return 0;
}

// The handshake with the tries of every command. A focuser still moving (a
// move that a program stopped mid-move left running) can send a report, or
// its "DONE", just ahead of the answer: that try is tried again, within the
// same tries, so the handshake takes no longer than any command can.
int FocuserController::handshake() noexcept {
    char command[CommandBufferSize];
    std::snprintf(command, sizeof command, QueryFormat, Handshake);
    char reply[ReplyBufferSize];
    int rc = 0;
    for (int attempt = 0; attempt < TovarinDriver::Tries; ++attempt) {
        // As for every command: the tries were cut short, not used up.
        if (givingWay()) return DriverError::GaveWayToHalt;
        rc = exchange(command, reply, true);
        if (rc != 0) continue;
        if (startsWith(reply, HandshakeAccepted)) return 0;
        int position = 0;
        if (!positionIn(reply, position) && !startsWith(reply, MoveDone)) {
            return DriverError::BadHandshake;
        }
        rc = DriverError::BadHandshake;
    }
    return rc;
}

void FocuserController::disconnect() noexcept {
    if (linked) serial->close();
    linked = false;
}

int FocuserController::readPosition() noexcept {
    const int rc = refreshPosition();
    return rc == DriverError::GaveWayToHalt ? 0 : rc;
}

int FocuserController::refreshPosition() noexcept {
    if (!linked) return DriverError::NotLinked;
    bool silent = false;
    if (moving) {
        char report[ReplyBufferSize];
        int rc = readReport(report);
        if (rc == 0) {
            silentFallbacks = 0;
            // A host that polls slower than the focuser reports finds a queue;
            // the newest report is where the focuser is now.
            int caughtUp = catchUpOnReports(report);
            if (!startsWith(report, MoveDone)) {
                // Line noise, or a report that lost its "P", is no position:
                // the focuser is where the last whole report put it.
                int reported = 0;
                if (positionIn(report, reported)) currentPosition = reported;
                return caughtUp;
            }
            moving = false;
        } else if (rc == DriverError::ReplyTimeout) {
            // Not a byte in a whole report time-out, or a report cut short.
            silent = report[0] == '\0';
        } else {
            return rc;
        }
        // A silent focuser mid-move is still asked where it is; the move stays under way.
    }
    bool fallback = moving;
    int rc = queryPosition();
    if (fallback && moving) noteSilentFallback(rc == 0 && silent);
    return rc;
}

int FocuserController::moveBy(int steps) noexcept {
    if (!linked) return DriverError::NotLinked;
    // Compared before taking the magnitude: -INT_MIN does not exist.
    if (steps > TovarinDriver::MaxMoveSteps || steps < -TovarinDriver::MaxMoveSteps)
        return DriverError::MoveTooLarge;
    if (int rc = refreshPosition()) return rc;

    char magnitude[CommandBufferSize];
    std::snprintf(magnitude, sizeof magnitude, StepsFormat, steps < 0 ? -steps : steps);
    if (int rc = sendMove(steps > 0 ? MoveOutward : MoveInward, magnitude)) return rc;
    moving = true;
    silentFallbacks = 0;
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
    if (!linked || !moving) {
        const int rc = queryTemperature(out);
        if (rc != DriverError::GaveWayToHalt) return rc;
    }
    out = lastTemperature;
    return 0;
}

int FocuserController::queryTemperature(double& out) noexcept {
    char reply[ReplyBufferSize];
    if (int rc = query(TemperatureQuery, reply)) return rc;
    // The reading is a 16-bit two's-complement count of half degrees; a
    // number outside 16 bits is a corrupt reply, not a temperature.
    long raw = numberAfterLetter(reply);
    // A report of a focuser moving on its own, in the answer's place, is no reading either.
    int reported = 0;
    if (positionIn(reply, reported) || startsWith(reply, MoveDone) ||
        startsWith(reply + 1, NoSensorReading) || raw < RawTemperatureMin ||
        raw > RawTemperatureMax) {
        out = lastTemperature;
        return 0;
    }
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
    return readFramed(reply, TovarinDriver::ReplyByteTimeoutMs);
}

int FocuserController::readReport(char* reply) noexcept {
    return readFramed(reply, TovarinDriver::ReportByteTimeoutMs);
}

int FocuserController::query(char letter, char* reply) noexcept {
    char command[CommandBufferSize];
    std::snprintf(command, sizeof command, QueryFormat, letter);
    return sendWithTries(command, reply, true, true);
}

int FocuserController::sendWithTries(const char* command, char* reply, bool expectReply,
                                     bool mayGiveWay) noexcept {
    int rc = 0;
    for (int attempt = 0; attempt < TovarinDriver::Tries; ++attempt) {
        // Not the last try's failure: the tries were cut short, not used up.
        if (mayGiveWay && givingWay()) return DriverError::GaveWayToHalt;
        rc = exchange(command, reply, expectReply);
        if (rc == 0) return 0;
    }
    return rc;
}

// Reads one byte per call so that the '#' ends the read exactly and nothing
// after it is consumed. A text longer than 9 characters loses its 10th byte.
// The first `alreadyRead` bytes of `reply` have come in already. With
// `waited`, each byte is first taken only if it is waiting, and `waited` is
// set once one was not.
int FocuserController::readFramed(char* reply, int byteTimeoutMs, int alreadyRead,
                                  bool* waited) noexcept {
    std::memset(reply + alreadyRead, 0, static_cast<std::size_t>(MaxTextLength + 1 - alreadyRead));
    for (int i = 0;; ++i) {
        if (i >= alreadyRead) {
            if (givingWay()) return DriverError::GaveWayToHalt;
            if (int rc = readByte(reply + i, byteTimeoutMs, waited)) return rc;
        }
        if (reply[i] == Terminator || i == MaxTextLength) {
            reply[i] = '\0';
            return 0;
        }
    }
}

int FocuserController::readByte(char* into, int byteTimeoutMs, bool* waited) noexcept {
    int got = 0;
    if (waited != nullptr && !*waited) {
        int now = WaitingByteTimeoutMs;
        if (int rc = serial->read(into, 1, got, now)) return rc;
        if (got == 1) return 0;
        *waited = true;
    }
    int timeout = byteTimeoutMs;
    if (int rc = serial->read(into, 1, got, timeout)) return rc;
    return got == 1 ? 0 : DriverError::ReplyTimeout;
}

// Leaves the newest whole report in `newest` (noise never replaces one),
// stopping at "DONE". Nothing is
// written, and only what is already waiting is read: a report whose first
// byte waits is taken, and if the rest of it is still on its way it is
// waited for and ends the catch-up, so a focuser that trickles its reports
// holds the call for one report at most.
int FocuserController::catchUpOnReports(char* newest) noexcept {
    char next[ReplyBufferSize];
    bool waited = false;
    for (int taken = 0; taken < CatchUpBytes && !waited && !startsWith(newest, MoveDone);) {
        if (givingWay()) return 0;
        int got = 0;
        int timeout = WaitingByteTimeoutMs;
        if (int rc = serial->read(next, 1, got, timeout)) return rc;
        if (got != 1) return 0;
        if (int rc = readFramed(next, TovarinDriver::ReportByteTimeoutMs, 1, &waited)) return rc;
        int ignored = 0;
        if (startsWith(next, MoveDone) || positionIn(next, ignored))
            std::memcpy(newest, next, sizeof next);
        // The text and the '#' (or the tenth byte) that ended it.
        taken += static_cast<int>(std::strlen(next)) + 1;
    }
    return 0;
}

int FocuserController::queryPosition() noexcept {
    char reply[ReplyBufferSize];
    if (int rc = query(PositionQuery, reply)) return rc;
    // A stray report can arrive ahead of the answer; the answer behind it, or
    // one more question, sorts it out. A "DONE" in its place is the end of the
    // move all the same.
    if (reply[0] != PositionQuery) {
        if (startsWith(reply, MoveDone)) moving = false;
        if (int rc = positionAfterStray(reply)) return rc;
        if (startsWith(reply, MoveDone)) {
            moving = false;
            if (int rc = positionAfterStray(reply)) return rc;
        }
    }
    // Whatever else answered is not where the focuser is.
    int answer = 0;
    if (!positionIn(reply, answer)) return DriverError::UnexpectedReply;
    currentPosition = answer;
    return 0;
}

// The answer to the question just asked, when it follows the stray text at
// line speed, or else the position asked for again. After a halt the tail of
// a report in flight comes first, and the real answer is then arriving.
int FocuserController::positionAfterStray(char* reply) noexcept {
    const int rc = readFramed(reply, FollowingByteTimeoutMs);
    if (rc == 0 && (reply[0] == PositionQuery || startsWith(reply, MoveDone))) return 0;
    if (rc != 0 && rc != DriverError::ReplyTimeout) return rc;
    return query(PositionQuery, reply);
}

// A focuser that sends nothing for two report time-outs in a row and stands
// at one place has stopped; its "DONE" was lost on the line. One silent
// window alone is a focuser slow to start or slow to report.
void FocuserController::noteSilentFallback(bool silent) noexcept {
    if (!silent) {
        silentFallbacks = 0;
    } else if (silentFallbacks > 0 && currentPosition == silentPosition) {
        moving = false;
        silentFallbacks = 0;
    } else {
        silentFallbacks = 1;
        silentPosition = currentPosition;
    }
}

int FocuserController::sendMove(char letter, const char* steps) noexcept {
    char command[CommandBufferSize];
    // A command cut short would lose its '#' and run into the next one.
    int length = std::snprintf(command, sizeof command, MotionFormat, letter, steps);
    if (length < 0 || length > MaxTextLength) return DriverError::MoveTooLarge;
    // The halt is the one command that never gives way to a halt.
    return sendWithTries(command, nullptr, false, letter != Halt);
}
