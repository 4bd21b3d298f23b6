#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "FocuserGotoInterface2.h"
#include "FocuserTemperatureInterface.h"
#include "HostString.h"
#include "LinkInterface.h"
#include "SerialPortParams2Interface.h"
#include "TovarinDriver.h"
#include "alpaca/FocuserOwner.h"
#include "services/SerialPortError.h"

namespace {

// A driver over a focuser that moves a step count per position read. The
// focuser's own motion and the driver's word about it are kept apart, as in
// the real driver: a halt makes the driver say "complete" at once, whatever
// the focuser then does. Faults, failures and gates on demand; every call
// that reaches the focuser is recorded.
class FakeDriver : public LinkInterface,
                   public FocuserGotoInterface2,
                   public FocuserTemperatureInterface,
                   public SerialPortParams2Interface {
public:
    int openLink() override {
        std::unique_lock<std::mutex> guard(lock);
        gate.wait(guard, [this] { return !holdOpen; });
        linked = true;
        return 0;
    }
    int closeLink() override {
        std::lock_guard<std::mutex> guard(lock);
        linked = false;
        ++closes;
        return 0;
    }
    bool linkIsOpen() override { return linked; }

    int position(int& out) override {
        std::unique_lock<std::mutex> guard(lock);
        if (positionFailure) return positionFailure;
        if (duringPosition) {
            // Another thread's turn in the middle of the read, as a halt's is.
            auto turn = std::move(duringPosition);
            duringPosition = nullptr;
            guard.unlock();
            turn();
            guard.lock();
        }
        if (focuserMoving && !jammed) {
            at += std::clamp(target - at, -stepsPerPoll, stepsPerPoll);
            if (at == target) {
                focuserMoving = false;
                driverFollowing = false;  // its "DONE"
                doneRead = true;
                gate.notify_all();
                gate.wait(guard, [this] { return !holdAfterDone; });
            }
        }
        out = at;
        return 0;
    }
    int minimumLimit(int& out) override { return out = 0; }
    int maximumLimit(int& out) override {
        out = 60000;
        return 0;
    }
    int abortMove() override {
        std::unique_lock<std::mutex> guard(lock);
        haltEntered = true;
        gate.notify_all();
        gate.wait(guard, [this] { return !holdHalt; });
        ++halts;
        if (haltFailure) return haltFailure;
        driverFollowing = false;
        if (!ignoreHalt) focuserMoving = false;
        return 0;
    }
    int startMove(const int& steps) override {
        std::unique_lock<std::mutex> guard(lock);
        startEntered = true;
        gate.notify_all();
        gate.wait(guard, [this] { return !holdStart; });
        moves.push_back(steps);
        if (startFailure) return startFailure;
        const int travel = stuck ? 0 : steps * (wrongWay ? -1 : 1) * overshoot;
        target = std::clamp(at + travel, 0, 60000);
        focuserMoving = driverFollowing = true;
        return 0;
    }
    int isMoveComplete(bool& out) override {
        out = !driverFollowing;
        return 0;
    }
    int endMove() override { return 0; }
    int stepChoiceCount() override { return 0; }
    int stepChoice(const int&, HostString&, int&) override { return 0; }
    int defaultStepChoice() override { return 0; }

    int getTemperature(double& out) override {
        std::lock_guard<std::mutex> guard(lock);
        ++temperatureReads;
        out = reading;
        return 0;
    }

    void getPortName(HostString& out) const override { out.setText("/dev/fake"); }
    void setPortName(const char*) override {}
    int getBaudRate() const override { return 9600; }
    void setBaudRate(int) override {}
    bool baudRateIsFixed() const override { return true; }
    int getParity() const override { return 0; }
    void setParity(int) override {}
    bool parityIsFixed() const override { return true; }

    void releaseOpen() {
        set([](FakeDriver& d) { d.holdOpen = false; });
    }
    // Changes a field under the lock, and lets go of any gate that no longer holds.
    void set(const std::function<void(FakeDriver&)>& change) {
        std::lock_guard<std::mutex> guard(lock);
        change(*this);
        gate.notify_all();
    }
    template <typename T>
    T read(const std::function<T(const FakeDriver&)>& get) {
        std::lock_guard<std::mutex> guard(lock);
        return get(*this);
    }
    std::vector<int> movesSent() {
        return read<std::vector<int>>([](const FakeDriver& d) { return d.moves; });
    }
    int haltsSent() {
        return read<int>([](const FakeDriver& d) { return d.halts; });
    }
    int where() {
        return read<int>([](const FakeDriver& d) { return d.at; });
    }
    bool moving() {
        return read<bool>([](const FakeDriver& d) { return d.focuserMoving; });
    }

    std::mutex lock;
    std::condition_variable gate;
    std::atomic<bool> linked{false};
    bool holdOpen = false;
    bool holdStart = false;
    bool holdHalt = false;
    bool holdAfterDone = false;
    bool startEntered = false;
    bool haltEntered = false;
    bool doneRead = false;
    // The focuser's own motion, and what the driver says of it.
    bool focuserMoving = false;
    std::atomic<bool> driverFollowing{false};
    int at = 1000;
    int target = 1000;
    int stepsPerPoll = 40;
    bool stuck = false;
    bool wrongWay = false;
    int overshoot = 1;
    bool jammed = false;
    bool ignoreHalt = false;
    int positionFailure = 0;
    int startFailure = 0;
    int haltFailure = 0;
    double reading = 12.5;
    int temperatureReads = 0;
    std::function<void()> duringPosition;
    int halts = 0;
    int closes = 0;
    std::vector<int> moves;
};

// Time that passes only when the test moves it; the owner's waits wait for that.
class HeldClock : public Clock {
public:
    Clock::TimePoint now() override {
        std::lock_guard<std::mutex> guard(lock);
        return t;
    }
    void sleepUntil(Clock::TimePoint until) override {
        while (now() < until) std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    void waitUntil(std::unique_lock<std::mutex>& held, std::condition_variable& signal,
                   Clock::TimePoint until, const std::function<bool()>& woken) override {
        while (!woken() && now() < until) signal.wait_for(held, std::chrono::microseconds(200));
    }
    void advance(int ms) {
        std::lock_guard<std::mutex> guard(lock);
        t += std::chrono::milliseconds(ms);
    }

private:
    std::mutex lock;
    Clock::TimePoint t{};
};

FocuserWork work(FocuserWork::Kind kind, int target = 0) {
    FocuserWork w;
    w.kind = kind;
    w.target = target;
    return w;
}

constexpr int PollMs = 10;

class FocuserOwnerTest : public ::testing::Test {
protected:
    void SetUp() override {
        FocuserOwner::Timing timing;
        timing.followPollMs = PollMs;
        timing.watchPollMs = PollMs;
        timing.idleReadMs = 1000;
        timing.largestMove = 100;
        owner = std::make_unique<FocuserOwner>(
            FocuserOwner::Driver{fake, fake, fake, fake, [] { return std::string(); }}, timing,
            clock);
        owner->start();
    }
    void TearDown() override {
        fake.set(
            [](FakeDriver& d) { d.holdOpen = d.holdStart = d.holdHalt = d.holdAfterDone = false; });
        owner->shutdown();
    }

    void hand(FocuserWork w) {
        owner->exchange([&](const FocuserSnapshot&) { return w; });
    }
    // Waits for the owner's threads to reach a state with the clock held;
    // the real-time bound only stops a broken test.
    bool reaches(const std::function<bool()>& condition) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < end) {
            if (condition()) return true;
            std::this_thread::yield();
        }
        return false;
    }
    bool reaches(const std::function<bool(const FocuserSnapshot&)>& condition) {
        return reaches([&] { return condition(owner->snapshot()); });
    }
    // The same, moving the clock a poll at a time, at most `seconds` of it;
    // `meanwhile` is checked at every step.
    bool settles(const std::function<bool(const FocuserSnapshot&)>& condition, double seconds = 30,
                 const std::function<void()>& meanwhile = {}) {
        for (int ms = 0; ms <= seconds * 1000; ms += PollMs) {
            for (int i = 0; i < 20; ++i) {
                if (condition(owner->snapshot())) return true;
                std::this_thread::sleep_for(std::chrono::microseconds(100));
            }
            if (meanwhile) meanwhile();
            clock.advance(PollMs);
        }
        return false;
    }
    void connect() {
        hand(work(FocuserWork::Kind::Connect));
        ASSERT_TRUE(reaches([](const FocuserSnapshot& s) { return s.connected; }));
    }
    static bool standing(const FocuserSnapshot& s) { return !s.moving; }

    FakeDriver fake;
    HeldClock clock;
    std::unique_ptr<FocuserOwner> owner;
};

TEST_F(FocuserOwnerTest, ConnectReadsPositionLimitAndTemperature) {
    connect();
    // Connected comes before the temperature is read; connecting ends after it.
    EXPECT_TRUE(
        reaches([](const FocuserSnapshot& s) { return s.haveTemperature && !s.connecting; }));
    const FocuserSnapshot s = owner->snapshot();
    EXPECT_FALSE(s.moving);
    EXPECT_EQ(s.position, 1000);
    EXPECT_EQ(s.maxStep, 60000);
    EXPECT_EQ(s.temperature, 12.5);
    EXPECT_EQ(s.storedPort, "/dev/fake");
}

TEST_F(FocuserOwnerTest, TheNoReadingValueIsNeverATemperature) {
    fake.reading = TovarinDriver::NoTemperature;
    connect();
    // Several idle reads later there is still no reading.
    ASSERT_TRUE(settles([&](const FocuserSnapshot&) {
        return fake.read<int>([](const FakeDriver& d) { return d.temperatureReads; }) >= 5;
    }));
    EXPECT_FALSE(owner->snapshot().haveTemperature);
    EXPECT_TRUE(owner->snapshot().noSensor) << "said by a focuser standing: it has no sensor";
}

TEST_F(FocuserOwnerTest, ThoseWaitingForTheLinkAreToldOnceTheLastConnectOrDisconnectIsDone) {
    std::mutex told;
    std::vector<bool> seen;
    auto wait = [&] {
        owner->whenLinkSettled([&](const FocuserSnapshot& s) {
            std::lock_guard<std::mutex> hold(told);
            seen.push_back(s.connected && !s.connecting);
        });
    };
    auto heard = [&] {
        std::lock_guard<std::mutex> hold(told);
        return seen;
    };
    fake.holdOpen = true;
    hand(work(FocuserWork::Kind::Connect));
    wait();
    // Asked again while under way, a connect is the same connect.
    hand(work(FocuserWork::Kind::Connect));
    wait();
    EXPECT_TRUE(heard().empty()) << "told before the link opened";
    fake.releaseOpen();
    ASSERT_TRUE(reaches([&](const FocuserSnapshot&) { return heard().size() == 2; }));
    EXPECT_EQ(heard(), (std::vector<bool>{true, true}));
    {
        std::lock_guard<std::mutex> hold(fake.lock);
        EXPECT_EQ(fake.closes, 0) << "the second connect reopened the link";
        // A connect asked while a disconnect waits is not lost.
        fake.holdOpen = true;
    }
    hand(work(FocuserWork::Kind::Disconnect));
    hand(work(FocuserWork::Kind::Connect));
    wait();
    fake.releaseOpen();
    ASSERT_TRUE(reaches([&](const FocuserSnapshot&) { return heard().size() == 3; }));
    EXPECT_TRUE(heard()[2]);
    // With nothing under way, at once.
    wait();
    EXPECT_EQ(heard().size(), 4u);
}

TEST_F(FocuserOwnerTest, AMoveBeyondTheLargestGoesInLegsAndEndsAtTheTarget) {
    connect();
    hand(work(FocuserWork::Kind::Move, 1250));
    EXPECT_TRUE(owner->snapshot().moving) << "IsMoving from the moment the move is taken";
    ASSERT_TRUE(settles(standing));
    EXPECT_EQ(owner->snapshot().position, 1250);
    EXPECT_EQ(owner->snapshot().moveNote, "");
    EXPECT_EQ(fake.movesSent(), (std::vector<int>{100, 100, 50}));
    EXPECT_EQ(fake.haltsSent(), 0);
}

// A move that did not arrive is sent once and never again; one that may
// still be moving is halted at once, and IsMoving goes false only once the
// focuser stands. The reason stays for the setup page and the server's output.
struct EndingCase {
    const char* name;
    void (*fault)(FakeDriver&);
    int halts;
    const char* reason;
};

void PrintTo(const EndingCase& c, std::ostream* os) { *os << c.name; }

class FocuserOwnerEndingTest : public FocuserOwnerTest,
                               public ::testing::WithParamInterface<EndingCase> {};

TEST_P(FocuserOwnerEndingTest, AMoveThatDidNotArriveIsNeverSentAgain) {
    const EndingCase& c = GetParam();
    fake.set(c.fault);
    connect();
    hand(work(FocuserWork::Kind::Move, 1050));
    // A "DONE" away from the target reads as standing there until the
    // driver's position query answers; the note comes with that answer.
    ASSERT_TRUE(
        settles([](const FocuserSnapshot& s) { return standing(s) && !s.moveNote.empty(); }));
    const FocuserSnapshot s = owner->snapshot();
    EXPECT_EQ(fake.movesSent(), std::vector<int>{50});
    EXPECT_EQ(fake.haltsSent(), c.halts);
    EXPECT_FALSE(fake.moving()) << "called standing while it moves";
    EXPECT_NE(s.moveNote.find(c.reason), std::string::npos) << s.moveNote;
    EXPECT_TRUE(s.connected);
    // Nothing more is sent while it stands.
    settles([](const FocuserSnapshot&) { return false; }, 1);
    EXPECT_EQ(fake.movesSent(), std::vector<int>{50});
}

INSTANTIATE_TEST_SUITE_P(
    Endings, FocuserOwnerEndingTest,
    ::testing::Values(
        EndingCase{"Stuck", [](FakeDriver& d) { d.stuck = true; }, 0, "not at its target 1050"},
        EndingCase{"Overshoot", [](FakeDriver& d) { d.overshoot = 10; }, 1, "past its target 1050"},
        EndingCase{"WrongWay", [](FakeDriver& d) { d.wrongWay = true; }, 1, "wrong way"},
        EndingCase{"Stalled", [](FakeDriver& d) { d.jammed = true; }, 1,
                   "stopped making progress"}),
    [](const ::testing::TestParamInfo<EndingCase>& info) { return info.param.name; });

// A halt sent is not a focuser standing: IsMoving stays true until it is seen
// to stand, whether the halt was ignored or failed to go out.
TEST_F(FocuserOwnerTest, IsMovingStaysTrueWhileTheFocuserGoesOnAfterAHalt) {
    for (const bool ignored : {true, false}) {
        SCOPED_TRACE(ignored ? "the halt ignored" : "the halt failed");
        fake.set([&](FakeDriver& d) {
            d.stepsPerPoll = 1;
            d.ignoreHalt = ignored;
            d.haltFailure = ignored ? 0 : SerialPortError::WriteStalled;
        });
        connect();
        hand(work(FocuserWork::Kind::Move, fake.where() + 100));
        const int target = fake.where() + 100;
        ASSERT_TRUE(settles([&](const FocuserSnapshot& s) { return s.position > target - 95; }));
        EXPECT_EQ(owner->halt(), 0);
        ASSERT_TRUE(reaches([&] { return fake.haltsSent() >= 1; }));
        bool calledStanding = false;
        ASSERT_TRUE(settles(standing, 30, [&] {
            if (!owner->snapshot().moving && fake.moving()) calledStanding = true;
        }));
        EXPECT_FALSE(calledStanding);
        EXPECT_EQ(fake.where(), target) << "it went on to the end of its move";
        if (!ignored) {
            EXPECT_NE(owner->snapshot().moveNote.find("did not go out"), std::string::npos)
                << owner->snapshot().moveNote;
        }
        EXPECT_EQ(fake.movesSent().size(), ignored ? 1u : 2u);
    }
}

// A halt that lands in the middle of a poll: the driver calls the move
// complete at once, which is no "DONE"; the focuser, ignoring the halt, goes
// on, and IsMoving with it.
TEST_F(FocuserOwnerTest, AHaltDuringAPollIsNoArrival) {
    fake.set([](FakeDriver& d) {
        d.stepsPerPoll = 1;
        d.ignoreHalt = true;
    });
    connect();
    hand(work(FocuserWork::Kind::Move, 1100));
    ASSERT_TRUE(settles([](const FocuserSnapshot& s) { return s.position > 1002; }));
    fake.set([&](FakeDriver& d) {
        d.duringPosition = [&] {
            owner->halt();
            reaches([&] { return fake.haltsSent() >= 1; });
        };
    });
    bool calledStanding = false;
    ASSERT_TRUE(settles(standing, 30, [&] {
        if (!owner->snapshot().moving && fake.moving()) calledStanding = true;
    }));
    EXPECT_FALSE(calledStanding);
    EXPECT_EQ(fake.where(), 1100);
}

// A halt that comes while the owner starts the move it took: IsMoving stays
// true, the focuser is halted once the move is out, and is then seen standing
// before another move is taken.
TEST_F(FocuserOwnerTest, AHaltRacingTheStartOfAMoveLeavesTheFocuserStanding) {
    connect();
    fake.set([](FakeDriver& d) { d.holdStart = true; });
    hand(work(FocuserWork::Kind::Move, 5000));
    ASSERT_TRUE(reaches(
        [&] { return fake.read<bool>([](const FakeDriver& d) { return d.startEntered; }); }));
    EXPECT_EQ(owner->halt(), 0);
    EXPECT_TRUE(owner->snapshot().moving) << "the move is going out";
    ASSERT_TRUE(reaches([&] { return fake.haltsSent() >= 1; }));
    fake.set([](FakeDriver& d) { d.holdStart = false; });
    ASSERT_TRUE(settles(standing));
    EXPECT_FALSE(fake.moving());
    EXPECT_GE(fake.haltsSent(), 2) << "the halt after the move went out";
    EXPECT_LT(fake.where(), 1100);
}

// No request waits for the wire, not even a halt: with the focuser frozen
// in the middle of a halt, a halt request returns at once and the state can
// still be read.
TEST_F(FocuserOwnerTest, AHaltRequestNeverWaitsForTheWire) {
    connect();
    fake.set([](FakeDriver& d) { d.holdHalt = true; });
    auto halting = std::async(std::launch::async, [&] { return owner->halt() + owner->halt(); });
    ASSERT_EQ(halting.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(halting.get(), 0);
    ASSERT_TRUE(reaches(
        [&] { return fake.read<bool>([](const FakeDriver& d) { return d.haltEntered; }); }));
    EXPECT_TRUE(owner->snapshot().connected);
    fake.set([](FakeDriver& d) { d.holdHalt = false; });
    ASSERT_TRUE(reaches([&] { return fake.haltsSent() >= 1; }));
}

// The driver starts a fresh link standing still; a focuser that moves all
// the same (a move left running by a program stopped mid-move) is moving, at
// connect or later, and a halt stops it.
TEST_F(FocuserOwnerTest, AFocuserMovingOnItsOwnIsMovingUntilItStands) {
    for (const bool atConnect : {true, false}) {
        SCOPED_TRACE(atConnect ? "moving when connected" : "moving later");
        auto runAway = [](FakeDriver& d) {
            d.focuserMoving = true;
            d.target = d.at + 3000;
        };
        if (atConnect) fake.set(runAway);
        connect();
        if (!atConnect) {
            ASSERT_TRUE(settles(standing));
            fake.set(runAway);
        }
        ASSERT_TRUE(settles([](const FocuserSnapshot& s) { return s.moving; }, 3));
        EXPECT_NE(owner->snapshot().moveNote.find("on its own"), std::string::npos)
            << owner->snapshot().moveNote;
        const int halts = fake.haltsSent();
        owner->halt();
        ASSERT_TRUE(settles(standing));
        EXPECT_GT(fake.haltsSent(), halts);
        EXPECT_FALSE(fake.moving());
        hand(work(FocuserWork::Kind::Disconnect));
        ASSERT_TRUE(
            reaches([](const FocuserSnapshot& s) { return !s.connected && !s.connecting; }));
    }
}

// IsMoving goes false as the driver reads the focuser's "DONE", not when the
// poll that read it has done asking where the focuser ended.
TEST_F(FocuserOwnerTest, IsMovingGoesFalseAtTheFocusersDone) {
    connect();
    fake.set([](FakeDriver& d) { d.holdAfterDone = true; });
    hand(work(FocuserWork::Kind::Move, 1040));
    ASSERT_TRUE(settles([&](const FocuserSnapshot&) {
        return fake.read<bool>([](const FakeDriver& d) { return d.doneRead; });
    }));
    EXPECT_FALSE(owner->snapshot().moving);
    EXPECT_EQ(owner->snapshot().position, 1040)
        << "the focuser says with its DONE that it is there";
    fake.set([](FakeDriver& d) { d.holdAfterDone = false; });
}

TEST_F(FocuserOwnerTest, AHaltDropsAMoveNotYetStarted) {
    fake.holdOpen = true;
    hand(work(FocuserWork::Kind::Connect));
    hand(work(FocuserWork::Kind::Move, 5000));
    EXPECT_EQ(owner->halt(), 0);
    EXPECT_FALSE(owner->snapshot().moving);
    fake.set([](FakeDriver& d) { d.holdOpen = false; });
    ASSERT_TRUE(reaches([](const FocuserSnapshot& s) { return s.connected; }));
    hand(work(FocuserWork::Kind::Disconnect));
    ASSERT_TRUE(reaches([](const FocuserSnapshot& s) { return !s.connected && !s.connecting; }));
    EXPECT_TRUE(fake.movesSent().empty());
}

// With time held, no idle read comes to clear the fault before it is seen.
TEST_F(FocuserOwnerTest, AFailedStartIsKeptForPositionAndEndsTheMove) {
    fake.startFailure = 209;
    connect();
    hand(work(FocuserWork::Kind::Move, 1050));
    ASSERT_TRUE(reaches([](const FocuserSnapshot& s) { return !s.moving; }));
    EXPECT_EQ(owner->snapshot().motionFault, 209);
    EXPECT_TRUE(owner->snapshot().connected);
    EXPECT_EQ(fake.movesSent(), std::vector<int>{50});
}

TEST_F(FocuserOwnerTest, AHangUpClosesTheLinkAndSaysWhy) {
    connect();
    fake.set([](FakeDriver& d) { d.positionFailure = SerialPortError::HungUp; });
    ASSERT_TRUE(settles([](const FocuserSnapshot& s) { return !s.connected; }));
    const FocuserSnapshot s = owner->snapshot();
    EXPECT_NE(s.linkNote.find("went away"), std::string::npos) << s.linkNote;
    EXPECT_NE(s.linkNote.find("304"), std::string::npos) << s.linkNote;
    EXPECT_FALSE(fake.linkIsOpen());
    fake.set([](FakeDriver& d) { d.positionFailure = 0; });
    connect();
    EXPECT_EQ(owner->snapshot().linkNote, "");
}

TEST_F(FocuserOwnerTest, ADisconnectDoesNotWaitForTheMoveAndLeavesTheFocuserStanding) {
    fake.stepsPerPoll = 1;
    connect();
    hand(work(FocuserWork::Kind::Move, 1100));
    ASSERT_TRUE(settles([&](const FocuserSnapshot& s) { return s.position > 1002; }));
    hand(work(FocuserWork::Kind::Disconnect));
    ASSERT_TRUE(reaches([](const FocuserSnapshot& s) { return !s.connected && !s.connecting; }));
    EXPECT_FALSE(owner->snapshot().moving);
    EXPECT_EQ(fake.haltsSent(), 1);
    EXPECT_FALSE(fake.moving());
    EXPECT_LT(fake.where(), 1100);
}

TEST_F(FocuserOwnerTest, ShutdownHaltsAMoveUnderWayAndClosesTheLink) {
    fake.stepsPerPoll = 1;
    connect();
    hand(work(FocuserWork::Kind::Move, 1100));
    ASSERT_TRUE(settles([&](const FocuserSnapshot& s) { return s.position > 1002; }));
    owner->shutdown();
    EXPECT_GE(fake.haltsSent(), 1);
    EXPECT_FALSE(fake.moving());
    EXPECT_FALSE(fake.linkIsOpen());
}

}  // namespace
