#pragma once

#include "SerialPortService.h"

// A focuser that answers at once and allocates nothing: replies to every
// command the moment it is written, and while a move is under way a position
// report on every read that waits for one, then "DONE". For timing and counting the driver's own
// work, with no line and no simulator in the way.
class InstantFocuserPort : public SerialPortService {
public:
    explicit InstantFocuserPort(int reportsPerMove = 4) : reportsPerMove(reportsPerMove) {}

    int open(const char* portName, std::uint32_t& baudRate, int& parity,
             const char* options) override;
    int close() override;
    int drainOutput() override;
    int clearBuffers() override;
    int read(char* buffer, int count, int& bytesRead, int& timeoutMs) override;
    int write(const char* data, int& length, int& bytesWritten) override;

private:
    void reply(const char* format, int value);

    int reportsPerMove;
    int position = 30000;
    int target = 30000;
    int reportsLeft = 0;
    bool moving = false;
    char pending[16] = {};
    int pendingLength = 0;
    int pendingAt = 0;
};
