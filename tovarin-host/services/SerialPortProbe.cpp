/*
 * Asks whether a focuser is on a port: opens it with the driver's line settings, sends the
 * handshake, gathers the reply a byte at a time and sorts the outcome into an Answer. A second
 * function puts that result into words for a person.
 */
#include "services/SerialPortProbe.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "TovarinDriver.h"
#include "services/SerialPortError.h"
#include "services/SystemSerialPort.h"

namespace {

// A reply from something that is not a focuser may hold any byte.
std::string printable(const std::string& reply) {
    std::string text;
    // Taking bytes as unsigned makes 0xff print as \xff and not as a sign-extended number.
    for (unsigned char c : reply) {
        if (c >= 0x20 && c < 0x7f) {
            text += static_cast<char>(c);
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02x", c);
            text += hex;
        }
    }
    return text;
}

}  // namespace

SerialPortProbe::Result SerialPortProbe::probe(const std::string& device, bool (*giveUp)()) {
    const std::unique_ptr<SystemSerialPort> system = SystemSerialPort::create(giveUp);
    SystemSerialPort& port = *system;
    // Local copies, because open takes both by non-const reference.
    std::uint32_t baud = TovarinDriver::BaudRate;
    int parity = TovarinDriver::Parity;
    Result result;
    const int opened = port.open(device.c_str(), baud, parity, TovarinDriver::LineOptions);
    if (opened != 0) {
        result.answer =
            opened == SerialPortError::Interrupted ? Answer::Interrupted : Answer::CannotOpen;
        result.detail = port.lastError();
        result.cause = port.lastCause();
        return result;
    }
    port.clearBuffers();
    int length = static_cast<int>(std::strlen(Handshake));
    int written = 0;
    int rc = port.write(Handshake, length, written);
    std::string reply;
    while (rc == 0 && reply.size() < LongestReply) {
        char c = 0;
        int got = 0;
        // Set afresh for every byte, since read takes it by reference. The wait is thus per byte,
        // not for the whole reply.
        int timeout = ReplyByteWaitMs;
        rc = port.read(&c, 1, got, timeout);
        // Ends on a failure, on a time-out (no byte) or at the terminator, which is not stored.
        if (rc != 0 || got == 0 || c == Terminator) break;
        reply += c;
    }
    port.close();
    // Tested first, so a reply cut off by a stop is never judged.
    if (rc == SerialPortError::Interrupted) {
        result.answer = Answer::Interrupted;
    } else if (reply.empty()) {
        // With rc 0 this is a time-out or a lone terminator, and there is no error to report.
        result.answer = Answer::Silent;
        result.detail = rc != 0 ? port.lastError() : "";
        result.cause = rc != 0 ? port.lastCause() : SystemSerialPort::Cause::None;
    } else {
        // Only the start has to match, so text after the accepted word does no harm. Bytes
        // received before a read failure are judged here too.
        result.answer = reply.compare(0, std::strlen(Accepted), Accepted) == 0 ? Answer::Focuser
                                                                               : Answer::OtherReply;
        result.detail = printable(reply);
    }
    return result;
}

std::string SerialPortProbe::describe(const Result& r) {
    switch (r.answer) {
        case Answer::Focuser:
            return "answered OK: a Tovarin focuser";
        case Answer::OtherReply:
            return "answered '" + r.detail + "': not a Tovarin focuser";
        case Answer::Silent:
            return "no answer" + (r.detail.empty() ? "" : " (" + r.detail + ")");
        case Answer::CannotOpen:
            return "cannot open" + (r.detail.empty() ? "" : " (" + r.detail + ")");
        case Answer::Interrupted:
            return "not probed: stopped";
    }
    // Reached only by a value outside the enumeration.
    return "";
}
