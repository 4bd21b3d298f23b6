#pragma once

#include <string>

// What a request hands to the owner of the driver. Halt goes to the owner's
// halt thread, which sends it at once; the rest waits for the owner's thread,
// and of connects and disconnects only the last one handed over counts.
struct FocuserWork {
    enum class Kind { None, Connect, Disconnect, Move, Halt, StorePort };
    Kind kind = Kind::None;
    // Move: the absolute position to reach.
    int target = 0;
    // StorePort: the serial port to open from the next connect on.
    std::string port;
    // Who asked ("127.0.0.1 (ClientID 3)"), for the server's account of events.
    std::string client;
};
