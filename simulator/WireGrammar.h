#pragma once

#include <string>

// The commands a Tovarin focuser understands, byte for byte, and nothing
// else: the one recogniser of the wire, for the simulated focuser and for
// every check of what a driver sent.
class WireGrammar {
public:
    enum class Command { Handshake, Position, Maximum, Temperature, Halt, Move, Unknown };

    // A move is "C", "O" (outward) or "I" (inward), the step count
    // right-aligned in five characters (wider when it has six digits, never
    // with a leading zero), and "#". `steps` is signed, positive outward.
    static Command recognise(const std::string& text, int& steps);
    static bool isCommand(const std::string& text);
};
