#pragma once

#include <string>

#include "session/FocuserOptions.h"

// What a request hands to the owner of the driver. Halt goes to the owner's
// halt thread, which sends it at once; the rest waits for the owner's thread,
// and of connects and disconnects only the last one handed over counts.
struct FocuserWork {
    enum class Kind {
        None,
        Connect,
        Disconnect,
        Move,
        Halt,
        StorePort,
        StoreOptions,
        TempComp,
        ForgetFocusPoints
    };
    Kind kind = Kind::None;
    // Move: the absolute position to reach.
    int target = 0;
    // Move: sent by the server's temperature compensation, not by a client.
    bool compensating = false;
    // TempComp: compensation on or off.
    bool on = false;
    // StorePort: the serial port to open from the next connect on.
    std::string port;
    // StoreOptions: the focuser's options from now on, kept in the settings.
    FocuserOptions options;
    // Who asked ("127.0.0.1 (ClientID 3)"), for the server's account of events.
    std::string client;
};
