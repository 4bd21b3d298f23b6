#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "TovarinDriver.h"
#include "alpaca/FocuserSnapshot.h"
#include "alpaca/FocuserWork.h"
#include "session/MotionWatch.h"
#include "session/MoveFollower.h"

class FocuserGotoInterface2;
class FocuserTemperatureInterface;
class LinkInterface;
class SerialPortParams2Interface;

// The one thread that holds the driver, and a second that only sends halts.
// The owner's thread makes every driver call but the halt; the halt thread
// sends abortMove as soon as a request asks for it, and the driver lets it
// through by making the call under way give way. No request thread ever
// waits for the wire, a halt's included. The driver takes the host's I/O lock
// inside each of those calls.
//
// Requests read the state it publishes (a snapshot under a small lock) and
// hand it work through exchange(). A move is sent once (in legs only where it
// is longer than the driver takes), followed as the focuser reports it, and
// ended by MoveEnding's rule: a move that did not arrive is never sent again,
// and IsMoving goes false only once the focuser is seen standing (its "DONE",
// or its position unchanged for MotionWatch's window after a halt). While
// idle and connected it reads the position and the temperature now and then,
// which notices a focuser that has gone away, and one that moves on its own
// (a move left running by a program killed mid-move).
class FocuserOwner {
public:
    struct Driver {
        LinkInterface& link;
        FocuserGotoInterface2& motion;
        FocuserTemperatureInterface& temperature;
        SerialPortParams2Interface& port;
        // The serial port's own account of its last failure ("" for none).
        std::function<std::string()> serialFailure;
    };
    struct Timing {
        // Between polls of a move. 0, back to back: each poll waits for the
        // focuser's own next report, so its "DONE" is seen as it arrives and
        // nothing more goes on the wire than the focuser sends unasked.
        int followPollMs = 0;
        // Between reads while a focuser this owner did not see arrive is
        // watched until it stands (after a halt, or moving on its own): each
        // read is a position query on the wire.
        int watchPollMs = MotionWatch::ReadIntervalMs;
        int idleReadMs = 2000;
        // The first idle read after connecting, which tells a focuser that
        // is moving on its own from one standing still.
        int firstIdleReadMs = static_cast<int>(MotionWatch::StandingSeconds * 1000);
        // The largest relative move the driver takes; longer moves go in legs.
        int largestMove = TovarinDriver::MaxMoveSteps;
    };

    // `clock` times every wait of the owner and of the moves it follows.
    FocuserOwner(Driver driver, Timing timing,
                 Clock& clock = Clock::steady());
    ~FocuserOwner();
    FocuserOwner(const FocuserOwner&) = delete;
    FocuserOwner& operator=(const FocuserOwner&) = delete;

    // Called on the owner's thread after each piece of work taken from the
    // queue and each idle read, with the state after it: the server's
    // account of events. Set before start().
    using Observer = std::function<void(const FocuserWork& done, const FocuserSnapshot& after)>;
    void observe(Observer seen) { observer = std::move(seen); }

    void start();
    // Under the state lock, `decide` looks at the state and says what to do;
    // the work is taken at once (and the state shows it: IsMoving true for a
    // move, Connecting for a connect) and done on the owner's thread. Halt
    // is returned for the caller to ask for with halt().
    FocuserWork exchange(const std::function<FocuserWork(const FocuserSnapshot&)>& decide);
    // Asks for a halt and returns at once: the halt thread sends abortMove
    // straight away, and a move not yet started is dropped. IsMoving stays
    // true while a move is under way until the focuser is seen standing; a
    // halt that fails leaves it true and says why in the snapshot's
    // moveNote. 0 (the driver's code arrives later, in the snapshot).
    int halt();
    FocuserSnapshot snapshot() const;
    // Calls `settled` with the state once no connect or disconnect is
    // waiting or under way: at once when none is, otherwise from the thread
    // that ends the last of them. Setting Connected answers only then.
    void whenLinkSettled(std::function<void(const FocuserSnapshot&)> settled);
    // Ends the threads, halting a move under way, and closes the link.
    void shutdown();

private:
    struct Queued {
        FocuserWork work;
        std::uint64_t ticket = 0;
    };
    class WakingClock;

    void run();
    void sendHalts();
    void perform(const Queued& q);
    void connect();
    void disconnect();
    void storePort(const std::string& name);
    void move(int target, std::uint64_t ticket);
    // Reads the position until the focuser stands or is let go of; false
    // when it went away.
    bool watchUntilStanding(Clock& waits, const std::function<bool()>& letGo);
    // One poll of the position; false when the read failed.
    bool readPosition();
    void readIdle();
    void readTemperature();
    // The focuser is moving though no move of this owner's is under way.
    void movingOnItsOwn(int from, int to);
    // True, after closing the link and saying why, when `rc` says the focuser went away.
    bool wentAway(int rc);
    // Called as a connect or disconnect ends: once none is left, Connecting
    // is over and whoever waits for it is told.
    void linkWorkDone(std::unique_lock<std::mutex>& guard);
    void settle(std::uint64_t ticket);
    bool disconnectWaiting() const;
    bool finalLegDone() const;
    std::string storedPort() const;

    Driver driver;
    const Timing timing;
    Clock& clock;
    mutable std::mutex lock;
    std::condition_variable wake;
    FocuserSnapshot state;
    std::deque<Queued> queue;
    // Counts accepted moves, so that a move that ended does not clear the
    // IsMoving of the one accepted after it.
    std::uint64_t moveTickets = 0;
    // Every move accepted up to this ticket was told to halt.
    std::uint64_t haltedUpTo = 0;
    // Halts asked for and halts sent, so that a move told to stop starts no
    // further leg and is watched only once its halt has gone out.
    std::uint64_t haltsAsked = 0;
    std::uint64_t haltsSent = 0;
    // The owner's thread is moving the focuser or watching it come to rest.
    bool busyWithMotion = false;
    // While the last leg of a move is followed and no halt was asked for, the
    // driver's own word (kept without I/O, readable from any thread) says
    // when the focuser's "DONE" has come, before the owner's poll returns.
    bool finalLegUnderWay = false;
    std::uint64_t finalLegTicket = 0;
    int finalLegTarget = 0;
    // The position of the last idle read, to see a focuser moving on its own.
    bool haveIdlePosition = false;
    int idlePosition = 0;
    // Connects and disconnects taken and not yet done, and the last of them.
    int linkWorkLeft = 0;
    FocuserWork::Kind linkWanted = FocuserWork::Kind::None;
    std::vector<std::function<void(const FocuserSnapshot&)>> linkWaiters;
    bool stopping = false;
    Observer observer;
    std::thread thread;
    std::thread halter;
};
