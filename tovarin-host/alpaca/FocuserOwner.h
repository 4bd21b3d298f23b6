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

class FocuserGotoInterface2;
class FocuserTemperatureInterface;
class LinkInterface;
class SerialPortParams2Interface;

// The one thread that holds the driver. It makes every driver call but the
// halt, which any request thread may send straight away through halt(): the
// driver lets it through by making the call under way give way. The driver
// takes the host's I/O lock inside each of those calls.
//
// Requests read the state it publishes (a snapshot under a small lock) and
// hand it work through exchange(), so none of them waits for the wire. While
// a move is under way it polls the position at a host's pace; while idle and
// connected it reads the position and the temperature now and then, which
// also notices a focuser that has gone away.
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
        // A GUI host polls every few hundred ms; 150 ms keeps IsMoving within
        // a client's own poll of the focuser's "DONE".
        int followPollMs = 150;
        int idleReadMs = 2000;
        // The largest relative move the driver takes; longer moves go in legs.
        int largestMove = TovarinDriver::MaxMoveSteps;
    };

    FocuserOwner(Driver driver, Timing timing);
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
    // is returned for the caller to send with halt().
    FocuserWork exchange(const std::function<FocuserWork(const FocuserSnapshot&)>& decide);
    // abortMove from the calling thread, now; a queued move is dropped. The
    // driver's code.
    int halt();
    FocuserSnapshot snapshot() const;
    // Calls `settled` with the state once no connect or disconnect is
    // waiting or under way: at once when none is, otherwise from the thread
    // that ends the last of them. Setting Connected answers only then.
    void whenLinkSettled(std::function<void(const FocuserSnapshot&)> settled);
    // Ends the thread, halting a move under way, and closes the link.
    void shutdown();

private:
    struct Queued {
        FocuserWork work;
        std::uint64_t ticket = 0;
    };

    void run();
    void perform(const Queued& q);
    void connect();
    void disconnect();
    void storePort(const std::string& name);
    void move(int target, std::uint64_t ticket);
    // One poll of the position (and the end of the move); false when the
    // read failed.
    bool readPosition(bool& complete);
    void readIdle();
    void readTemperature();
    // True, after closing the link and saying why, when `rc` says the focuser went away.
    bool wentAway(int rc);
    // Called as a connect or disconnect ends: once none is left, Connecting
    // is over and whoever waits for it is told.
    void linkWorkDone(std::unique_lock<std::mutex>& guard);
    std::string storedPort() const;

    Driver driver;
    const Timing timing;
    mutable std::mutex lock;
    std::condition_variable wake;
    FocuserSnapshot state;
    std::deque<Queued> queue;
    // Counts accepted moves, so that a move that ended does not clear the
    // IsMoving of the one accepted after it.
    std::uint64_t moveTickets = 0;
    // Counts halts, so that a move told to stop starts no further leg.
    std::uint64_t halts = 0;
    // Connects and disconnects taken and not yet done, and the last of them.
    int linkWorkLeft = 0;
    FocuserWork::Kind linkWanted = FocuserWork::Kind::None;
    std::vector<std::function<void(const FocuserSnapshot&)>> linkWaiters;
    bool stopping = false;
    Observer observer;
    std::thread thread;
};
