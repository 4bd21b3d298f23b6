#pragma once

#include <string>

// What a request hands to the owner of the driver. Everything but Halt goes
// through the owner's queue; Halt goes to the owner's halt thread, which
// sends the driver's abortMove at once.
struct FocuserWork {
    enum class Kind { None, Connect, Disconnect, Move, Halt, StorePort };
    Kind kind = Kind::None;
    // Move: the absolute position to reach.
    int target = 0;
    // StorePort: the serial port to open from the next connect on.
    std::string port;
};
