#pragma once

#include <string>

// One call the driver made on the fuzzed serial line, and what the line did:
// the record the focuser's model reads every answer from.
struct LineEvent {
    enum class Kind { Open, Close, Clear, Write, Drain, Read };

    Kind kind;
    // Made by the second caller, whose halt waited for the host's lock.
    bool bySecondCaller = false;
    // The command written, or the port opened.
    std::string text;
    // The time-out a read chose.
    int timeoutMs = 0;
    // What the call returned: 0, or the line's error.
    int rc = 0;
    // The byte a read delivered; -1 when it timed out or failed.
    int byte = -1;
};
