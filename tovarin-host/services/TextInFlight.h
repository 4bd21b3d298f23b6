#pragma once

// What a serial port knows of the focuser's texts, so that a halt never cuts
// the one read of the driver that cannot give way: the driver takes the rest
// of a report it found waiting by looking for each byte (a read with no
// time-out) and, once one has not come yet, waiting for the rest byte by
// byte; a report cut short there fails its call, while between bytes the
// driver gives way to the halt. So from a look that finds nothing in the
// middle of a text until the text's '#', each wait is let run for GraceMs
// before a halt may end it: the rest comes at line speed.
// One for each port, on the thread that calls the port.
class TextInFlight {
public:
    // Every text of the focuser ends so.
    static constexpr char End = '#';
    // A byte takes about a millisecond at 9600 baud.
    static constexpr int GraceMs = 5;

    // Whether a read that waits (`look` false) gets the grace.
    bool graceFor(bool look) const { return !look && lookedInText; }
    // What a read took; `fellShort` when it was a look that did not find all it asked for.
    void took(const char* bytes, int count, bool lookFellShort);
    // The line's input was cleared, or the port opened: no text is under way.
    void forget() { inText = lookedInText = false; }

private:
    bool inText = false;
    bool lookedInText = false;
};
