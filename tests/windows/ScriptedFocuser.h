#pragma once

#include "FixedText.h"

// A focuser at 1000 of 60000 that answers every command at once and reports
// a move as two positions and "DONE", all waiting on the line at once. It
// needs no runtime, for the Windows test host; the focuser models' contract
// test builds it too.
class ScriptedFocuser {
public:
    // One whole command from the driver; its answer joins what waits.
    void hear(const char* command) {
        if (std::strcmp(command, "??#") == 0) {
            waiting.append("OK#");
        } else if (std::strcmp(command, "?P#") == 0) {
            reply("P", position);
        } else if (std::strcmp(command, "?V#") == 0) {
            reply("V", 60000);
        } else if (std::strcmp(command, "?T#") == 0) {
            reply("T", 50);
        } else if (command[0] == 'C' && (command[1] == 'O' || command[1] == 'I')) {
            long steps = 0;
            for (const char* c = command + 2; *c != '#' && *c != '\0'; ++c) {
                if (*c >= '0' && *c <= '9') steps = steps * 10 + (*c - '0');
            }
            const long target = position + (command[1] == 'O' ? steps : -steps);
            reply("P", (position + target) / 2);
            reply("P", target);
            waiting.append("DONE#");
            position = target;
        }
    }
    // Up to `count` of the bytes waiting on the line; how many.
    int say(char* buffer, int count) {
        int n = 0;
        while (n < count && taken < waiting.length) buffer[n++] = waiting.bytes[taken++];
        return n;
    }
    void clearLine() {
        waiting.clear();
        taken = 0;
    }

private:
    void reply(const char* letter, long value) {
        waiting.append(letter);
        waiting.appendNumber(value);
        waiting.append("#");
    }

    FixedText<128> waiting;
    int taken = 0;
    long position = 1000;
};
