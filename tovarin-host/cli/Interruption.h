#pragma once

// Requests to stop: Ctrl-C (SIGINT), the terminal or SSH session hanging up
// (SIGHUP), SIGQUIT and SIGTERM. The first one is noted, so that a running
// command can halt the focuser and close the link before the program exits
// with 128 + the signal's number. While one is noted, the serial port's waits
// give up at once, until the command starts its shutdown: the halt must
// still go out.
class Interruption {
public:
    static void install();
    static bool requested();
    // 128 + the signal, as the shell has it: 130 for Ctrl-C, 129 for a hang-up.
    static int exitStatus();
    // The halt and the closing of the link are under way: waits are waits again.
    static void beginShutdown();
    // What the serial port asks during a wait.
    static bool giveUp();
};
