#pragma once

#include <atomic>

class SerialPortService;

// The conversation with one focuser on one serial line: framing, retries and
// the focuser's state as last reported. It uses the serial service it is given
// but does not own it.
//
// It has no lock of its own and must not run two conversations at once on one
// port; the driver calls it under the host's I/O lock. `linked`, `moving` and
// `maxPosition` may still be read from any thread at any time.
class FocuserController {
public:
    // Wire framing. A command or a reply is at most 9 characters and ends in '#'.
    static constexpr char Terminator = '#';
    static constexpr int MaxTextLength = 9;
    static constexpr int CommandBufferSize = 10;
    static constexpr int ReplyBufferSize = 12;
    // Per-byte time-outs: a reply to a command, and a report sent while moving.
    static constexpr int ReplyByteTimeoutMs = 1000;
    static constexpr int ReportByteTimeoutMs = 2000;
    static constexpr int Tries = 3;
    static constexpr unsigned BaudRate = 9600;
    static constexpr int Parity = 0;
    static constexpr char LineOptions[] = "-DTR_CONTROL 1";
    // The largest move magnitude whose command still fits in 9 characters.
    static constexpr int MaxMoveSteps = 999999;
    static constexpr double NoTemperature = -100.0;

    explicit FocuserController(SerialPortService* serial) noexcept;

    // Opens the port and checks that a focuser answers: handshake, position,
    // maximum. The link counts as open once the port is, even if a check fails.
    int connect(const char* portName) noexcept;
    // Closes the port if it is open. A move under way stays marked as such.
    void disconnect() noexcept;
    // Brings currentPosition up to date. While moving it reads one report the
    // focuser sends on its own; "DONE" ends the move.
    int readPosition() noexcept;
    // Starts a relative move, positive outward; sends nothing when the link is
    // closed or the magnitude does not fit in a command.
    int moveBy(int steps) noexcept;
    int halt() noexcept;
    // The temperature in degrees Celsius; the last good one when the sensor
    // has none to give, NoTemperature before any.
    int readTemperature(double& out) noexcept;

    // One command, and its reply when `expectReply`: a single try.
    int exchange(const char* command, char* reply, bool expectReply) noexcept;
    // One report sent unasked while moving; never retried.
    int readReport(char* reply) noexcept;
    // "?<letter>#" and its reply, with the tries of every command.
    int query(char letter, char* reply) noexcept;

    bool isLinked() const noexcept { return linked.load(); }
    bool isMoving() const noexcept { return moving.load(); }
    int maximumPosition() const noexcept { return maxPosition.load(); }
    int position() const noexcept { return currentPosition; }
    double lastGoodTemperature() const noexcept { return lastTemperature; }

private:
    int sendWithTries(const char* command, char* reply, bool expectReply) noexcept;
    int readFramed(char* reply, int byteTimeoutMs) noexcept;
    int sendMove(char letter, const char* steps) noexcept;

    SerialPortService* serial;
    std::atomic<bool> linked{false};
    std::atomic<int> maxPosition{0};
    int currentPosition = 0;
    double lastTemperature = NoTemperature;
    std::atomic<bool> moving{false};
};
