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
#include "session/MoveFollower.h"

namespace {

// A call that gave way to a halt, or to a stop of the program, has no news
// and is no failure.
bool gaveWay(int rc) {
    return rc == DriverError::GaveWayToHalt || rc == SerialPortError::Interrupted;
}

// The machine's clock, with waits that end early for a halt or a stop, so
// that a move told to stop is let go of at once.
class WakingClock : public MoveFollower::Clock {
public:
    explicit WakingClock(std::function<void(MoveFollower::TimePoint)> wait)
        : wait(std::move(wait)) {}
    MoveFollower::TimePoint now() override { return std::chrono::steady_clock::now(); }
    void sleepUntil(MoveFollower::TimePoint t) override { wait(t); }

private:
    std::function<void(MoveFollower::TimePoint)> wait;
};

}  // namespace

FocuserOwner::FocuserOwner(Driver driver, Timing timing)
    : driver(std::move(driver)), timing(timing) {
    state.storedPort = storedPort();
}

FocuserOwner::~FocuserOwner() { shutdown(); }

void FocuserOwner::start() {
    thread = std::thread([this] { run(); });
}

FocuserWork FocuserOwner::exchange(
    const std::function<FocuserWork(const FocuserSnapshot&)>& decide) {
    std::lock_guard<std::mutex> guard(lock);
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
    {
        std::lock_guard<std::mutex> guard(lock);
        ++halts;
        queue.erase(
            std::remove_if(queue.begin(), queue.end(),
                           [](const Queued& q) { return q.work.kind == FocuserWork::Kind::Move; }),
            queue.end());
    }
    const int rc = driver.motion.abortMove();
    std::lock_guard<std::mutex> guard(lock);
    if (rc == 0) state.moving = false;
    wake.notify_all();
    return rc;
}

FocuserSnapshot FocuserOwner::snapshot() const {
    std::lock_guard<std::mutex> guard(lock);
    return state;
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
        if (stopping && !thread.joinable()) return;
        stopping = true;
        queue.clear();
        wake.notify_all();
    }
    // The halt first: it makes a conversation under way give way, so the
    // thread ends quickly and the focuser stops wherever it was.
    if (snapshot().moving) driver.motion.abortMove();
    if (thread.joinable()) thread.join();
    // The thread is gone: this one holds the driver now.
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
    while (!stopping) {
        if (queue.empty()) {
            auto due = [this] { return stopping || !queue.empty(); };
            if (state.connected) {
                wake.wait_for(guard, std::chrono::milliseconds(timing.idleReadMs), due);
            } else {
                wake.wait(guard, due);
            }
            if (stopping) break;
            if (queue.empty()) {
                guard.unlock();
                readIdle();
                if (observer) observer(FocuserWork{}, snapshot());
                guard.lock();
                continue;
            }
        }
        Queued q = std::move(queue.front());
        queue.pop_front();
        guard.unlock();
        perform(q);
        if (observer) observer(q.work, snapshot());
        guard.lock();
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
    if (!complete) driver.motion.abortMove();
    driver.link.closeLink();
    std::unique_lock<std::mutex> guard(lock);
    state.connected = state.moving = false;
    state.linkNote.clear();
    state.linkFault = 0;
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
        haltsAtStart = halts;
    }
    // A halt, a stop or a disconnect waiting behind the move ends the follow.
    auto letGo = [&] {
        return stopping || halts != haltsAtStart ||
               std::any_of(queue.begin(), queue.end(), [](const Queued& q) {
                   return q.work.kind == FocuserWork::Kind::Disconnect;
               });
    };
    auto halted = [&] {
        std::lock_guard<std::mutex> guard(lock);
        return letGo();
    };
    WakingClock clock([&](MoveFollower::TimePoint t) {
        std::unique_lock<std::mutex> guard(lock);
        wake.wait_until(guard, t, letGo);
    });
    MoveFollower::Pace pace;
    pace.pollIntervalMs = timing.followPollMs;
    MoveFollower::Callbacks callbacks;
    callbacks.stopRequested = halted;
    callbacks.progress = [&](const MoveFollower::Move& m) {
        std::lock_guard<std::mutex> guard(lock);
        state.position = m.to;
        state.motionFault = 0;
    };

    bool complete = true;
    bool failed = false;
    // A target beyond the largest move is reached in legs, each from where
    // the last one ended.
    while (!failed && !halted() && readPosition(complete)) {
        const int from = snapshot().position;
        if (from == target) break;
        const int steps = std::clamp(target - from, -timing.largestMove, timing.largestMove);
        MoveFollower follower(driver.motion, nullptr, MoveFollower::Rules{}, pace, callbacks,
                              clock);
        const bool started = follower.start(from, steps);
        if (halted()) {
            // The halt may have gone out just before this leg began.
            if (started) driver.motion.abortMove();
            break;
        }
        const MoveFollower::Move& m = started ? follower.run() : follower.move();
        switch (m.ending) {
            case MoveFollower::Ending::Arrived:
            case MoveFollower::Ending::Stopped:
            case MoveFollower::Ending::UnderWay:
                break;
            case MoveFollower::Ending::Failed:
                if (gaveWay(m.code)) break;
                if (wentAway(m.code)) return;
                {
                    std::lock_guard<std::mutex> guard(lock);
                    state.motionFault = m.code;
                }
                failed = true;
                // A focuser that cannot be followed is better left standing.
                if (started) driver.motion.abortMove();
                break;
            case MoveFollower::Ending::Missed:
                failed = true;
                break;
            case MoveFollower::Ending::Overshot:
            case MoveFollower::Ending::Stalled:
            case MoveFollower::Ending::WrongWay:
            case MoveFollower::Ending::GaveUp:
                driver.motion.abortMove();
                failed = true;
                break;
        }
    }
    if (!snapshot().connected) return;
    // Where the move ended, unless that would hide why it failed.
    if (!failed || snapshot().motionFault == 0) readPosition(complete);
    std::lock_guard<std::mutex> guard(lock);
    if (ticket == moveTickets) state.moving = false;
}

bool FocuserOwner::readPosition(bool& complete) {
    int position = 0;
    const int rc = driver.motion.position(position);
    if (gaveWay(rc)) return false;
    if (rc != 0) {
        if (wentAway(rc)) return false;
        std::lock_guard<std::mutex> guard(lock);
        state.motionFault = rc;
        return false;
    }
    driver.motion.isMoveComplete(complete);
    std::lock_guard<std::mutex> guard(lock);
    state.position = position;
    state.motionFault = 0;
    return true;
}

void FocuserOwner::readIdle() {
    if (!snapshot().connected) return;
    bool complete = true;
    if (!readPosition(complete) && !snapshot().connected) return;
    readTemperature();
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
    queue.erase(
        std::remove_if(queue.begin(), queue.end(),
                       [](const Queued& q) { return q.work.kind == FocuserWork::Kind::Move; }),
        queue.end());
    return true;
}

std::string FocuserOwner::storedPort() const {
    StdHostString name;
    driver.port.getPortName(name);
    return name.str();
}
