#pragma once

#include <atomic>

#include "TovarinDriver.h"

class SerialPortService;

// The conversation with one focuser on one serial line: framing, retries and
// the focuser's state as last reported. It uses the serial service it is given
// but does not own it.
//
// It has no lock of its own and must not run two conversations at once on one
// port; the driver calls it under the host's I/O lock. `linked`, `moving`,
// `maxPosition` and the position may still be read from any thread at any time.
class FocuserController {
public:
    // Wire framing. A command or a reply is at most 9 characters and ends in '#'.
    static constexpr char Terminator = '#';
    static constexpr int MaxTextLength = 9;
    static constexpr int CommandBufferSize = 10;
    static constexpr int ReplyBufferSize = 12;
    // The position query is asked at most this many times in one call: once,
    // again after a reply that is not a position, and again after a "DONE"
    // given in its place.
    static constexpr int PositionQueries = 3;
    // Before each re-ask, the answer may already be on its way right behind
    // the text that was not one: a re-ask would clear it away half-read. Each
    // of its bytes is waited for this long; a focuser sends them back to back.
    static constexpr int FollowingByteTimeoutMs = 100;
    // A report already waiting is taken with a read that does not wait.
    static constexpr int WaitingByteTimeoutMs = 0;
    // Reports queued behind the one read are caught up on, but only what is
    // already waiting and no more than a 4 KiB input buffer holds; a queued
    // report still arriving is waited for and is the last one taken.
    static constexpr int CatchUpBytes = 4096;
    // Raw temperature readings outside 16 bits are no reading at all.
    static constexpr long RawTemperatureMin = -32768;
    static constexpr long RawTemperatureMax = 65535;

    explicit FocuserController(SerialPortService* serial) noexcept;

    // Opens the port and checks that a focuser answers: handshake, position,
    // maximum. The link counts as open once the port is, even if a check fails.
    // A fresh link starts with no move under way.
    int connect(const char* portName) noexcept;
    // Closes the port if it is open. A move under way stays marked as such.
    void disconnect() noexcept;
    // Brings currentPosition up to date. While moving it reads one report the
    // focuser sends on its own, then every further report already waiting, and
    // keeps the newest; "DONE" ends the move. No report for two report
    // time-outs in a row at one position also ends it: the "DONE" was lost.
    // An answer that is not "P" and a number fails with UnexpectedReply and
    // changes nothing. Giving way to a halt, it answers the last known
    // position with 0: the halt is about to stop the focuser there.
    int readPosition() noexcept;
    // Starts a relative move, positive outward; sends nothing when the link is
    // closed, the magnitude does not fit in a command or the position read fails.
    int moveBy(int steps) noexcept;
    int halt() noexcept;
    // The temperature in degrees Celsius; the last good one when the sensor
    // has none to give, TovarinDriver::NoTemperature before any. During a move
    // the last good one, with no I/O: a query then would discard the reports,
    // "DONE" among them. Giving way to a halt, the last good one too.
    int readTemperature(double& out) noexcept;

    // A halt is waiting for the I/O lock (any thread, no lock held). Until it
    // is withdrawn, the conversation under way gives up at its next read or
    // try, so the halt waits behind at most one byte's time-out.
    void haltWaiting() noexcept { haltsWaiting.fetch_add(1); }
    void haltNoLongerWaiting() noexcept { haltsWaiting.fetch_sub(1); }
    bool haltIsWaiting() const noexcept { return givingWay(); }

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
    int handshake() noexcept;
    int refreshPosition() noexcept;
    int queryTemperature(double& out) noexcept;
    int sendWithTries(const char* command, char* reply, bool expectReply, bool mayGiveWay) noexcept;
    int readFramed(char* reply, int byteTimeoutMs, int alreadyRead = 0,
                   bool* waited = nullptr) noexcept;
    int readByte(char* into, int byteTimeoutMs, bool* waited) noexcept;
    int catchUpOnReports(char* newest) noexcept;
    int queryPosition() noexcept;
    int positionAfterStray(char* reply) noexcept;
    void noteSilentFallback(bool silent) noexcept;
    int sendMove(char letter, const char* steps) noexcept;
    bool givingWay() const noexcept { return haltsWaiting.load() > 0; }

    SerialPortService* serial;
    std::atomic<bool> linked{false};
    std::atomic<int> maxPosition{0};
    std::atomic<int> currentPosition{0};
    double lastTemperature = TovarinDriver::NoTemperature;
    std::atomic<bool> moving{false};
    // Report time-outs in a row during this move, and where the focuser was
    // at the last of them.
    int silentFallbacks = 0;
    int silentPosition = 0;
    std::atomic<int> haltsWaiting{0};
};
