#pragma once

#include <string>
#include <vector>

#include "LineEvent.h"

// The fuzzer's oracle: from what the serial line did during one host call
// (every byte, error and time-out, in order), what the driver had to do and
// what it must answer. It reads the record as the driver's rules say the
// conversation goes: three tries of a command, each byte within its
// time-out, the re-asks of the position query and the answer that may
// follow a stray reply, the catch-up on queued reports, giving way to a halt
// that waits. A conversation that departs from them is caught where it
// departs, and what the focuser said decides the answer: a call that had to
// succeed must, with the value the line gave; a failure must have its reason
// on the line. It keeps what the driver must know afterwards: the link, the
// move, the position, the maximum and the last good temperature.
class FocuserModel {
public:
    FocuserModel();

    // A call's share of the line begins. `haltArrivesAt` is the index of the
    // read during which another thread's halt began to wait for the lock (-1
    // for none); `haltWaiting`, that one waited already when the call began;
    // `secondCaller`, that the call is that thread's own.
    void begin(const char* call, const std::vector<LineEvent>& events, int haltArrivesAt,
               bool haltWaiting, bool secondCaller = false);
    // The call has returned: nothing may be left of its record.
    void end();

    // The code each call must return.
    int openLink(const std::string& portName);
    int closeLink();
    int position();
    int startMove(int steps);
    int abortMove();
    int temperature();

    bool linked() const { return isLinked; }
    bool moving() const { return isMoving; }
    int knownPosition() const { return currentPosition; }
    int maximum() const { return maximumPosition; }
    double knownTemperature() const { return lastTemperature; }

private:
    const LineEvent& expect(LineEvent::Kind kind, const char* text = "", int timeoutMs = 0);
    bool givingWay() const;
    int handshake();
    int sendWithTries(const char* command, bool expectReply, bool mayGiveWay, std::string& reply);
    int tryCommand(const char* command, bool expectReply, std::string& reply);
    int query(char letter, std::string& reply);
    int readText(int byteTimeoutMs, std::string& text, bool* waited = nullptr, int firstByte = -1);
    int readByte(int byteTimeoutMs, bool* waited, int& byte);
    int refreshPosition();
    int catchUp(std::string& newest);
    int queryPosition();
    int answerAfterStray(std::string& reply);
    void noteSilentWindow(bool silent);
    [[noreturn]] void departed(const std::string& expected) const;

    // The call under way and its record.
    const char* call = "";
    const std::vector<LineEvent>* events = nullptr;
    std::size_t next = 0;
    int haltArrivesAt = -1;
    bool haltWaitedAtBegin = false;
    bool secondCaller = false;

    bool isLinked = false;
    bool isMoving = false;
    int currentPosition = 0;
    int maximumPosition = 0;
    double lastTemperature;
    // Report windows in a row without a byte during this move, and where the
    // focuser was at the last of them.
    int silentWindows = 0;
    int silentAt = 0;
};
