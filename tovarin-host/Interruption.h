#pragma once

// Ctrl-C and termination requests, noted so that a running command can halt
// the focuser and close the link before the program exits.
class Interruption {
public:
    static void install();
    static bool requested();
};
