#include "alpaca/FocuserOwner.h"

#include <algorithm>
#include <chrono>

#include "FocuserGotoInterface2.h"
#include "FocuserTemperatureInterface.h"
#include "LinkInterface.h"
#include "SerialPortParams2Interface.h"
#include "TovarinDriver.h"
#include "services/SerialPortError.h"
#include "services/StatusText.h"
#include "services/StdHostString.h"
#include "session/MoveEnding.h"

namespace {

// A call that gave way to a halt, or to a stop of the program, has no news
// and is no failure.
bool gaveWay(int rc) {
    return rc == DriverError::GaveWayToHalt || rc == SerialPortError::Interrupted;
}

Clock::TimePoint after(Clock::TimePoint t, int ms) {
    return t + std::chrono::milliseconds(ms);
}

}  // namespace

// The owner's clock, with waits that end early once `letGo` (asked under the
// state lock) says so, so that a move told to stop is let go of at once.
class FocuserOwner::WakingClock : public Clock {
public:
    WakingClock(FocuserOwner& owner, std::function<bool()> letGo)
        : owner(owner), letGo(std::move(letGo)) {}
    Clock::TimePoint now() override { return owner.clock.now(); }
    void sleepUntil(Clock::TimePoint t) override {
        std::unique_lock<std::mutex> guard(owner.lock);
        owner.clock.waitUntil(guard, owner.wake, t, letGo);
    }

private:
    FocuserOwner& owner;
    std::function<bool()> letGo;
};

FocuserOwner::FocuserOwner(Driver driver, Timing timing, Clock& clock)
    : driver(std::move(driver)), timing(timing), clock(clock) {
    state.storedPort = storedPort();
}

FocuserOwner::~FocuserOwner() { shutdown(); }

void FocuserOwner::start() {
    thread = std::thread([this] { run(); });
    halter = std::thread([this] { sendHalts(); });
}

FocuserWork FocuserOwner::exchange(
    const std::function<FocuserWork(const FocuserSnapshot&)>& decide) {
    std::lock_guard<std::mutex> guard(lock);
    if (finalLegDone()) {
        state.moving = false;
        state.position = finalLegTarget;
    }
    FocuserWork work = decide(state);
    Queued q{work, 0};
    switch (work.kind) {
        case FocuserWork::Kind::None:
        case FocuserWork::Kind::Halt:
            return work;
        case FocuserWork::Kind::Connect:
        case FocuserWork::Kind::Disconnect: {
            // Asked for what the link is, or will be once the work taken is done.
            const bool on = work.kind == FocuserWork::Kind::Connect;
            if (linkWorkLeft == 0 ? state.connected == on : (linkWanted == work.kind)) return work;
            ++linkWorkLeft;
            linkWanted = work.kind;
            state.connecting = true;
            break;
        }
        case FocuserWork::Kind::Move:
            state.moving = true;
            q.ticket = ++moveTickets;
            break;
        case FocuserWork::Kind::StorePort:
            state.storedPort = work.port;
            break;
    }
    queue.push_back(std::move(q));
    wake.notify_all();
    return work;
}

int FocuserOwner::halt() {
    std::lock_guard<std::mutex> guard(lock);
    ++haltsAsked;
    haltedUpTo = moveTickets;
    queue.erase(
        std::remove_if(queue.begin(), queue.end(),
                       [](const Queued& q) { return q.work.kind == FocuserWork::Kind::Move; }),
        queue.end());
    // Only a move not yet started made it true; one under way is called
    // standing by the owner's thread once the focuser is seen to stand.
    if (!busyWithMotion) state.moving = false;
    wake.notify_all();
    return 0;
}

FocuserSnapshot FocuserOwner::snapshot() const {
    std::lock_guard<std::mutex> guard(lock);
    FocuserSnapshot s = state;
    if (finalLegDone()) {
        s.moving = false;
        s.position = finalLegTarget;
    }
    return s;
}

void FocuserOwner::whenLinkSettled(std::function<void(const FocuserSnapshot&)> settled) {
    std::unique_lock<std::mutex> guard(lock);
    if (linkWorkLeft > 0) return linkWaiters.push_back(std::move(settled));
    const FocuserSnapshot now = state;
    guard.unlock();
    settled(now);
}

void FocuserOwner::linkWorkDone(std::unique_lock<std::mutex>& guard) {
    if (linkWorkLeft > 0) --linkWorkLeft;
    state.connecting = linkWorkLeft > 0;
    if (state.connecting) return;
    linkWanted = FocuserWork::Kind::None;
    auto waiters = std::move(linkWaiters);
    linkWaiters.clear();
    const FocuserSnapshot now = state;
    guard.unlock();
    for (auto& settled : waiters) settled(now);
    guard.lock();
}

void FocuserOwner::shutdown() {
    {
        std::lock_guard<std::mutex> guard(lock);
        if (stopping && !thread.joinable() && !halter.joinable()) return;
        stopping = true;
        queue.clear();
        wake.notify_all();
    }
    // The halt first: it makes a conversation under way give way, so the
    // thread ends quickly and the focuser stops wherever it was.
    if (snapshot().moving) driver.motion.abortMove();
    if (thread.joinable()) thread.join();
    if (halter.joinable()) halter.join();
    // The threads are gone: this one holds the driver now.
    bool complete = true;
    driver.motion.isMoveComplete(complete);
    if (!complete) driver.motion.abortMove();
    if (driver.link.linkIsOpen()) driver.link.closeLink();
    std::unique_lock<std::mutex> guard(lock);
    state.connected = state.moving = false;
    linkWorkLeft = 0;
    linkWorkDone(guard);
}

void FocuserOwner::run() {
    std::unique_lock<std::mutex> guard(lock);
    Clock::TimePoint nextIdleRead = after(clock.now(), timing.idleReadMs);
    while (!stopping) {
        if (queue.empty()) {
            auto due = [this] { return stopping || !queue.empty(); };
            if (state.connected) {
                clock.waitUntil(guard, wake, nextIdleRead, due);
            } else {
                wake.wait(guard, due);
            }
            if (stopping) break;
            if (queue.empty()) {
                if (clock.now() < nextIdleRead && state.connected) continue;
                guard.unlock();
                readIdle();
                if (observer) observer(FocuserWork{}, snapshot());
                guard.lock();
                nextIdleRead = after(clock.now(), timing.idleReadMs);
                continue;
            }
        }
        Queued q = std::move(queue.front());
        queue.pop_front();
        if (q.work.kind == FocuserWork::Kind::Move) busyWithMotion = true;
        guard.unlock();
        perform(q);
        if (observer) observer(q.work, snapshot());
        guard.lock();
        // A fresh link starts standing still in the driver, whatever the
        // focuser does: a move left running shows in a second read, soon.
        const bool connected = q.work.kind == FocuserWork::Kind::Connect;
        nextIdleRead = after(clock.now(), connected ? timing.firstIdleReadMs : timing.idleReadMs);
    }
}

void FocuserOwner::sendHalts() {
    std::unique_lock<std::mutex> guard(lock);
    for (;;) {
        wake.wait(guard, [this] { return stopping || haltsSent < haltsAsked; });
        // A stop halts on its own, from shutdown().
        if (stopping) return;
        // Every halt asked for until now goes out as this one.
        const std::uint64_t asked = haltsAsked;
        guard.unlock();
        const int rc = driver.motion.abortMove();
        guard.lock();
        haltsSent = asked;
        if (rc != 0) state.moveNote = "the halt did not go out (" + statusText(rc) + ")";
        wake.notify_all();
    }
}

void FocuserOwner::perform(const Queued& q) {
    switch (q.work.kind) {
        case FocuserWork::Kind::Connect:
            return connect();
        case FocuserWork::Kind::Disconnect:
            return disconnect();
        case FocuserWork::Kind::StorePort:
            return storePort(q.work.port);
        case FocuserWork::Kind::Move:
            return move(q.work.target, q.ticket);
        case FocuserWork::Kind::None:
        case FocuserWork::Kind::Halt:
            return;
    }
}

void FocuserOwner::connect() {
    if (driver.link.linkIsOpen()) driver.link.closeLink();
    const int rc = driver.link.openLink();
    int position = 0;
    int maximum = 0;
    int read = rc == 0 ? driver.motion.position(position) : rc;
    if (read == 0) driver.motion.maximumLimit(maximum);
    std::string note;
    if (read != 0) {
        note = "could not connect on " + storedPort() + " (" + statusText(read);
        const std::string why = driver.serialFailure ? driver.serialFailure() : "";
        if (!why.empty()) note += "; " + why;
        note += ")";
        driver.link.closeLink();
    }
    {
        std::lock_guard<std::mutex> guard(lock);
        state.connected = read == 0;
        state.linkNote = note;
        state.linkFault = read;
        state.position = position;
        state.maxStep = maximum;
        state.motionFault = 0;
        state.haveTemperature = state.noSensor = false;
        state.moveNote.clear();
        haveIdlePosition = read == 0;
        idlePosition = position;
    }
    // Connected is answered once the temperature is known too, or known to be absent.
    if (read == 0) readTemperature();
    std::unique_lock<std::mutex> guard(lock);
    linkWorkDone(guard);
}

void FocuserOwner::disconnect() {
    bool complete = true;
    driver.motion.isMoveComplete(complete);
    // A program that lets go of the focuser leaves it standing.
    if (!complete || snapshot().moving) driver.motion.abortMove();
    driver.link.closeLink();
    std::unique_lock<std::mutex> guard(lock);
    state.connected = state.moving = false;
    state.linkNote.clear();
    state.linkFault = 0;
    haveIdlePosition = false;
    linkWorkDone(guard);
}

void FocuserOwner::storePort(const std::string& name) {
    driver.port.setPortName(name.c_str());
    const std::string stored = storedPort();
    std::lock_guard<std::mutex> guard(lock);
    state.storedPort = stored;
}

void FocuserOwner::move(int target, std::uint64_t ticket) {
    std::uint64_t haltsAtStart = 0;
    {
        std::lock_guard<std::mutex> guard(lock);
        // A halt asked for after the move was taken, before it began.
        if (ticket <= haltedUpTo || stopping) {
            busyWithMotion = false;
            // It never began, so it stands, unless a later move is still to come.
            if (ticket == moveTickets || haltedUpTo >= moveTickets) state.moving = false;
            return;
        }
        haltsAtStart = haltsAsked;
        state.moveNote.clear();
    }
    // A halt, a stop or a disconnect waiting behind the move ends the follow.
    auto letGo = [&] { return stopping || haltsAsked != haltsAtStart || disconnectWaiting(); };
    auto halted = [&] {
        std::lock_guard<std::mutex> guard(lock);
        return letGo();
    };
    WakingClock waits(*this, letGo);
    MoveFollower::Pace pace;
    pace.pollIntervalMs = timing.followPollMs;
    MoveFollower::Callbacks callbacks;
    callbacks.stopRequested = halted;
    callbacks.progress = [&](const MoveFollower::Move& m) {
        std::lock_guard<std::mutex> guard(lock);
        state.position = m.to;
        state.motionFault = 0;
    };

    // Watched until it stands: after a halt, asked for or called for.
    bool watch = false;
    bool anyLegStarted = false;
    std::string note;
    // A target beyond the largest move is reached in legs, each from where
    // the last one ended. No leg is ever sent again.
    for (;;) {
        if (halted()) {
            watch = anyLegStarted;
            break;
        }
        if (!readPosition()) {
            if (!snapshot().connected) return settle(ticket);
            break;
        }
        const int from = snapshot().position;
        if (from == target) break;
        const int steps = std::clamp(target - from, -timing.largestMove, timing.largestMove);
        const bool last = from + steps == target;
        MoveFollower follower(driver.motion, nullptr, MoveFollower::Rules{}, pace, callbacks,
                              waits);
        const bool started = follower.start(from, steps);
        anyLegStarted = anyLegStarted || started;
        {
            std::lock_guard<std::mutex> guard(lock);
            finalLegUnderWay = started && last;
            finalLegTicket = ticket;
            finalLegTarget = target;
        }
        if (started && halted()) {
            // The halt may have gone out just before this leg began.
            if (!stopping) driver.motion.abortMove();
            watch = true;
            break;
        }
        MoveFollower::Move m = started ? follower.run() : follower.move();
        {
            std::lock_guard<std::mutex> guard(lock);
            finalLegUnderWay = false;
        }
        if (m.ending == MoveFollower::Ending::Failed && gaveWay(m.code)) {
            m.ending = MoveFollower::Ending::Stopped;
        }
        if (m.ending == MoveFollower::Ending::Stopped) {
            watch = anyLegStarted;
            break;
        }
        if (m.ending == MoveFollower::Ending::Failed && wentAway(m.code)) return settle(ticket);
        if (MoveEnding::arrived(m)) {
            if (last) break;
            continue;
        }
        // Any other ending is the move's last: it is never sent again.
        note = MoveEnding::reason(m);
        if (m.ending == MoveFollower::Ending::Failed) {
            std::lock_guard<std::mutex> guard(lock);
            state.motionFault = m.code;
        }
        if (MoveEnding::callsForHalt(m)) {
            if (int rc = driver.motion.abortMove()) {
                note += "; the halt did not go out (" + statusText(rc) + ")";
            }
            watch = true;
        }
        break;
    }
    {
        std::lock_guard<std::mutex> guard(lock);
        if (!note.empty()) state.moveNote = note;
    }
    if (watch && snapshot().connected) {
        auto watchLetGo = [this] { return stopping || disconnectWaiting(); };
        WakingClock watchWaits(*this, watchLetGo);
        watchUntilStanding(watchWaits, watchLetGo);
    }
    settle(ticket);
}

bool FocuserOwner::watchUntilStanding(Clock& waits,
                                      const std::function<bool()>& letGo) {
    MotionWatch watch(driver.motion, waits);
    for (;;) {
        std::uint64_t sentBefore = 0;
        bool inFlight = false;
        {
            std::lock_guard<std::mutex> guard(lock);
            if (letGo()) return true;
            sentBefore = haltsSent;
            inFlight = haltsSent < haltsAsked;
        }
        // A read that gives way to a halt answers the last known position,
        // which says nothing of whether the focuser has stopped.
        if (!inFlight) {
            const int rc = watch.look();
            if (wentAway(rc)) return false;
            std::lock_guard<std::mutex> guard(lock);
            if (haltsSent != sentBefore || haltsSent < haltsAsked) {
                watch.reset();
            } else if (rc == 0) {
                state.position = watch.position();
                state.motionFault = 0;
            } else if (!gaveWay(rc)) {
                state.motionFault = rc;
            }
            if (watch.standing()) return true;
        }
        waits.sleepUntil(after(clock.now(), timing.watchPollMs));
    }
}

bool FocuserOwner::readPosition() {
    int position = 0;
    const int rc = driver.motion.position(position);
    if (gaveWay(rc)) return false;
    if (rc != 0) {
        if (wentAway(rc)) return false;
        std::lock_guard<std::mutex> guard(lock);
        state.motionFault = rc;
        return false;
    }
    std::lock_guard<std::mutex> guard(lock);
    state.position = position;
    state.motionFault = 0;
    return true;
}

void FocuserOwner::readIdle() {
    if (!snapshot().connected) return;
    bool had = false;
    int before = 0;
    {
        std::lock_guard<std::mutex> guard(lock);
        had = haveIdlePosition;
        before = idlePosition;
    }
    if (!readPosition()) {
        if (!snapshot().connected) return;
    } else {
        const int now = snapshot().position;
        if (had && now != before) return movingOnItsOwn(before, now);
        std::lock_guard<std::mutex> guard(lock);
        haveIdlePosition = true;
        idlePosition = now;
    }
    readTemperature();
}

void FocuserOwner::movingOnItsOwn(int from, int to) {
    std::uint64_t ticket = 0;
    {
        std::lock_guard<std::mutex> guard(lock);
        // A move handed over meanwhile waits until the focuser stands.
        if (state.moving) return;
        state.moving = true;
        busyWithMotion = true;
        ticket = ++moveTickets;
        state.moveNote = "the focuser moved on its own, from " + std::to_string(from) + " to " +
                         std::to_string(to) +
                         " (no client here asked it to: perhaps a program stopped mid-move)";
    }
    auto letGo = [this] { return stopping || disconnectWaiting(); };
    WakingClock waits(*this, letGo);
    watchUntilStanding(waits, letGo);
    settle(ticket);
}

void FocuserOwner::readTemperature() {
    double celsius = TovarinDriver::NoTemperature;
    const int rc = driver.temperature.getTemperature(celsius);
    if (rc != 0) {
        wentAway(rc);
        return;
    }
    // The driver's "no reading" value is no temperature at all; said by a
    // focuser standing (not the driver's last reading, given during a
    // move), it says the focuser has no sensor.
    if (celsius == TovarinDriver::NoTemperature) {
        bool complete = false;
        driver.motion.isMoveComplete(complete);
        std::lock_guard<std::mutex> guard(lock);
        if (complete && !state.haveTemperature) state.noSensor = true;
        return;
    }
    std::lock_guard<std::mutex> guard(lock);
    state.noSensor = false;
    state.haveTemperature = true;
    state.temperature = celsius;
}

bool FocuserOwner::wentAway(int rc) {
    if (rc != SerialPortError::HungUp) return false;
    driver.link.closeLink();
    std::lock_guard<std::mutex> guard(lock);
    state.connected = state.moving = false;
    state.connecting = linkWorkLeft > 0;
    state.linkNote =
        "the focuser went away (" + statusText(rc) + "); connect again once it is back";
    haveIdlePosition = false;
    queue.erase(
        std::remove_if(queue.begin(), queue.end(),
                       [](const Queued& q) { return q.work.kind == FocuserWork::Kind::Move; }),
        queue.end());
    return true;
}

// The move of `ticket` is over and the focuser stands: IsMoving goes false
// unless a later move has been accepted meanwhile.
void FocuserOwner::settle(std::uint64_t ticket) {
    std::lock_guard<std::mutex> guard(lock);
    busyWithMotion = false;
    finalLegUnderWay = false;
    // Unless a later move was accepted and is still to come.
    if (ticket == moveTickets || haltedUpTo >= moveTickets) state.moving = false;
    if (state.connected) {
        haveIdlePosition = true;
        idlePosition = state.position;
    }
}

// Under the state lock.
bool FocuserOwner::disconnectWaiting() const {
    return std::any_of(queue.begin(), queue.end(), [](const Queued& q) {
        return q.work.kind == FocuserWork::Kind::Disconnect;
    });
}

// Under the state lock: the focuser's "DONE" of the last leg, read by the
// driver as it came, before the owner's poll that read it has returned (that
// poll then asks where the focuser ended, one more conversation on the
// wire). The focuser says with it that it has arrived, so until the answer
// comes its target is where it is; a "DONE" elsewhere then shows as the real
// position and the move's note.
bool FocuserOwner::finalLegDone() const {
    if (!finalLegUnderWay || finalLegTicket != moveTickets || haltedUpTo >= finalLegTicket) {
        return false;
    }
    bool complete = false;
    driver.motion.isMoveComplete(complete);
    return complete;
}

std::string FocuserOwner::storedPort() const {
    StdHostString name;
    driver.port.getPortName(name);
    return name.str();
}
