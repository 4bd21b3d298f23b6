#pragma once

#include <cstddef>
#include <string>

#include "services/SystemSerialPort.h"

// Asks one device whether a Tovarin focuser is on it: opens it as the driver
// does (exclusively, 9600 8N1), writes the focuser's three-byte handshake,
// waits for one reply as long as the driver would, and closes it. Opening a
// port resets some controllers and writing to a device that is something
// else may disturb it: probe only what the user chose.
class SerialPortProbe {
public:
    // The handshake, as the driver sends it, and the answer it wants; a
    // reply ends in '#', and the driver waits this long for each byte of it.
    static constexpr char Handshake[] = "??#";
    static constexpr char Accepted[] = "OK";
    static constexpr char Terminator = '#';
    static constexpr int ReplyByteWaitMs = 1000;
    // Longer than any reply a focuser gives.
    static constexpr std::size_t LongestReply = 12;

    enum class Answer { Focuser, OtherReply, Silent, CannotOpen, Interrupted };
    struct Result {
        Answer answer = Answer::Silent;
        // What came back, or why the port would not open, in the system's
        // words and as its cause (None when it opened).
        std::string detail;
        SystemSerialPort::Cause cause = SystemSerialPort::Cause::None;
    };

    // `giveUp` (may be null) is asked during the waits whether to stop.
    static Result probe(const std::string& device, bool (*giveUp)() = nullptr);
    // In words, for a person: "answered OK", "no answer", ...
    static std::string describe(const Result& result);
};
