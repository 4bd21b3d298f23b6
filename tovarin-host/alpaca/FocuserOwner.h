#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "TovarinDriver.h"
#include "alpaca/FocusRecorder.h"
#include "alpaca/FocuserSnapshot.h"
#include "alpaca/FocuserWork.h"
#include "alpaca/TemperatureAverage.h"
#include "services/Clock.h"
#include "session/MotionWatch.h"
#include "session/MoveRun.h"

class FocuserGotoInterface2;
class FocuserTemperatureInterface;
class LinkInterface;
class SerialPortParams2Interface;

// The owner of one focuser: one thread that holds the driver and makes every
// call on it but the halt, and a second that only sends halts, as soon as
// one is asked for (the driver lets a halt through by making the call under
// way give way). A server makes one owner for each focuser it serves.
//
// Its state is one value (FocuserSnapshot's Activity with its figures),
// changed only by the owner's thread; every change, and every piece of work
// handed over, publishes a new immutable snapshot. Requests read the
// snapshot, decide on it, and hand over their work; they never wait for the
// wire, and the owner never calls them back but to answer a request that
// waits for the link (setting Connected).
//
// A move is one MoveRun: sent once (in legs only beyond the driver's
// largest move, and past its target and back when the focuser's backlash
// calls for it), followed, halted when a halt is asked for or its ending
// calls for one, and watched until the focuser stands; IsMoving goes false
// only then, with the position the focuser gave. Connect and disconnect are
// wishes of which only the last counts. While idle and connected the owner
// reads the position and the temperature now and then, which notices a
// focuser that has gone away, and one that moves on its own (a move left
// running by a program stopped mid-move); one moving at the connect is found
// before the connect ends.
//
// With TempComp on, the owner's thread also decides, after each reading,
// whether the averaged temperature calls for a compensating move (see
// TemperatureCompensation), and sends it as a move like any other: once,
// under the same rules, halted by a halt. It never starts one while a
// client's move is under way or waiting, nor while the focuser does not
// stand; a client's move asked during one is taken as soon as it ends, and
// compensation counts afresh from where that move left the focuser.
class FocuserOwner {
public:
    struct Driver {
        LinkInterface& link;
        FocuserGotoInterface2& motion;
        FocuserTemperatureInterface& temperature;
        SerialPortParams2Interface& port;
        // The serial port's own account of its last failure ("" for none).
        std::function<std::string()> serialFailure;
        // Sends a halt and returns the driver's code: every halt the owner
        // sends goes through it (empty: the driver's abortMove).
        std::function<int()> halt;
        // Keeps the options `now` that differ from `before`: "", or why they
        // could not be kept (empty: kept nowhere). On the owner's thread.
        std::function<std::string(const FocuserOptions& now, const FocuserOptions& before)>
            storeOptions;
        // Keeps the focus points, all of them, oldest first: "", or why they
        // could not be kept (empty: kept nowhere). On the owner's thread.
        std::function<std::string(const std::vector<FocusPoint>&)> storeFocusPoints;
        // Now, in seconds since 1970 UTC, which dates each focus point
        // (empty: the system's clock).
        std::function<std::int64_t()> wallClock;
        // Why the settings file did not keep what was last stored in it ("",
        // or empty, when it did): the port goes through the driver, which
        // cannot say.
        std::function<std::string()> settingsFailure;
    };
    struct Timing {
        // Between polls of a move. 0, back to back: each poll waits for the
        // focuser's own next report, so its "DONE" is seen as it arrives and
        // nothing more goes on the wire than the focuser sends unasked.
        int followPollMs = 0;
        // Between reads while the focuser is watched until it stands (after
        // a halt, at the connect, moving on its own): each read is a
        // position query on the wire.
        int watchPollMs = MotionWatch::ReadIntervalMs;
        int idleReadMs = 2000;
        // Unchanged for this long, the focuser stands.
        int standingMs = static_cast<int>(MotionWatch::StandingSeconds * 1000);
        // A halted focuser still moving after this long ignored its halt.
        int haltGraceMs = 1000;
        // The largest relative move the driver takes; longer moves go in legs.
        int largestMove = TovarinDriver::MaxMoveSteps;
        // Left standing this long after a client's move (nothing but
        // compensation moving it), the focuser is at a focus point: the end
        // of an autofocus run, with imaging begun.
        int focusPointMs = 3 * 60 * 1000;
    };
    using Snapshot = std::shared_ptr<const FocuserSnapshot>;

    // `clock` times every wait of the owner and of the moves it runs.
    FocuserOwner(Driver driver, Timing timing, Clock& clock = Clock::steady());
    // With the focuser's options as stored: every move takes up its backlash.
    FocuserOwner(Driver driver, Timing timing, const FocuserOptions& options,
                 Clock& clock = Clock::steady());
    ~FocuserOwner();
    FocuserOwner(const FocuserOwner&) = delete;
    FocuserOwner& operator=(const FocuserOwner&) = delete;

    // Called on the owner's thread after each piece of work it took and each
    // idle read, with the state after it: the server's account of events.
    // Set before start().
    using Observer = std::function<void(const FocuserWork& done, const FocuserSnapshot& after)>;
    void observe(Observer seen) { observer = std::move(seen); }

    // The focus points kept from before, oldest first. Before start().
    void keep(std::vector<FocusPoint> points);
    void start();
    // The state as last published. Any thread.
    Snapshot snapshot() const;
    // Takes `work`, decided on `seen`, and publishes the state with it (a
    // move is IsMoving, a connect Connecting, from this moment): true. False,
    // with nothing taken, when a newer state has been published since `seen`:
    // decide again on that one. A halt is asked for at once; None is nothing.
    // Of connects and disconnects only the last counts; a disconnect during a
    // motion asks for a halt too. Any thread; never waits for the wire.
    bool hand(const FocuserWork& work, const Snapshot& seen);
    // Asks for a halt and returns at once: the halt thread sends it straight
    // away, and a move not yet begun is dropped. The focuser is called
    // standing only once it is seen to stand; a halt that does not go out or
    // that the focuser ignores shows in the snapshot's lastMove.
    void halt();
    // Calls `settled` with the state once no connect or disconnect is
    // waiting or under way: at once when none is, otherwise from the owner's
    // thread as the last of them ends. Setting Connected answers only then.
    void whenLinkSettled(std::function<void(const FocuserSnapshot&)> settled);
    // Ends the threads, halting whatever moves, and closes the link.
    void shutdown();

private:
    enum class Job {
        None,
        StorePort,
        StoreOptions,
        TempComp,
        ForgetFocusPoints,
        Connect,
        Disconnect,
        Move,
        IdleRead,
        HaltDone
    };
    class WakingClock;

    void run();
    void sendHalts();
    void perform(Job job, const FocuserWork& work);
    void connect();
    // Reads until the focuser is seen standing or moving (or is let go
    // of): 0, or the code of the read that failed.
    int lookWhetherItMoves(int& from, int& at, bool& moving);
    void disconnect();
    void storePort(const std::string& name);
    void storeOptions(const FocuserOptions& options);
    void setTempComp(bool on);
    void forgetFocusPoints();
    // A client's move or a compensating one has ended: recorded, and after
    // a client's, the temperature read as it stands.
    void moveDone(const FocuserWork& work);
    // The readings and focus points recorded so far, into the state.
    void recorded();
    std::int64_t wallNow() const;
    // The target of a compensating move due now, with the reference moved
    // on as sent; taken under the lock on the owner's thread. A reference
    // not yet taken is taken here.
    std::optional<int> compensationDueLocked();
    // Moves to `target`, taking up the backlash on the way.
    void move(int target);
    // Watches a focuser moving though nothing here moved it until it stands.
    void watchOnItsOwn(int from, int at);
    // The run's settings and hooks, over the owner's state and its halts.
    MoveRun makeRun();
    void runEnded(const MoveEnding& ending);
    void readIdle();
    // 0, or the code of the read that failed (a hang-up closes the link).
    int readTemperature();
    void haltDone();
    // True, after closing the link and saying why, when `rc` says the focuser went away.
    bool wentAway(int rc);
    // A halt for the run under way: the halt thread's, when one was asked
    // for after the move went out; otherwise one sent now.
    int haltForRun();
    int sendHaltNow();

    // Publishes `state` with the work handed over: publishLocked() under the
    // lock, on the owner's thread; rebuildLocked() from what it last published.
    void publish();
    void publishLocked();
    void rebuildLocked();
    // Answers those waiting for the link once no connect or disconnect is left.
    void settleLinkLocked(std::unique_lock<std::mutex>& guard);
    bool linkBusyLocked() const;
    // The run or look under way is to end at once: a disconnect or a stop.
    bool letGoLocked() const;
    std::string storedPort() const;

    Driver driver;
    const Timing timing;
    Clock& clock;
    std::unique_ptr<WakingClock> waits;

    // The owner's own account: written by its thread only.
    FocuserSnapshot state;
    // The temperature readings, averaged over the options' window.
    TemperatureAverage average;
    // The plot's records and the focus points.
    FocusRecorder recorder;
    // The last move ended without the focuser seen standing, or a halt sent
    // after it (a disconnect halts it before closing).
    bool leftMoving = false;

    mutable std::mutex lock;
    std::condition_variable wake;
    // Under the lock: what is published, the state it was made from, and the
    // work handed over and not yet taken.
    Snapshot published;
    FocuserSnapshot shown;
    std::optional<FocuserWork> linkWish;
    std::optional<FocuserWork> moveWish;
    std::optional<FocuserWork> portWish;
    std::optional<FocuserWork> optionsWish;
    std::optional<FocuserWork> compWish;
    std::optional<FocuserWork> forgetWish;
    std::vector<std::function<void(const FocuserSnapshot&)>> linkWaiters;
    // Halts asked for, sent by the halt thread (every one asked up to this
    // count), and the code of the last one sent.
    unsigned haltsAsked = 0;
    unsigned haltsSent = 0;
    int lastHaltCode = 0;
    // Halts asked when the run under way was taken, and when its last leg went out.
    unsigned asksAtTake = 0;
    unsigned asksAtLeg = 0;
    int legsSent = 0;
    // Halts the owner's thread has looked at the result of while idle.
    unsigned haltsNoticed = 0;
    bool stopping = false;
    bool halterDone = false;

    Observer observer;
    std::thread thread;
    std::thread halter;
};
