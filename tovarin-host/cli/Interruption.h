#pragma once

class WaitSignal;

// Requests to stop: Ctrl-C (SIGINT), the terminal or SSH session hanging up
// (SIGHUP), SIGQUIT and SIGTERM; on Windows Ctrl-C, Ctrl-Break, the console
// window closed, and the user logging off or the system shutting down. The
// first one is noted, so that a running command can halt the focuser and
// close the link before the program exits with exitStatus(). While one is
// noted, the serial port's waits give up at once, until the command starts
// its shutdown: the halt must still go out. Each request rings waitSignal(), so
// that a wait on the serial line sees it at once rather than at its next slice.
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
    // The program's one WaitSignal, for the session of the command that runs
    // (one at a time): rung by every request, and never destroyed, since a
    // request may come at any moment until the program ends. Made by install().
    static WaitSignal* waitSignal();

    // For the system's part (InterruptionPosix.cpp, InterruptionWin32.cpp), from
    // its handler: the first request is kept, by its own nonzero number, and
    // every request rings waitSignal(). Async-signal-safe.
    static void note(int request);
    static int noted();
};
