/*
 * Runs a focuser from one owner thread, which takes wishes left by other threads and carries them
 * out through the driver, while a second thread sends halts so that they need not wait for the
 * owner. The owner works on state, copies it to shown under the lock, and publishes shown with the
 * waiting wishes laid over it as an immutable snapshot. Halts are counted as asked, sent and
 * noticed, and comparing the counts tells each side what is left to do. Points are put in with
 * keep before start, and shutdown joins both threads before it uses the driver itself.
 */
#include "alpaca/FocuserOwner.h"

#include <chrono>
#include <cstdlib>

#include "FocuserGotoInterface2.h"
#include "FocuserTemperatureInterface.h"
#include "LinkInterface.h"
#include "SerialPortParams2Interface.h"
#include "services/SerialPortError.h"
#include "services/StatusText.h"
#include "services/StdHostString.h"
#include "session/BacklashPlan.h"

namespace {

using Activity = FocuserSnapshot::Activity;
using Kind = FocuserWork::Kind;

bool inMotion(Activity a) {
    return a == Activity::Moving || a == Activity::Halting || a == Activity::Watching;
}

bool linkUnderWay(Activity a) { return a == Activity::Connecting || a == Activity::Disconnecting; }

// A call that gave way to a halt, or to a stop of the program, has no news
// and is no failure.
bool gaveWay(int rc) {
    return rc == DriverError::GaveWayToHalt || rc == SerialPortError::Interrupted;
}

Clock::TimePoint after(Clock::TimePoint t, int ms) { return t + std::chrono::milliseconds(ms); }

// With no move asked for there is no target, so the place it was seen at stands in for one.
MoveEnding onItsOwn(int from, int at) {
    MoveEnding e;
    e.cause = MoveEnding::Cause::OnItsOwn;
    e.from = from;
    e.at = e.seenAt = e.target = at;
    return e;
}

}  // namespace

// The owner's clock for the waits of a run and of a look at the connect: a
// wait ends early once a halt is asked for, a disconnect is wished or the
// owner stops, so that the focuser is let go of at once.
class FocuserOwner::WakingClock : public Clock {
public:
    explicit WakingClock(FocuserOwner& owner) : owner(owner) {}
    TimePoint now() override { return owner.clock.now(); }
    void sleepUntil(TimePoint t) override {
        // Takes the owner's lock, so whoever sleeps on this clock must not hold it.
        std::unique_lock<std::mutex> guard(owner.lock);
        // The count does not go back down, so the wait compares with its value at the start.
        // Otherwise one halt would end each later sleep at once and the polling would spin.
        const unsigned asked = owner.haltsAsked;
        owner.clock.waitUntil(guard, owner.wake, t,
                              [&] { return owner.letGoLocked() || owner.haltsAsked != asked; });
    }

private:
    FocuserOwner& owner;
};

FocuserOwner::FocuserOwner(Driver driver, Timing timing, Clock& clock)
    : FocuserOwner(std::move(driver), timing, FocuserOptions{}, clock) {}

// Publishes once before returning, so snapshot has something to give before start is called.
FocuserOwner::FocuserOwner(Driver driver, Timing timing, const FocuserOptions& options,
                           Clock& clock)
    : driver(std::move(driver)),
      timing(timing),
      clock(clock),
      waits(std::make_unique<WakingClock>(*this)),
      average(options.averagingMinutes * 60),
      recorder(timing.focusPointMs / 1000.0) {
    state.storedPort = storedPort();
    state.history = recorder.history();
    state.focusPoints = recorder.points();
    state.options = options;
    // Taken up again only when the user asked for that.
    state.tempComp = options.keepTempComp && options.tempComp;
    publish();
}

FocuserOwner::~FocuserOwner() { shutdown(); }

// Writes state on the calling thread without the lock, so it belongs before start, while no owner
// thread is using it.
void FocuserOwner::keep(std::vector<FocusPoint> points) {
    recorder.keep(std::move(points));
    state.focusPoints = recorder.points();
    publish();
}

void FocuserOwner::start() {
    thread = std::thread([this] { run(); });
    halter = std::thread([this] { sendHalts(); });
}

FocuserOwner::Snapshot FocuserOwner::snapshot() const {
    std::lock_guard<std::mutex> guard(lock);
    return published;
}

// Hands work over only if the caller decided on the newest snapshot. False means something was
// published since, and the caller has to look again and decide anew. A halt skips that check, as
// it must go out whatever the state is.
bool FocuserOwner::hand(const FocuserWork& work, const Snapshot& seen) {
    if (work.kind == Kind::None) return true;
    if (work.kind == Kind::Halt) {
        halt();
        return true;
    }
    std::unique_lock<std::mutex> guard(lock);
    // Compares which snapshot it is, not its contents: each rebuild makes a new object, even one
    // with equal values.
    if (seen != published) return false;
    switch (work.kind) {
        case Kind::Connect:
        case Kind::Disconnect: {
            const bool on = work.kind == Kind::Connect;
            // A connect still waiting is cancelled by a disconnect this way: the link is closed
            // and not under way, so the wish is dropped and the waiters are told.
            if (!linkUnderWay(shown.activity) && on == shown.connected) {
                // The link is as the last wish wants it: nothing is left to do.
                linkWish.reset();
            } else {
                linkWish = work;
                // Letting go of a focuser in motion halts it first, at once.
                if (!on && inMotion(shown.activity)) ++haltsAsked;
            }
            break;
        }
        case Kind::Move:
            // There is one place for each kind of wish, so a newer move replaces one not yet
            // taken.
            moveWish = work;
            break;
        case Kind::StorePort:
            portWish = work;
            break;
        case Kind::StoreOptions:
            optionsWish = work;
            break;
        case Kind::TempComp:
            compWish = work;
            break;
        case Kind::ForgetFocusPoints:
            forgetWish = work;
            break;
        case Kind::None:
        case Kind::Halt:
            break;
    }
    rebuildLocked();
    wake.notify_all();
    // May let go of the lock to call the waiters, so it comes after all changes here are made.
    settleLinkLocked(guard);
    return true;
}

void FocuserOwner::halt() {
    std::lock_guard<std::mutex> guard(lock);
    ++haltsAsked;
    // A move not yet taken is dropped, or it would start right after the halt meant to stop it.
    moveWish.reset();
    rebuildLocked();
    wake.notify_all();
}

// The callback runs without the lock, on this thread if the link is settled already, otherwise on
// whichever thread settles it.
void FocuserOwner::whenLinkSettled(std::function<void(const FocuserSnapshot&)> settled) {
    std::unique_lock<std::mutex> guard(lock);
    if (linkBusyLocked()) return linkWaiters.push_back(std::move(settled));
    const Snapshot now = published;
    guard.unlock();
    settled(*now);
}

void FocuserOwner::shutdown() {
    {
        std::lock_guard<std::mutex> guard(lock);
        // A second call, such as the destructor's after an explicit shutdown, finds nothing left
        // to do.
        if (stopping && !thread.joinable() && !halter.joinable()) return;
        stopping = true;
        linkWish.reset();
        moveWish.reset();
        portWish.reset();
        optionsWish.reset();
        compWish.reset();
        forgetWish.reset();
        // The halt first, from the halt thread: it makes a conversation under
        // way give way, so the owner's thread ends at once and the focuser
        // stops wherever it was.
        if (inMotion(shown.activity)) ++haltsAsked;
        wake.notify_all();
    }
    if (thread.joinable()) thread.join();
    if (halter.joinable()) halter.join();
    // The threads are gone: this one holds the driver now.
    bool complete = true;
    driver.motion.isMoveComplete(complete);
    // leftMoving counts beside the driver's answer because the driver may take a focuser for
    // standing that was let go of while it moved.
    if (!complete || leftMoving) sendHaltNow();
    if (driver.link.linkIsOpen()) driver.link.closeLink();
    // state can be written without the lock now that the owner thread has been joined.
    state.connected = false;
    state.activity = Activity::Closed;
    leftMoving = false;
    std::unique_lock<std::mutex> guard(lock);
    publishLocked();
    settleLinkLocked(guard);
}

// Takes one job a turn, chosen under the lock and performed without it. The order of the branches
// is the priority: settings come first, so a connect uses a port stored just before, then the
// link, moves, halts to tell of, compensation and at last the idle reading.
void FocuserOwner::run() {
    std::unique_lock<std::mutex> guard(lock);
    Clock::TimePoint nextIdleRead = after(clock.now(), timing.idleReadMs);
    while (!stopping) {
        FocuserWork work;
        Job job = Job::None;
        if (portWish) {
            job = Job::StorePort;
            work = *portWish;
            portWish.reset();
            // The waiting wish no longer covers the old name once it is reset, so state takes the
            // new one before publishing.
            state.storedPort = work.port;
            publishLocked();
        } else if (optionsWish) {
            job = Job::StoreOptions;
            work = *optionsWish;
            optionsWish.reset();
        } else if (compWish) {
            job = Job::TempComp;
            work = *compWish;
            compWish.reset();
        } else if (forgetWish) {
            job = Job::ForgetFocusPoints;
            work = *forgetWish;
            forgetWish.reset();
        } else if (linkWish) {
            work = *linkWish;
            linkWish.reset();
            const bool on = work.kind == Kind::Connect;
            // Waiters may have been held up by this wish alone, so they are told although nothing
            // is done.
            if (on == state.connected) {
                // Asked for what the link is already.
                rebuildLocked();
                settleLinkLocked(guard);
                continue;
            }
            job = on ? Job::Connect : Job::Disconnect;
            state.activity = on ? Activity::Connecting : Activity::Disconnecting;
            publishLocked();
        } else if (moveWish) {
            work = *moveWish;
            moveWish.reset();
            // The link went before the move was taken: the move is dropped, and the rebuild takes
            // IsMoving back.
            if (!state.connected) {
                rebuildLocked();
                continue;
            }
            job = Job::Move;
            state.activity = Activity::Moving;
            state.compensating = false;
            state.lastMove.reset();
            // Halts asked for up to here are older than this move and do not count against it.
            asksAtTake = asksAtLeg = haltsAsked;
            legsSent = 0;
            publishLocked();
        } else if (haltsNoticed != haltsSent) {
            // Reached for halts sent while no run was there to tell of them.
            job = Job::HaltDone;
        } else if (const std::optional<int> target = compensationDueLocked()) {
            // Asked after the wishes, so a client's work goes ahead of compensation. The call has
            // effects of its own: it may renew the average and take the reference.
            job = Job::Move;
            work.kind = Kind::Move;
            work.target = *target;
            work.compensating = true;
            work.client = "temperature compensation";
            state.activity = Activity::Moving;
            state.compensating = true;
            state.lastMove.reset();
            asksAtTake = asksAtLeg = haltsAsked;
            legsSent = 0;
            publishLocked();
        } else if (state.connected && clock.now() >= nextIdleRead) {
            job = Job::IdleRead;
        } else {
            // Halts asked for are not a reason to wake here. The halt thread sends them and wakes
            // the owner afterwards, when sent and noticed differ.
            auto due = [this] {
                return stopping || portWish || optionsWish || compWish || forgetWish || linkWish ||
                       moveWish || haltsNoticed != haltsSent;
            };
            if (state.connected) {
                clock.waitUntil(guard, wake, nextIdleRead, due);
            } else {
                // Without a link there is nothing to read, so the wait has no time limit.
                wake.wait(guard, due);
            }
            continue;
        }
        guard.unlock();
        perform(job, work);
        const Snapshot now = snapshot();
        // Called without the lock, so the observer may ask for a snapshot or hand over work.
        if (observer) observer(work, *now);
        guard.lock();
        // Counted from the end of the work, so a long move is not followed by a reading that was
        // due during it.
        nextIdleRead = after(clock.now(), timing.idleReadMs);
    }
}

// Sends halts from a thread of its own, so that one goes out while the owner is still busy in a
// conversation. Several asked for together go as one: with 5 asked and 3 sent, a single halt
// brings sent to 5.
void FocuserOwner::sendHalts() {
    std::unique_lock<std::mutex> guard(lock);
    for (;;) {
        wake.wait(guard, [this] { return stopping || haltsSent < haltsAsked; });
        // Stopping, with every halt asked for sent.
        if (haltsSent >= haltsAsked) break;
        // Every halt asked for until now goes out as this one.
        const unsigned upTo = haltsAsked;
        guard.unlock();
        const int rc = sendHaltNow();
        guard.lock();
        // Not haltsAsked, which may have grown during the sending: a later halt must go out by
        // itself.
        haltsSent = upTo;
        lastHaltCode = rc;
        wake.notify_all();
    }
    // Frees haltForRun from waiting for a halt that this thread will no longer send.
    halterDone = true;
    wake.notify_all();
}

void FocuserOwner::perform(Job job, const FocuserWork& work) {
    switch (job) {
        case Job::StorePort:
            return storePort(work.port);
        case Job::StoreOptions:
            return storeOptions(work.options);
        case Job::TempComp:
            return setTempComp(work.on);
        case Job::ForgetFocusPoints:
            return forgetFocusPoints();
        case Job::Connect:
            return connect();
        case Job::Disconnect:
            return disconnect();
        case Job::Move:
            // The move has ended, or the link is gone, by the time moveDone looks at the state it
            // left.
            move(work.target);
            return moveDone(work);
        case Job::IdleRead:
            return readIdle();
        case Job::HaltDone:
            return haltDone();
        case Job::None:
            return;
    }
}

// Opens the link and looks whether the focuser moves before it publishes any result, so the
// activity stays Connecting until then. A failure of any of these steps closes the link again and
// is told to the waiters like a success.
void FocuserOwner::connect() {
    if (driver.link.linkIsOpen()) driver.link.closeLink();
    state.motionFault = 0;
    state.haveTemperature = state.noSensor = false;
    // Another focuser, or this one after a while: its readings start afresh.
    average.clear();
    state.averagedTemperature.reset();
    state.compensationReference.reset();
    state.lastMove.reset();
    state.linkNote.clear();
    state.linkFault = 0;
    int rc = driver.link.openLink();
    int from = 0;
    int at = 0;
    bool moving = false;
    if (rc == 0) rc = lookWhetherItMoves(from, at, moving);
    // Locked late, because the look above takes the same lock itself and the driver calls may take
    // long.
    std::unique_lock<std::mutex> guard(lock, std::defer_lock);
    if (rc != 0) {
        std::string note = "could not connect on " + storedPort() + " (" + statusText(rc);
        const std::string why = driver.serialFailure ? driver.serialFailure() : "";
        if (!why.empty()) note += "; " + why;
        driver.link.closeLink();
        state.connected = false;
        state.activity = Activity::Closed;
        state.linkNote = note + ")";
        state.linkFault = rc;
        guard.lock();
        publishLocked();
        return settleLinkLocked(guard);
    }
    // Connected is answered only now, with IsMoving true for a focuser
    // found moving: no client sees it standing meanwhile.
    state.connected = true;
    state.position = at;
    state.activity = moving ? Activity::Watching : Activity::Standing;
    if (moving) state.lastMove = onItsOwn(from, at);
    // The look has read the temperature already, so the first record can carry it.
    recorder.sample(clock.now(), at, state.averagedTemperature);
    state.history = recorder.history();
    guard.lock();
    publishLocked();
    settleLinkLocked(guard);
    // watchOnItsOwn takes the lock itself, and the mutex cannot be locked twice by one thread.
    guard.unlock();
    if (moving) watchOnItsOwn(from, at);
}

// A fresh link starts standing still in the driver, whatever the focuser
// does: a move left running shows only in its position changing.
int FocuserOwner::lookWhetherItMoves(int& from, int& at, bool& moving) {
    // Compares positions over time: from stays at the first reading while at follows the newest,
    // until the watch can say moving or standing. A halt ends a sleep early but not the look.
    MotionWatch watch(driver.motion, *waits, timing.standingMs / 1000.0);
    if (int rc = watch.look()) return rc;
    from = at = watch.position();
    driver.motion.maximumLimit(state.maxStep);
    // Connected is answered once the temperature is known too, or known to be absent.
    if (int rc = readTemperature()) return rc;
    for (;;) {
        at = watch.position();
        moving = watch.moving();
        if (moving || watch.standing()) return 0;
        {
            std::lock_guard<std::mutex> guard(lock);
            // Let go of, it no longer matters whether the focuser moves: the look ends without an
            // error, and the owner goes on to the disconnect or the stop.
            if (letGoLocked()) return 0;
        }
        // Timed from the last reading, so the time spent since does not stretch the interval.
        waits->sleepUntil(after(watch.lastReadAt(), timing.watchPollMs));
        if (int rc = watch.look()) return rc;
    }
}

void FocuserOwner::disconnect() {
    bool complete = true;
    driver.motion.isMoveComplete(complete);
    // A program that lets go of the focuser leaves it standing.
    if (!complete || leftMoving) sendHaltNow();
    driver.link.closeLink();
    state.connected = false;
    state.activity = Activity::Closed;
    state.linkNote.clear();
    state.linkFault = 0;
    leftMoving = false;
    // The wait for a focus point ends with the link, since nobody can tell whether the focuser
    // stood after that.
    recorder.cancel();
    std::unique_lock<std::mutex> guard(lock);
    publishLocked();
    settleLinkLocked(guard);
}

void FocuserOwner::storePort(const std::string& name) {
    driver.port.setPortName(name.c_str());
    const std::string failure = driver.settingsFailure ? driver.settingsFailure() : "";
    state.portNote = failure.empty() ? "" : name + " was not stored: " + failure;
    // Read back from the driver, so the state shows the name it holds, whether or not storing
    // worked.
    state.storedPort = storedPort();
    publish();
}

void FocuserOwner::storeOptions(const FocuserOptions& options) {
    const FocuserOptions before = state.options;
    state.options = options;
    // TempComp's own state is kept while it is to outlive a restart.
    state.options.tempComp = options.keepTempComp ? state.tempComp : before.tempComp;
    // Gets the options from before as well, so that the storing side can compare the two. An empty
    // note means there is nothing to tell.
    state.optionsNote = driver.storeOptions ? driver.storeOptions(state.options, before) : "";
    average.setWindow(options.averagingMinutes * 60);
    // A new window can change the average without a new reading, so it is worked out again at
    // once.
    state.averagedTemperature = average.at(clock.now());
    publish();
}

void FocuserOwner::moveDone(const FocuserWork& work) {
    // The run may have found the focuser gone, and wentAway has published that already.
    if (!state.connected) return;
    const bool client = !work.compensating;
    const bool stands = state.activity == Activity::Standing;
    if (client) {
        // Compensation counts afresh from where a client's move left the
        // focuser, and its focus point is dated, at the temperature then:
        // none was read during the move.
        state.compensationReference.reset();
        // Gone during this reading, the link is closed and published already, so no move is
        // recorded.
        if (stands && readTemperature() == SerialPortError::HungUp) return;
    }
    // A move that was halted short or is still being watched must not start the wait for a focus
    // point.
    const bool arrived = state.lastMove && state.lastMove->arrived() && stands;
    recorder.moveEnded(clock.now(), state.position, state.averagedTemperature, client, arrived);
    recorded();
}

// Publishes the recorder's lists after first asking it for a point that fell due. Called after
// moves and idle readings, so a point may be taken up to about one idle interval late.
void FocuserOwner::recorded() {
    if (const std::optional<FocusPoint> point = recorder.due(clock.now(), wallNow())) {
        // Stored only when a point was added. The note of the last attempt stays until then.
        state.focusNote =
            driver.storeFocusPoints ? driver.storeFocusPoints(*recorder.points()) : "";
    }
    state.history = recorder.history();
    state.focusPoints = recorder.points();
    publish();
}

void FocuserOwner::forgetFocusPoints() {
    recorder.forget();
    // Stores the empty list too, or the old points would be back after a restart.
    state.focusNote = driver.storeFocusPoints ? driver.storeFocusPoints(*recorder.points()) : "";
    state.focusPoints = recorder.points();
    publish();
}

std::int64_t FocuserOwner::wallNow() const {
    if (driver.wallClock) return driver.wallClock();
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

void FocuserOwner::setTempComp(bool on) {
    state.tempComp = on;
    // Taken afresh, from where the focuser stands now, as soon as it can be.
    state.compensationReference.reset();
    // Written out only when it is to outlive a restart and differs from what is stored in the
    // options.
    if (state.options.keepTempComp && state.options.tempComp != on) {
        const FocuserOptions before = state.options;
        state.options.tempComp = on;
        state.optionsNote = driver.storeOptions ? driver.storeOptions(state.options, before) : "";
    }
    publish();
}

// Gives a target when compensation should move the focuser now. The first call with an average
// only takes the reference, from position and temperature, and later calls measure against it.
// Needs the lock held, and may publish.
std::optional<int> FocuserOwner::compensationDueLocked() {
    if (!state.tempComp || !state.connected || state.activity != Activity::Standing || stopping ||
        moveWish || linkWish || haltsNoticed != haltsSent) {
        return std::nullopt;
    }
    // Asked for the present moment, because the average can change as readings grow old, without a
    // new one.
    const std::optional<double> averaged = average.at(clock.now());
    if (averaged != state.averagedTemperature) {
        state.averagedTemperature = averaged;
        publishLocked();
    }
    if (!averaged) return std::nullopt;
    if (!state.compensationReference) {
        state.compensationReference = TemperatureCompensation::reference(state.position, *averaged);
        publishLocked();
        return std::nullopt;
    }
    TemperatureCompensation::Settings settings;
    settings.stepsPerDegree = state.options.stepsPerDegree;
    settings.deadBandDegrees = state.options.deadBandDegrees;
    TemperatureCompensation::Focuser now;
    now.averaged = averaged;
    now.standing = true;
    now.position = state.position;
    now.maximum = state.maxStep;
    const std::optional<int> target =
        TemperatureCompensation::target(settings, *state.compensationReference, now);
    // Sent once, whatever becomes of it.
    if (target) {
        // The reference moves on when the target is decided, not when the move succeeds, so a
        // failed or halted compensation is not sent again and again.
        state.compensationReference =
            TemperatureCompensation::sent(*state.compensationReference, *averaged);
    }
    return target;
}

void FocuserOwner::move(int target) {
    const int backlash = state.options.backlash;
    const BacklashPlan plan = BacklashPlan::plan(state.position, target, backlash, state.maxStep);
    state.approachNote.clear();
    if (plan.cutAtLimit && plan.count > 0) {
        // A positive backlash overshoots below the target, so it is cut at 0, a negative one at
        // maxStep. With backlash 50 and an overshoot of 20 the note says "20 of 50 steps at the
        // limit 0".
        const int limit = backlash > 0 ? 0 : state.maxStep;
        state.approachNote = "the backlash approach to " + std::to_string(target) + " was cut to " +
                             std::to_string(plan.overshoot) + " of " +
                             std::to_string(std::abs(backlash)) + " steps at the limit " +
                             std::to_string(limit) + ": the play may not all be taken up";
    }
    std::vector<int> via;
    // The first leg is the overshoot and goes in as a stop on the way. The run gets the target
    // separately.
    if (!plan.straight()) via.push_back(plan.legs[0]);
    MoveRun run = makeRun();
    runEnded(run.move(state.position, target, via));
}

void FocuserOwner::watchOnItsOwn(int from, int at) {
    {
        std::lock_guard<std::mutex> guard(lock);
        // No move was sent here, but the run's halt counts need a start all the same, or older
        // halts would count as meant for it.
        asksAtTake = asksAtLeg = haltsAsked;
        legsSent = 0;
    }
    MoveRun run = makeRun();
    runEnded(run.watch(from, at));
}

// Sets up a run for both moves and mere watching. The hooks take the lock themselves, so the run
// has to be started without it.
MoveRun FocuserOwner::makeRun() {
    MoveRun::Settings settings;
    settings.pace.pollIntervalMs = timing.followPollMs;
    settings.largestMove = timing.largestMove;
    settings.haltGraceSeconds = timing.haltGraceMs / 1000.0;
    // IsMoving stays true while the focuser moves, whatever became of its halt.
    settings.watchUntilStanding = true;
    settings.watchReadMs = timing.watchPollMs;
    settings.standingSeconds = timing.standingMs / 1000.0;
    MoveRun::Hooks hooks;
    hooks.halt = [this] { return haltForRun(); };
    hooks.haltsAsked = [this] {
        std::lock_guard<std::mutex> guard(lock);
        // Halts since the run was taken: with 7 at the take and 8 now, the run sees 1.
        return haltsAsked - asksAtTake;
    };
    hooks.letGo = [this] {
        std::lock_guard<std::mutex> guard(lock);
        return letGoLocked();
    };
    hooks.progress = [this](MoveRun::Stage stage, const MoveEnding& e) {
        // The ending is left to runEnded, which settles everything in one publication.
        if (stage == MoveRun::Stage::Ended) return;
        state.position = e.at;
        state.motionFault = 0;
        state.activity = stage == MoveRun::Stage::Moving    ? Activity::Moving
                         : stage == MoveRun::Stage::Halting ? Activity::Halting
                                                            : Activity::Watching;
        // Told while it goes on: a focuser moving on its own, one whose halt
        // did not hold.
        if (e.cause == MoveEnding::Cause::OnItsOwn || e.haltInDoubt()) state.lastMove = e;
        std::lock_guard<std::mutex> guard(lock);
        // A halt asked for from now on reaches the wire after this leg.
        if (e.legs != legsSent) asksAtLeg = haltsAsked;
        legsSent = e.legs;
        publishLocked();
    };
    return MoveRun(driver.motion, nullptr, settings, hooks, *waits);
}

void FocuserOwner::runEnded(const MoveEnding& e) {
    state.compensating = false;
    state.lastMove = e;
    state.position = e.at;
    if (e.cause == MoveEnding::Cause::Failed) state.motionFault = e.code;
    // Let go of before it was seen to stand, and not halted since.
    leftMoving = !e.stands && e.halt != MoveEnding::Halt::Unwatched;
    {
        // The halts of the run were its own to tell of.
        std::lock_guard<std::mutex> guard(lock);
        // Otherwise the owner would take them up as HaltDone next and might write over this
        // ending.
        haltsNoticed = haltsSent;
    }
    // wentAway closes the link and publishes, so nothing may follow it here.
    if (e.wentAway() && wentAway(SerialPortError::HungUp)) return;
    state.activity = e.stands ? Activity::Standing : Activity::Watching;
    publish();
}

void FocuserOwner::readIdle() {
    if (!state.connected) return;
    int position = 0;
    const int rc = driver.motion.position(position);
    if (rc != 0) {
        if (wentAway(rc)) return;
        // Giving way to a halt says nothing about the focuser, so the last fault stays as it was.
        if (!gaveWay(rc)) state.motionFault = rc;
        return publish();
    }
    // A changed position with no move sent means the focuser moves by itself, so it is followed
    // until that ends.
    if (position != state.position) return watchOnItsOwn(state.position, position);
    state.motionFault = 0;
    if (readTemperature() == SerialPortError::HungUp) return;
    recorder.sample(clock.now(), state.position, state.averagedTemperature);
    recorded();
}

// Reads the temperature into state and the average. No reading still returns 0, so a missing
// sensor does not fail a connect. On HungUp the link is closed already when this returns, and
// callers must stop there.
int FocuserOwner::readTemperature() {
    double celsius = TovarinDriver::NoTemperature;
    const int rc = driver.temperature.getTemperature(celsius);
    if (rc != 0) {
        wentAway(rc);
        return rc;
    }
    // The driver's "no reading" value is no temperature at all; said by a
    // focuser standing (not the driver's last reading, given during a
    // move), it says the focuser has no sensor.
    if (celsius == TovarinDriver::NoTemperature) {
        bool complete = false;
        driver.motion.isMoveComplete(complete);
        // A focuser that has given a temperature on this link has a sensor, so one empty answer
        // later does not count against it.
        if (complete && !state.haveTemperature) state.noSensor = true;
        return 0;
    }
    state.noSensor = false;
    state.haveTemperature = true;
    state.temperature = celsius;
    average.add(clock.now(), celsius);
    state.averagedTemperature = average.at(clock.now());
    return 0;
}

// Takes note of halts sent outside a run, and tells of the last one if it failed.
void FocuserOwner::haltDone() {
    int code = 0;
    {
        std::lock_guard<std::mutex> guard(lock);
        haltsNoticed = haltsSent;
        code = lastHaltCode;
    }
    // A halt of a focuser standing that went out is nothing to tell.
    if (code == 0 || !state.connected) return;
    MoveEnding e;
    e.cause = MoveEnding::Cause::HaltAsked;
    e.halt = MoveEnding::Halt::Failed;
    e.haltCode = code;
    // Nothing moved, so all positions of this ending are where the focuser stands.
    e.from = e.at = e.seenAt = e.target = state.position;
    state.lastMove = e;
    publish();
}

// Handles a lost link and returns true, or returns false and changes nothing for any other code.
// After true, the caller leaves at once, as state is closed and published. Must be called without
// the lock.
bool FocuserOwner::wentAway(int rc) {
    if (rc != SerialPortError::HungUp) return false;
    driver.link.closeLink();
    state.connected = false;
    state.activity = Activity::Closed;
    state.linkNote =
        "the focuser went away (" + statusText(rc) + "); connect again once it is back";
    leftMoving = false;
    recorder.cancel();
    std::unique_lock<std::mutex> guard(lock);
    // The waiting move was meant for the lost link. A link wish stays, so a connect already asked
    // for is still taken.
    moveWish.reset();
    publishLocked();
    settleLinkLocked(guard);
    return true;
}

// Gives the run the result of a halt without sending one twice. With 4 asked at the last leg and 5
// now, the halt thread is sending the fifth, so its code is waited for. With 4 and 4, no halt is
// known to have followed the leg, and this thread sends one.
int FocuserOwner::haltForRun() {
    std::unique_lock<std::mutex> guard(lock);
    if (haltsAsked > asksAtLeg) {
        const unsigned asked = haltsAsked;
        wake.wait(guard, [&] { return haltsSent >= asked || halterDone; });
        if (haltsSent >= asked) return lastHaltCode;
    }
    // Not held while talking to the focuser, or callers of halt and snapshot would be blocked
    // meanwhile.
    guard.unlock();
    return sendHaltNow();
}

// Used by both threads, and by shutdown once they are gone. The driver's own halt is preferred
// where there is one.
int FocuserOwner::sendHaltNow() { return driver.halt ? driver.halt() : driver.motion.abortMove(); }

void FocuserOwner::publish() {
    std::lock_guard<std::mutex> guard(lock);
    publishLocked();
}

void FocuserOwner::publishLocked() {
    // A copy under the lock, so that other threads can rebuild the snapshot without touching
    // state, which the owner changes unlocked.
    shown = state;
    rebuildLocked();
}

// The published state is the owner's own with the work handed over and not
// yet taken: a move waiting is IsMoving, a connect waiting Connecting.
void FocuserOwner::rebuildLocked() {
    FocuserSnapshot s = shown;
    // A wish for what the link is already does not show as connecting.
    const bool wishDiffers = linkWish && (linkWish->kind == Kind::Connect) != shown.connected;
    s.connecting = linkUnderWay(shown.activity) || wishDiffers;
    s.moving = inMotion(shown.activity) || moveWish.has_value();
    if (portWish) {
        s.storedPort = portWish->port;
        s.portNote.clear();
    }
    if (optionsWish) s.options = optionsWish->options;
    if (compWish) s.tempComp = compWish->on;
    // A client's move waiting is what is under way, as clients see it.
    s.compensating = shown.compensating && !moveWish;
    s.moveNote = s.lastMove ? s.lastMove->note() : "";
    // A new object each time, which hand relies on to notice a change, while snapshots given out
    // stay as they were.
    published = std::make_shared<const FocuserSnapshot>(std::move(s));
}

// Calls those waiting for the link once it is settled. The lock is held on entry and on return but
// not during the calls, so what a caller read before may have changed.
void FocuserOwner::settleLinkLocked(std::unique_lock<std::mutex>& guard) {
    if (linkBusyLocked() || linkWaiters.empty()) return;
    // Taken out first, so each is called once and a callback that waits for the link again does
    // not disturb the loop.
    auto waiters = std::move(linkWaiters);
    linkWaiters.clear();
    const Snapshot now = published;
    guard.unlock();
    for (auto& settled : waiters) settled(*now);
    guard.lock();
}

bool FocuserOwner::linkBusyLocked() const {
    // Any link wish counts, even one that would change nothing, until the owner has taken it.
    return linkUnderWay(shown.activity) || linkWish.has_value();
}

bool FocuserOwner::letGoLocked() const {
    // A waiting connect is no letting go, so it does not cut short a wait or a run.
    return stopping || (linkWish && linkWish->kind == Kind::Disconnect);
}

std::string FocuserOwner::storedPort() const {
    StdHostString name;
    driver.port.getPortName(name);
    return name.str();
}
