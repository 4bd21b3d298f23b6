/*
 * Answers the driver from one small buffer: write() puts the reply there and read() hands it out a
 * byte at a time. A move has no clock; it advances when a read that may wait finds the buffer
 * empty.
 */
#include "fakes/InstantFocuserPort.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

int InstantFocuserPort::open(const char*, std::uint32_t&, int&, const char*) { return 0; }

int InstantFocuserPort::close() { return 0; }

int InstantFocuserPort::drainOutput() { return 0; }

int InstantFocuserPort::clearBuffers() {
    // Drops an unread reply but leaves a move under way.
    pendingLength = pendingAt = 0;
    return 0;
}

int InstantFocuserPort::read(char* buffer, int, int& bytesRead, int& timeoutMs) {
    bytesRead = 0;
    // One report per poll: the next is not there yet when the driver looks
    // without waiting for one.
    if (pendingAt == pendingLength && moving && timeoutMs > 0) {
        if (reportsLeft > 0) {
            --reportsLeft;
            // Splits the remaining way evenly: 400 steps in four reports go 100 at a time, so the
            // last report is already at the target and DONE follows.
            position += (target - position) / (reportsLeft + 1);
            reply("P%d#", position);
        } else {
            moving = false;
            position = target;
            reply("DONE#", 0);
        }
    }
    if (pendingAt == pendingLength) return 0;  // nothing to say: a time-out
    buffer[0] = pending[pendingAt++];
    bytesRead = 1;
    return 0;
}

int InstantFocuserPort::write(const char* data, int& length, int& bytesWritten) {
    bytesWritten = length;
    if (std::strncmp(data, "??#", 3) == 0) {
        reply("OK#", 0);
    } else if (std::strncmp(data, "?P#", 3) == 0) {
        reply("P%d#", position);
    } else if (std::strncmp(data, "?V#", 3) == 0) {
        reply("V%d#", 60000);
    } else if (std::strncmp(data, "?T#", 3) == 0) {
        reply("T%d#", 25);
    } else if (std::strncmp(data, "CH#", 3) == 0) {
        moving = false;
    } else if (length >= 8 && data[0] == 'C') {
        // atoi() skips the padding spaces and stops at the '#'.
        const int steps = std::atoi(data + 2);
        target = position + (data[1] == 'O' ? steps : -steps);
        reportsLeft = reportsPerMove;
        moving = true;
    }
    return 0;
}

void InstantFocuserPort::reply(const char* format, int value) {
    // Overwrites whatever had not been read yet.
    pendingLength = std::snprintf(pending, sizeof pending, format, value);
    pendingAt = 0;
}
