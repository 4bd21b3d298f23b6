#pragma once

#include <memory>

class WaitSignal;

// Requests to stop: Ctrl-C (SIGINT), the terminal or SSH session hanging up
// (SIGHUP), SIGQUIT and SIGTERM; on Windows Ctrl-C, Ctrl-Break, the console
// window closed, and the user logging off or the system shutting down. The
// first one is noted, so that a running command can halt the focuser and
// close the link before the program exits with exitStatus(). While one is
// noted, the serial port's waits give up at once, until the command starts
// its shutdown: the halt must still go out. Each request rings every session's
// WaitSignal (waitSignal()), so that a wait on a serial line sees it at once
// rather than at its next slice.
class Interruption {
public:
    static void install();
    static bool requested();
    // 128 + the signal, as the shell has it: 130 for Ctrl-C, 129 for a
    // hang-up. On Windows, STATUS_CONTROL_C_EXIT (0xC000013A), what a
    // console program stopped by any of them ends with.
    static int exitStatus();
    // The halt and the closing of the link are under way: waits are waits again.
    static void beginShutdown();
    // What the serial port asks during a wait.
    static bool giveUp();
    // A WaitSignal for one session (FocuserSession::Setup::signal), rung by
    // every request; each serves one session at a time, as a halt rung for
    // one focuser must end no other's wait. The program keeps one for each
    // focuser it can serve at once, and never destroys them, since a request
    // may come at any moment until it ends. Null when all are in use.
    static std::shared_ptr<WaitSignal> waitSignal();

    // For the system's part (InterruptionPosix.cpp, InterruptionWin32.cpp), from
    // its handler: the first request is kept, by its own nonzero number, and
    // every request rings every WaitSignal made. Async-signal-safe.
    static void note(int request);
    static int noted();
};
