#include "FocuserModel.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "TovarinDriver.h"
#include "controller/FocuserController.h"

namespace {

using Kind = LineEvent::Kind;
using Controller = FocuserController;

constexpr int GaveWay = DriverError::GaveWayToHalt;
constexpr char Done[] = "DONE";
constexpr char HaltCommand[] = "CH#";

// Texts are read as the driver keeps them, NUL-terminated: a NUL byte from
// the focuser ends the text for every comparison and number in it.
bool startsWith(const std::string& text, const char* prefix) {
    return std::strncmp(text.c_str(), prefix, std::strlen(prefix)) == 0;
}

bool isDone(const std::string& text) { return startsWith(text, Done); }

// What follows a reply's letter; a text too short to have one has nothing.
const char* afterLetter(const std::string& text) { return text.empty() ? "" : text.c_str() + 1; }

int numberAfterLetter(const std::string& text) {
    return static_cast<int>(std::strtol(afterLetter(text), nullptr, 10));
}

// "P" and a number: white space and a sign before its digits, at least one digit.
bool positionIn(const std::string& text, int& value) {
    if (text.empty() || text[0] != 'P') return false;
    const char* digits = afterLetter(text);
    char* end = nullptr;
    const long number = std::strtol(digits, &end, 10);
    if (end == digits) return false;
    value = static_cast<int>(number);
    return true;
}

std::string describe(Kind kind, const std::string& text, int timeoutMs, bool bySecondCaller) {
    std::string what;
    switch (kind) {
        case Kind::Open:
            what = "open " + text;
            break;
        case Kind::Close:
            what = "close";
            break;
        case Kind::Clear:
            what = "clear";
            break;
        case Kind::Write:
            what = "write " + text;
            break;
        case Kind::Drain:
            what = "drain";
            break;
        case Kind::Read:
            what = "read " + std::to_string(timeoutMs) + " ms";
            break;
    }
    return bySecondCaller ? what + " (by the halting thread)" : what;
}

std::string describe(const LineEvent& e) {
    return describe(e.kind, e.text, e.timeoutMs, e.bySecondCaller);
}

}  // namespace

FocuserModel::FocuserModel() : lastTemperature(TovarinDriver::NoTemperature) {}

void FocuserModel::begin(const char* name, const std::vector<LineEvent>& record, int arrivesAt,
                         bool waiting, bool bySecond) {
    call = name;
    events = &record;
    next = 0;
    haltArrivesAt = arrivesAt;
    haltWaitedAtBegin = waiting;
    secondCaller = bySecond;
}

void FocuserModel::end() {
    if (next < events->size()) departed("the call to have returned");
}

int FocuserModel::openLink(const std::string& portName) {
    const LineEvent& opened = expect(Kind::Open, portName.c_str());
    isLinked = opened.rc == 0;
    if (!isLinked) return DriverError::NotLinked;
    std::string reply;
    if (int rc = handshake()) return rc;
    // A fresh link has no move under way, whatever the last one left.
    isMoving = false;
    silentWindows = 0;
    if (int rc = refreshPosition()) return rc;
    if (int rc = query('V', reply)) return rc;
    maximumPosition = numberAfterLetter(reply);
    return 0;
}

// A report or "DONE" in the answer's place (a focuser still moving on its
// own) is tried again, within the three tries; anything else but "OK" fails.
int FocuserModel::handshake() {
    const char command[] = {'?', '?', Controller::Terminator, '\0'};
    std::string reply;
    int rc = 0;
    for (int attempt = 0; attempt < TovarinDriver::Tries; ++attempt) {
        if (givingWay()) return GaveWay;
        rc = tryCommand(command, true, reply);
        if (rc != 0) continue;
        if (startsWith(reply, "OK")) return 0;
        int reported = 0;
        if (!positionIn(reply, reported) && !isDone(reply)) return DriverError::BadHandshake;
        rc = DriverError::BadHandshake;
    }
    return rc;
}

int FocuserModel::closeLink() {
    if (isLinked) expect(Kind::Close);
    isLinked = false;
    return 0;
}

int FocuserModel::position() {
    // A halt waiting for the lock goes first: the last known position, at once.
    if (isLinked && haltWaitedAtBegin) return 0;
    const int rc = refreshPosition();
    return rc == GaveWay ? 0 : rc;
}

int FocuserModel::startMove(int steps) {
    if (isLinked && haltWaitedAtBegin) return GaveWay;
    if (!isLinked) return DriverError::NotLinked;
    if (steps > TovarinDriver::MaxMoveSteps || steps < -TovarinDriver::MaxMoveSteps)
        return DriverError::MoveTooLarge;
    if (int rc = refreshPosition()) return rc;
    char command[Controller::CommandBufferSize];
    std::snprintf(command, sizeof command, "C%c%5d#", steps > 0 ? 'O' : 'I',
                  steps < 0 ? -steps : steps);
    std::string none;
    if (int rc = sendWithTries(command, false, true, none)) return rc;
    isMoving = true;
    silentWindows = 0;
    return 0;
}

int FocuserModel::abortMove() {
    if (!isLinked) return DriverError::NotLinked;
    std::string none;
    // The halt never gives way, not even to another halt.
    if (int rc = sendWithTries(HaltCommand, false, false, none)) return rc;
    isMoving = false;
    return 0;
}

int FocuserModel::temperature() {
    // During a move a query would throw away the queued reports, "DONE" among them.
    if (isLinked && isMoving) return 0;
    std::string reply;
    const int rc = query('T', reply);
    if (rc == GaveWay) return 0;
    if (rc != 0) return rc;
    long raw = numberAfterLetter(reply);
    int reported = 0;
    const bool report = positionIn(reply, reported) || isDone(reply);
    const bool reading = !report && !startsWith(afterLetter(reply), "N/A") &&
                         raw >= Controller::RawTemperatureMin &&
                         raw <= Controller::RawTemperatureMax;
    if (!reading) return 0;
    if (raw > 32767) raw -= 65536;  // 16-bit two's complement
    if (raw != 170) lastTemperature = raw * 0.5;
    return 0;
}

const LineEvent& FocuserModel::expect(Kind kind, const char* text, int timeoutMs) {
    const bool ended = next >= events->size();
    if (ended || (*events)[next].kind != kind || (*events)[next].bySecondCaller != secondCaller ||
        ((kind == Kind::Write || kind == Kind::Open) && (*events)[next].text != text) ||
        (kind == Kind::Read && (*events)[next].timeoutMs != timeoutMs)) {
        departed(describe(kind, text == nullptr ? "" : text, timeoutMs, secondCaller));
    }
    const LineEvent& e = (*events)[next];
    ++next;
    return e;
}

bool FocuserModel::givingWay() const {
    if (secondCaller) return false;
    return haltWaitedAtBegin ||
           (haltArrivesAt >= 0 && next > static_cast<std::size_t>(haltArrivesAt));
}

// Every command is tried three times, one try straight after the other; a
// halt waiting for the lock stops the tries of anything but a halt.
int FocuserModel::sendWithTries(const char* command, bool expectReply, bool mayGiveWay,
                                std::string& reply) {
    int rc = 0;
    for (int attempt = 0; attempt < TovarinDriver::Tries; ++attempt) {
        if (mayGiveWay && givingWay()) return GaveWay;
        rc = tryCommand(command, expectReply, reply);
        if (rc == 0) return 0;
    }
    return rc;
}

// Whatever waits on the line is cleared away, the command written and
// drained, and its reply read; the first step that fails ends the try.
int FocuserModel::tryCommand(const char* command, bool expectReply, std::string& reply) {
    reply.clear();
    if (int rc = expect(Kind::Clear).rc) return rc;
    if (int rc = expect(Kind::Write, command).rc) return rc;
    if (int rc = expect(Kind::Drain).rc) return rc;
    if (!expectReply) return 0;
    return readText(TovarinDriver::ReplyByteTimeoutMs, reply);
}

int FocuserModel::query(char letter, std::string& reply) {
    const char command[] = {'?', letter, Controller::Terminator, '\0'};
    return sendWithTries(command, true, true, reply);
}

// Up to the '#', or the tenth byte, which ends a text too long and is lost.
// A halt waiting for the lock is let through before each byte.
int FocuserModel::readText(int byteTimeoutMs, std::string& text, bool* waited, int firstByte) {
    text.clear();
    for (int i = 0;; ++i) {
        int byte = firstByte;
        if (i > 0 || firstByte < 0) {
            if (givingWay()) return GaveWay;
            if (int rc = readByte(byteTimeoutMs, waited, byte)) return rc;
        }
        if (byte == Controller::Terminator || i == Controller::MaxTextLength) return 0;
        text += static_cast<char>(byte);
    }
}

// With `waited`, a byte is first looked for without waiting, and once one was
// not there every later byte is waited for.
int FocuserModel::readByte(int byteTimeoutMs, bool* waited, int& byte) {
    if (waited != nullptr && !*waited) {
        const LineEvent& look = expect(Kind::Read, nullptr, Controller::WaitingByteTimeoutMs);
        if (look.rc != 0) return look.rc;
        if (look.byte >= 0) {
            byte = look.byte;
            return 0;
        }
        *waited = true;
    }
    const LineEvent& e = expect(Kind::Read, nullptr, byteTimeoutMs);
    if (e.rc != 0) return e.rc;
    if (e.byte < 0) return DriverError::ReplyTimeout;
    byte = e.byte;
    return 0;
}

// While moving: one report, then those already queued behind it; "DONE" ends
// the move and the position is asked. No report at all in a report's
// time-out has the position asked too, and the move goes on.
int FocuserModel::refreshPosition() {
    if (!isLinked) return DriverError::NotLinked;
    bool silent = false;
    if (isMoving) {
        std::string report;
        const int rc = readText(TovarinDriver::ReportByteTimeoutMs, report);
        if (rc == 0) {
            silentWindows = 0;
            const int caughtUp = catchUp(report);
            int reported = 0;
            if (!isDone(report)) {
                // A text neither "DONE" nor a position moves nothing.
                if (positionIn(report, reported)) currentPosition = reported;
                return caughtUp;
            }
            isMoving = false;
        } else if (rc == DriverError::ReplyTimeout) {
            silent = report.empty() || report[0] == '\0';
        } else {
            return rc;
        }
    }
    const bool fallback = isMoving;
    const int rc = queryPosition();
    if (fallback && isMoving) noteSilentWindow(rc == 0 && silent);
    return rc;
}

// Only reports whose first byte already waits; one still arriving is waited
// for and is the last taken; never beyond "DONE" or what an input buffer
// holds. Noise among them replaces no report.
int FocuserModel::catchUp(std::string& newest) {
    bool waited = false;
    for (int taken = 0; taken < Controller::CatchUpBytes && !waited && !isDone(newest);) {
        if (givingWay()) return 0;
        const LineEvent& look = expect(Kind::Read, nullptr, Controller::WaitingByteTimeoutMs);
        if (look.rc != 0) return look.rc;
        if (look.byte < 0) return 0;
        std::string report;
        if (int rc = readText(TovarinDriver::ReportByteTimeoutMs, report, &waited, look.byte))
            return rc;
        int ignored = 0;
        if (isDone(report) || positionIn(report, ignored)) newest = report;
        taken += static_cast<int>(std::strlen(report.c_str())) + 1;
    }
    return 0;
}

// The query, asked at most three times: once more after the first reply that
// is not a position, and once more after a "DONE" given in its place (which
// ends the move); before each re-ask, the answer may follow the stray reply.
// A reply that starts with "P" is the answer, a position or a failure.
int FocuserModel::queryPosition() {
    std::string reply;
    if (int rc = query('P', reply)) return rc;
    for (int strays = 0; reply.empty() || reply[0] != 'P'; ++strays) {
        if (isDone(reply)) isMoving = false;
        const bool reask = strays == 0 || (strays == 1 && isDone(reply));
        if (!reask) break;
        if (int rc = answerAfterStray(reply)) return rc;
    }
    int value = 0;
    if (!positionIn(reply, value)) return DriverError::UnexpectedReply;
    currentPosition = value;
    return 0;
}

int FocuserModel::answerAfterStray(std::string& reply) {
    const int rc = readText(Controller::FollowingByteTimeoutMs, reply);
    if (rc == 0 && ((!reply.empty() && reply[0] == 'P') || isDone(reply))) return 0;
    if (rc != 0 && rc != DriverError::ReplyTimeout) return rc;
    return query('P', reply);
}

// Two report windows in a row without a byte, the focuser at one place: it
// has stopped and its "DONE" was lost.
void FocuserModel::noteSilentWindow(bool silent) {
    if (!silent) {
        silentWindows = 0;
    } else if (silentWindows > 0 && currentPosition == silentAt) {
        isMoving = false;
        silentWindows = 0;
    } else {
        silentWindows = 1;
        silentAt = currentPosition;
    }
}

// Where the driver's conversation left the model's, with the call's record
// and the point of departure marked.
void FocuserModel::departed(const std::string& expected) const {
    std::string context;
    for (std::size_t i = 0; i < events->size(); ++i) {
        const LineEvent& e = (*events)[i];
        context += (i == next ? "\n  > " : "\n    ") + describe(e);
        if (e.rc != 0) {
            context += " -> error " + std::to_string(e.rc);
        } else if (e.kind == Kind::Read) {
            context += e.byte < 0 ? " -> nothing" : " -> " + std::to_string(e.byte);
        }
    }
    std::fprintf(stderr,
                 "driver departed from the focuser's model in %s at event %zu: expected %s%s\n",
                 call, next, expected.c_str(), context.c_str());
    std::abort();
}
