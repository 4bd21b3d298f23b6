#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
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
        openEntered = true;
        gate.notify_all();
        gate.wait(guard, [this] { return !holdOpen; });
        ++opens;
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
        ++positionReads;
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
        if (haltsLost > 0) {
            --haltsLost;
            return SerialPortError::WriteStalled;
        }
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
    bool openEntered = false;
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
    // The next this many halts fail on the wire, those after go out.
    int haltsLost = 0;
    double reading = 12.5;
    int temperatureReads = 0;
    std::function<void()> duringPosition;
    int halts = 0;
    int opens = 0;
    int closes = 0;
    int positionReads = 0;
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
        timing.haltGraceMs = 300;
        owner = std::make_unique<FocuserOwner>(
            FocuserOwner::Driver{
                fake, fake, fake, fake, [] { return std::string(); }, {}, {}, {}, {}, {}},
            timing, clock);
        owner->start();
    }
    void TearDown() override {
        fake.set(
            [](FakeDriver& d) { d.holdOpen = d.holdStart = d.holdHalt = d.holdAfterDone = false; });
        owner->shutdown();
    }

    // Handed over as a request does: decided on the state published, again
    // on a newer one.
    void hand(FocuserWork w) {
        while (!owner->hand(w, owner->snapshot())) {
        }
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
        return reaches([&] { return condition(*owner->snapshot()); });
    }
    // The same, moving the clock a poll at a time, at most `seconds` of it;
    // `meanwhile` is checked at every step.
    bool settles(const std::function<bool(const FocuserSnapshot&)>& condition, double seconds = 30,
                 const std::function<void()>& meanwhile = {}) {
        for (int ms = 0; ms <= seconds * 1000; ms += PollMs) {
            for (int i = 0; i < 20; ++i) {
                if (condition(*owner->snapshot())) return true;
                std::this_thread::sleep_for(std::chrono::microseconds(100));
            }
            if (meanwhile) meanwhile();
            clock.advance(PollMs);
        }
        return false;
    }
    // Connecting looks whether the focuser moves, over the clock's time.
    void connect() {
        hand(work(FocuserWork::Kind::Connect));
        ASSERT_TRUE(settles([](const FocuserSnapshot& s) { return s.connected; }));
    }
    FocuserSnapshot now() const { return *owner->snapshot(); }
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
    const FocuserSnapshot s = now();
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
    EXPECT_FALSE(now().haveTemperature);
    EXPECT_TRUE(now().noSensor) << "said by a focuser standing: it has no sensor";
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
    ASSERT_TRUE(settles([&](const FocuserSnapshot&) { return heard().size() == 2; }));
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
    ASSERT_TRUE(settles([&](const FocuserSnapshot&) { return heard().size() == 3; }));
    EXPECT_TRUE(heard()[2]);
    // With nothing under way, at once.
    wait();
    EXPECT_EQ(heard().size(), 4u);
}

TEST_F(FocuserOwnerTest, AMoveBeyondTheLargestGoesInLegsAndEndsAtTheTarget) {
    connect();
    hand(work(FocuserWork::Kind::Move, 1250));
    EXPECT_TRUE(now().moving) << "IsMoving from the moment the move is taken";
    ASSERT_TRUE(settles(standing));
    EXPECT_EQ(now().position, 1250);
    EXPECT_EQ(now().moveNote, "");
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
    const FocuserSnapshot s = now();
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
        owner->halt();
        ASSERT_TRUE(reaches([&] { return fake.haltsSent() >= 1; }));
        bool calledStanding = false;
        ASSERT_TRUE(settles(standing, 30, [&] {
            if (!now().moving && fake.moving()) calledStanding = true;
        }));
        EXPECT_FALSE(calledStanding);
        EXPECT_EQ(fake.where(), target) << "it went on to the end of its move";
        if (!ignored) {
            EXPECT_NE(now().moveNote.find("did not go out"), std::string::npos) << now().moveNote;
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
        if (!now().moving && fake.moving()) calledStanding = true;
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
    owner->halt();
    EXPECT_TRUE(now().moving) << "the move is going out";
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
    auto halting = std::async(std::launch::async, [&] {
        owner->halt();
        owner->halt();
        return 0;
    });
    ASSERT_EQ(halting.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(halting.get(), 0);
    ASSERT_TRUE(reaches(
        [&] { return fake.read<bool>([](const FakeDriver& d) { return d.haltEntered; }); }));
    EXPECT_TRUE(now().connected);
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
        EXPECT_NE(now().moveNote.find("on its own"), std::string::npos) << now().moveNote;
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

// IsMoving goes false only with the position the focuser gave after its
// "DONE" (the driver's query, a conversation of a few milliseconds), never
// with a target written in while the focuser may stand elsewhere: one that
// said DONE where it stood, stuck, is not said to be at its target.
TEST_F(FocuserOwnerTest, IsMovingGoesFalseOnlyWithThePositionTheFocuserGave) {
    for (const bool stuck : {false, true}) {
        SCOPED_TRACE(stuck ? "stuck where it stood" : "arrived");
        fake.set([&](FakeDriver& d) {
            d.holdAfterDone = true;
            d.doneRead = false;
            d.stuck = stuck;
        });
        connect();
        const int from = fake.where();
        hand(work(FocuserWork::Kind::Move, from + 40));
        ASSERT_TRUE(settles([&](const FocuserSnapshot&) {
            return fake.read<bool>([](const FakeDriver& d) { return d.doneRead; });
        }));
        // The driver has read the DONE; the position it then asks for is not in yet.
        for (int i = 0; i < 50; ++i) {
            const FocuserSnapshot s = now();
            EXPECT_TRUE(s.moving) << "called standing before the focuser said where";
            if (stuck) {
                EXPECT_NE(s.position, from + 40) << "a target the focuser never reached";
            }
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
        fake.set([](FakeDriver& d) { d.holdAfterDone = false; });
        ASSERT_TRUE(settles(standing));
        EXPECT_EQ(now().position, fake.where());
        EXPECT_EQ(now().position, stuck ? from : from + 40);
    }
}

TEST_F(FocuserOwnerTest, AHaltDropsAMoveNotYetStarted) {
    fake.holdOpen = true;
    hand(work(FocuserWork::Kind::Connect));
    hand(work(FocuserWork::Kind::Move, 5000));
    owner->halt();
    EXPECT_FALSE(now().moving);
    fake.set([](FakeDriver& d) { d.holdOpen = false; });
    ASSERT_TRUE(settles([](const FocuserSnapshot& s) { return s.connected; }));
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
    EXPECT_EQ(now().motionFault, 209);
    EXPECT_TRUE(now().connected);
    EXPECT_EQ(fake.movesSent(), std::vector<int>{50});
}

TEST_F(FocuserOwnerTest, AHangUpClosesTheLinkAndSaysWhy) {
    connect();
    fake.set([](FakeDriver& d) { d.positionFailure = SerialPortError::HungUp; });
    ASSERT_TRUE(settles([](const FocuserSnapshot& s) { return !s.connected; }));
    const FocuserSnapshot s = now();
    EXPECT_NE(s.linkNote.find("went away"), std::string::npos) << s.linkNote;
    EXPECT_NE(s.linkNote.find("304"), std::string::npos) << s.linkNote;
    EXPECT_FALSE(fake.linkIsOpen());
    fake.set([](FakeDriver& d) { d.positionFailure = 0; });
    connect();
    EXPECT_EQ(now().linkNote, "");
}

// An idle read that fails is the focuser's fault, told until a read goes
// through; one that gave way to a halt or to the program's stop has no news
// and leaves the account as it was.
TEST_F(FocuserOwnerTest, AnIdleReadThatGaveWayIsNoFault) {
    struct Case {
        const char* what;
        int code;
        int wantFault;
    };
    const Case cases[] = {{"no answer", 209, 209},
                          {"gave way to a halt", DriverError::GaveWayToHalt, 209},
                          {"gave way to the program's stop", SerialPortError::Interrupted, 209},
                          {"answered", 0, 0},
                          {"gave way again", DriverError::GaveWayToHalt, 0}};
    connect();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // With the clock held, no idle read comes between these two.
        fake.set([&](FakeDriver& d) { d.positionFailure = c.code; });
        const int reads = fake.read<int>([](const FakeDriver& d) { return d.positionReads; });
        // The read after the one with the failure: that one's account is published.
        ASSERT_TRUE(settles(
            [&](const FocuserSnapshot&) {
                return fake.read<int>([](const FakeDriver& d) { return d.positionReads; }) >=
                       reads + 2;
            },
            5));
        EXPECT_EQ(now().motionFault, c.wantFault);
        EXPECT_TRUE(now().connected);
    }
}

TEST_F(FocuserOwnerTest, ADisconnectDoesNotWaitForTheMoveAndLeavesTheFocuserStanding) {
    fake.stepsPerPoll = 1;
    connect();
    hand(work(FocuserWork::Kind::Move, 1100));
    ASSERT_TRUE(settles([&](const FocuserSnapshot& s) { return s.position > 1002; }));
    hand(work(FocuserWork::Kind::Disconnect));
    ASSERT_TRUE(reaches([](const FocuserSnapshot& s) { return !s.connected && !s.connecting; }));
    EXPECT_FALSE(now().moving);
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

// Found at the connect, not at a later read: from the moment Connected is
// true, a focuser still running a move that a program stopped mid-move left
// behind is IsMoving, and its position is not frozen where it was first read.
TEST_F(FocuserOwnerTest, AFocuserMovingAtTheConnectIsMovingFromTheConnectsEnd) {
    fake.set([](FakeDriver& d) {
        d.focuserMoving = true;
        d.target = d.at + 3000;
    });
    hand(work(FocuserWork::Kind::Connect));
    bool seen = false;
    ASSERT_TRUE(settles([&](const FocuserSnapshot& s) {
        if (!s.connected) return false;
        EXPECT_TRUE(s.moving) << "connected at " << s.position << " and called standing";
        EXPECT_FALSE(s.connecting);
        seen = true;
        return true;
    }));
    EXPECT_TRUE(seen);
    EXPECT_NE(now().moveNote.find("on its own"), std::string::npos) << now().moveNote;
    // Its position goes on with it.
    const int first = now().position;
    ASSERT_TRUE(settles([&](const FocuserSnapshot& s) { return s.position > first + 200; }, 3));
    EXPECT_TRUE(now().moving);
}

// Only the last wish counts: a flood of connects and disconnects while one
// connect is under way leaves at most one open or close to do after it, and
// everyone who waits for the link is answered.
TEST_F(FocuserOwnerTest, AFloodOfConnectsAndDisconnectsLeavesAtMostOneToDo) {
    for (const bool lastConnects : {true, false}) {
        SCOPED_TRACE(lastConnects ? "the last wish connects" : "the last wish disconnects");
        fake.set([](FakeDriver& d) {
            d.holdOpen = true;
            d.openEntered = false;
        });
        hand(work(FocuserWork::Kind::Disconnect));
        ASSERT_TRUE(
            reaches([](const FocuserSnapshot& s) { return !s.connected && !s.connecting; }));
        hand(work(FocuserWork::Kind::Connect));
        ASSERT_TRUE(reaches(
            [&] { return fake.read<bool>([](const FakeDriver& d) { return d.openEntered; }); }));
        const int opens = fake.read<int>([](const FakeDriver& d) { return d.opens; });
        const int closes = fake.read<int>([](const FakeDriver& d) { return d.closes; });
        std::atomic<int> answered{0};
        std::vector<std::thread> clients;
        for (int c = 0; c < 2; ++c) {
            clients.emplace_back([&, c] {
                for (int i = 0; i < 200; ++i) {
                    const bool on = (i + c) % 2 == 0;
                    hand(work(on ? FocuserWork::Kind::Connect : FocuserWork::Kind::Disconnect));
                    owner->whenLinkSettled([&](const FocuserSnapshot&) { ++answered; });
                }
            });
        }
        for (auto& t : clients) t.join();
        hand(work(lastConnects ? FocuserWork::Kind::Connect : FocuserWork::Kind::Disconnect));
        fake.releaseOpen();
        ASSERT_TRUE(settles([&](const FocuserSnapshot& s) {
            return s.connected == lastConnects && !s.connecting && answered == 400;
        }));
        const int opened = fake.read<int>([](const FakeDriver& d) { return d.opens; }) - opens;
        const int closed = fake.read<int>([](const FakeDriver& d) { return d.closes; }) - closes;
        EXPECT_EQ(opened, 1) << "the connect under way, and no other";
        EXPECT_LE(closed, lastConnects ? 0 : 1);
        // Nothing is left over to open or close later.
        settles([](const FocuserSnapshot&) { return false; }, 1);
        EXPECT_EQ(fake.read<int>([](const FakeDriver& d) { return d.opens; }) - opens, opened);
        EXPECT_EQ(fake.read<int>([](const FakeDriver& d) { return d.closes; }) - closes, closed);
    }
}

// The owner knows where the focuser stands: before a move the driver alone
// asks it (startMove reads the position itself), so one position query goes
// on the wire, not two.
TEST_F(FocuserOwnerTest, AMoveAsksThePositionOnceThroughTheDriver) {
    connect();
    ASSERT_TRUE(settles(standing));
    fake.set([](FakeDriver& d) { d.holdStart = true; });
    const int reads = fake.read<int>([](const FakeDriver& d) { return d.positionReads; });
    hand(work(FocuserWork::Kind::Move, 1050));
    ASSERT_TRUE(reaches(
        [&] { return fake.read<bool>([](const FakeDriver& d) { return d.startEntered; }); }));
    EXPECT_EQ(fake.read<int>([](const FakeDriver& d) { return d.positionReads; }), reads)
        << "the owner read the position before the driver's own read";
    fake.set([](FakeDriver& d) { d.holdStart = false; });
    ASSERT_TRUE(settles(standing));
    EXPECT_EQ(now().position, 1050);
}

// Between the legs of a long move the focuser is still on its way: IsMoving
// stays true, and the position is where the focuser said it was, never the
// final target before it is there.
TEST_F(FocuserOwnerTest, BetweenLegsTheMoveIsStillUnderWay) {
    connect();
    fake.set([](FakeDriver& d) { d.holdAfterDone = true; });
    hand(work(FocuserWork::Kind::Move, 1250));
    for (int leg = 1; leg <= 3; ++leg) {
        SCOPED_TRACE("at the DONE of leg " + std::to_string(leg));
        ASSERT_TRUE(settles([&](const FocuserSnapshot&) {
            return fake.read<bool>([](const FakeDriver& d) { return d.doneRead; });
        }));
        const FocuserSnapshot s = now();
        EXPECT_TRUE(s.moving);
        EXPECT_LE(s.position, fake.where());
        EXPECT_NE(s.position, 1250);
        fake.set([](FakeDriver& d) {
            d.doneRead = false;
            d.holdAfterDone = false;
        });
        if (leg < 3) {
            // The next leg goes out at once; its DONE is held again.
            ASSERT_TRUE(reaches([&] { return fake.movesSent().size() == 1u + leg; }));
            fake.set([](FakeDriver& d) { d.holdAfterDone = true; });
        }
    }
    ASSERT_TRUE(settles(standing));
    EXPECT_EQ(now().position, 1250);
    EXPECT_EQ(fake.movesSent(), (std::vector<int>{100, 100, 50}));
}

// A disconnect leaves the focuser standing whatever moves it: a move left
// running elsewhere, one that ignored its halt, or one whose halt the
// disconnect asked for was lost on the line (the driver, which started no
// move, calls it standing all along).
TEST_F(FocuserOwnerTest, ADisconnectHaltsAFocuserThatMovesOnWithoutThisOwner) {
    struct Case {
        const char* what;
        bool ignoredHalt;
        int haltsLost;
    };
    const Case cases[] = {{"moving on its own", false, 0},
                          {"after a halt it ignored", true, 0},
                          {"moving on its own, the first halt lost", false, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const bool ignoredHalt = c.ignoredHalt;
        fake.set([&](FakeDriver& d) {
            d.stepsPerPoll = 1;
            d.ignoreHalt = ignoredHalt;
        });
        connect();
        ASSERT_TRUE(settles(standing));
        if (ignoredHalt) {
            const int from = fake.where();
            hand(work(FocuserWork::Kind::Move, from + 100));
            ASSERT_TRUE(settles([&](const FocuserSnapshot& s) { return s.position > from + 5; }));
            owner->halt();
            // Past the halt's grace, still moving: watched, and IsMoving.
            ASSERT_TRUE(settles([](const FocuserSnapshot& s) {
                return s.lastMove && s.lastMove->halt == MoveEnding::Halt::Ignored;
            }));
            fake.set([](FakeDriver& d) { d.ignoreHalt = false; });
        } else {
            fake.set([](FakeDriver& d) {
                d.focuserMoving = true;
                d.target = d.at + 3000;
            });
            ASSERT_TRUE(settles([](const FocuserSnapshot& s) { return s.moving; }, 3));
        }
        ASSERT_TRUE(fake.moving());
        const int halts = fake.haltsSent();
        fake.set([&](FakeDriver& d) { d.haltsLost = c.haltsLost; });
        hand(work(FocuserWork::Kind::Disconnect));
        ASSERT_TRUE(
            settles([](const FocuserSnapshot& s) { return !s.connected && !s.connecting; }));
        EXPECT_FALSE(now().moving);
        EXPECT_GT(fake.haltsSent(), halts) << "let go of while it moved";
        EXPECT_FALSE(fake.moving());
        EXPECT_FALSE(fake.linkIsOpen());
        fake.set([](FakeDriver& d) { d.stepsPerPoll = 40; });
    }
}

// A halt that does not go out is told, whether or not a move was under way.
TEST_F(FocuserOwnerTest, AHaltThatDoesNotGoOutIsTold) {
    connect();
    fake.set([](FakeDriver& d) { d.haltFailure = SerialPortError::WriteStalled; });
    owner->halt();
    ASSERT_TRUE(settles([](const FocuserSnapshot& s) { return !s.moveNote.empty(); }));
    EXPECT_NE(now().moveNote.find("did not go out"), std::string::npos) << now().moveNote;
    EXPECT_NE(now().moveNote.find("306"), std::string::npos) << now().moveNote;
    EXPECT_FALSE(now().moving);
}

}  // namespace

namespace {

// The legs a move takes to take up the backlash, as the focuser receives
// them: past the target and back when the move goes against the final
// direction, straight otherwise, the overshoot cut at a limit and said so.
struct ApproachCase {
    const char* name;
    int from;
    int target;
    int backlash;
    std::vector<int> moves;
    bool cut;
};

void PrintTo(const ApproachCase& c, std::ostream* os) { *os << c.name; }

class FocuserOwnerApproachTest : public FocuserOwnerTest,
                                 public ::testing::WithParamInterface<ApproachCase> {
protected:
    // An owner whose legs are as long as the driver's, with the backlash stored.
    void restart(int backlash) {
        owner->shutdown();
        FocuserOwner::Timing timing;
        timing.followPollMs = PollMs;
        timing.watchPollMs = PollMs;
        timing.idleReadMs = 1000;
        FocuserOptions options;
        options.backlash = backlash;
        owner = std::make_unique<FocuserOwner>(
            FocuserOwner::Driver{
                fake, fake, fake, fake, [] { return std::string(); }, {}, {}, {}, {}, {}},
            timing, options, clock);
        owner->start();
    }
};

TEST_P(FocuserOwnerApproachTest, EndsAtTheTargetMovingTheFinalWay) {
    const ApproachCase& c = GetParam();
    fake.set([&](FakeDriver& d) {
        d.at = d.target = c.from;
        d.stepsPerPoll = 400;
    });
    restart(c.backlash);
    connect();
    hand(work(FocuserWork::Kind::Move, c.target));
    // IsMoving from the first leg to the focuser seen standing at the target:
    // standing anywhere on the way would be a client told the move is over.
    ASSERT_TRUE(settles(standing));
    EXPECT_EQ(now().position, c.target) << "called standing on the way";
    EXPECT_EQ(fake.where(), c.target);
    EXPECT_EQ(fake.movesSent(), c.moves);
    EXPECT_EQ(fake.haltsSent(), 0);
    EXPECT_EQ(now().moveNote, "");
    EXPECT_EQ(!now().approachNote.empty(), c.cut) << now().approachNote;
}

INSTANTIATE_TEST_SUITE_P(
    Approaches, FocuserOwnerApproachTest,
    ::testing::Values(ApproachCase{"NoBacklash", 1000, 900, 0, {-100}, false},
                      ApproachCase{"InwardEndingOutward", 1000, 900, 80, {-180, 80}, false},
                      ApproachCase{
                          "OutwardEndingOutwardGoesStraight", 1000, 1100, 80, {100}, false},
                      ApproachCase{"OutwardEndingInward", 1000, 1100, -80, {180, -80}, false},
                      ApproachCase{"InwardEndingInwardGoesStraight", 1000, 900, -80, {-100}, false},
                      ApproachCase{"CutAtTheInnerLimit", 1000, 30, 80, {-1000, 30}, true},
                      ApproachCase{"TargetAtTheInnerLimit", 1000, 0, 80, {-1000}, true},
                      ApproachCase{"CutAtTheOuterLimit", 59950, 59990, -80, {50, -10}, true},
                      ApproachCase{"AlreadyThere", 1000, 1000, 80, {}, false}),
    [](const ::testing::TestParamInfo<ApproachCase>& info) { return info.param.name; });

// A halt during the overshoot stops the whole approach: the way back is
// never sent, and the focuser stands where the halt left it.
TEST_F(FocuserOwnerApproachTest, AHaltInTheOvershootSendsNoWayBack) {
    fake.set([](FakeDriver& d) { d.stepsPerPoll = 1; });
    restart(80);
    connect();
    hand(work(FocuserWork::Kind::Move, 900));
    ASSERT_TRUE(settles([](const FocuserSnapshot& s) { return s.position < 995; }));
    owner->halt();
    ASSERT_TRUE(settles(standing));
    EXPECT_EQ(fake.movesSent(), std::vector<int>{-180});
    EXPECT_FALSE(fake.moving());
    EXPECT_EQ(now().position, fake.where());
}

}  // namespace

namespace {

// Compensation at `stepsPerDegree`, with its dead band and averaging window.
FocuserOptions following(double stepsPerDegree, double band, double windowSeconds) {
    FocuserOptions o;
    o.stepsPerDegree = stepsPerDegree;
    o.deadBandDegrees = band;
    o.averagingMinutes = windowSeconds / 60;
    return o;
}

// Temperature compensation over the fake driver with the clock held: the
// owner reads the temperature every 50 ms of the clock while the focuser
// stands, and decides after each reading.
class FocuserOwnerCompensationTest : public FocuserOwnerTest {
protected:
    using Store = std::function<std::string(const FocuserOptions&, const FocuserOptions&)>;

    void restart(const FocuserOptions& options, Store store = {}) {
        owner->shutdown();
        FocuserOwner::Timing timing;
        timing.followPollMs = PollMs;
        timing.watchPollMs = PollMs;
        timing.idleReadMs = 50;
        timing.haltGraceMs = 300;
        timing.focusPointMs = 1000;
        owner = std::make_unique<FocuserOwner>(FocuserOwner::Driver{fake,
                                                                    fake,
                                                                    fake,
                                                                    fake,
                                                                    [] { return std::string(); },
                                                                    haltThrough,
                                                                    std::move(store),
                                                                    {},
                                                                    {},
                                                                    {}},
                                               timing, options, clock);
        owner->start();
    }
    void tempComp(bool on) {
        FocuserWork w = work(FocuserWork::Kind::TempComp);
        w.on = on;
        hand(w);
        ASSERT_TRUE(settles([&](const FocuserSnapshot& s) {
            return s.tempComp == on && (!on || s.compensationReference.has_value());
        }));
    }
    void reads(double celsius) {
        fake.set([&](FakeDriver& d) { d.reading = celsius; });
    }
    // The halt the owner is given, as the server gives it its session's
    // (empty: the driver's abortMove).
    std::function<int()> haltThrough;

    // Lets the clock run, `meanwhile` checked at every step of it.
    void passes(double seconds, const std::function<void()>& meanwhile = {}) {
        settles([](const FocuserSnapshot&) { return false; }, seconds, meanwhile);
    }
};

// The rules as a table: the sensor reads each step's temperature for its
// seconds, and the focuser receives exactly these moves (or, where the
// average's pace decides them, ends at this position through moves that
// only ever go one way).
struct RuleCase {
    const char* name;
    FocuserOptions options;
    bool on;
    std::vector<std::pair<double, double>> readings;  // °C, for seconds
    std::vector<int> moves;                           // exactly, unless `anyWay`
    int position;
    bool anyWay = false;
};

void PrintTo(const RuleCase& c, std::ostream* os) { *os << c.name; }

class FocuserOwnerRuleTest : public FocuserOwnerCompensationTest,
                             public ::testing::WithParamInterface<RuleCase> {};

TEST_P(FocuserOwnerRuleTest, MovesAsTheAveragedTemperatureCallsFor) {
    const RuleCase& c = GetParam();
    restart(c.options);
    connect();
    if (c.on) tempComp(true);
    for (const auto& [celsius, seconds] : c.readings) {
        reads(celsius);
        passes(seconds);
    }
    ASSERT_TRUE(settles(standing));
    const std::vector<int> sent = fake.movesSent();
    if (c.anyWay) {
        for (std::size_t i = 1; i < sent.size(); ++i) {
            EXPECT_EQ(sent[i] > 0, sent[0] > 0) << "moved back and forth";
        }
        EXPECT_FALSE(sent.empty());
        // Where the average's pace decides, the end is known only to the
        // dead band's worth of steps: how far the average had come by the
        // owner's last sample depends on how its thread kept up with the clock.
        const double slack = c.options.deadBandDegrees * std::abs(c.options.stepsPerDegree);
        EXPECT_LE(std::abs(fake.where() - c.position), slack) << fake.where();
        EXPECT_EQ(now().position, fake.where());
    } else {
        EXPECT_EQ(sent, c.moves);
        EXPECT_EQ(fake.where(), c.position);
        EXPECT_EQ(now().position, c.position);
    }
    EXPECT_EQ(fake.haltsSent(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Rules, FocuserOwnerRuleTest,
    ::testing::Values(
        // Warmer by a degree at -10 steps/°C: 10 steps inward, once.
        RuleCase{"FollowsTheTemperature", following(-10, 0.5, 0), true, {{11.5, 0.5}}, {10}, 1010},
        RuleCase{"OffMovesNothing", following(-10, 0.5, 0), false, {{2.5, 0.5}}, {}, 1000},
        RuleCase{"NothingWithinTheDeadBand",
                 following(-10, 0.5, 0),
                 true,
                 {{12.1, 0.5}, {12.9, 0.5}},
                 {},
                 1000},
        // Each move counts its band from the temperature it was sent at, and
        // each target from the reference, so rounding never adds up.
        RuleCase{"TheBandCountsFromTheLastMove",
                 following(-10, 0.5, 0),
                 true,
                 {{12.0, 0.5}, {12.3, 0.5}, {12.6, 0.5}, {11.4, 0.5}},
                 {5, -6, 12},
                 1011},
        RuleCase{"AJumpOfTheSensorIsAveragedAway",
                 following(-10, 0.5, 5),
                 true,
                 {{12.5, 5.5}, {20, 0.05}, {12.5, 0.5}},
                 {},
                 1000},
        RuleCase{"ASteadyChangeIsFollowedOneWay",
                 following(-10, 0.5, 1),
                 true,
                 {{11.5, 0.5}, {10.5, 0.5}, {9.5, 2}},
                 {},
                 1030,
                 true},
        RuleCase{"NeverBeyondALimit", following(-10000, 0, 0), true, {{13.5, 0.5}}, {-1000}, 0}),
    [](const ::testing::TestParamInfo<RuleCase>& info) { return info.param.name; });

// Never during a client's move: the temperature that changes meanwhile moves
// nothing until the client's move has ended, and compensation then counts
// from where that move left the focuser, at the temperature then.
TEST_F(FocuserOwnerCompensationTest, NoCompensatingMoveDuringAClientsMove) {
    fake.set([](FakeDriver& d) { d.stepsPerPoll = 5; });
    restart(following(-10, 0.5, 0));
    connect();
    tempComp(true);
    hand(work(FocuserWork::Kind::Move, 1400));
    ASSERT_TRUE(settles([](const FocuserSnapshot& s) { return s.position > 1050; }));
    reads(10.5);
    ASSERT_TRUE(settles(standing));
    EXPECT_EQ(fake.movesSent(), std::vector<int>{400});
    passes(0.5);
    EXPECT_EQ(fake.where(), 1400) << "compensated for what changed during the client's move";
    ASSERT_TRUE(now().compensationReference);
    EXPECT_EQ(now().compensationReference->position, 1400);
    EXPECT_EQ(now().compensationReference->temperature, 10.5);
    reads(9.5);
    passes(0.5);
    ASSERT_TRUE(settles(standing));
    EXPECT_EQ(fake.where(), 1410);
}

// A compensating move that does not arrive is sent once, as every move is:
// the same temperature never sends it again.
TEST_F(FocuserOwnerCompensationTest, ACompensatingMoveIsSentOnce) {
    restart(following(-10, 0.5, 0));
    connect();
    tempComp(true);
    fake.set([](FakeDriver& d) { d.stuck = true; });
    reads(11.5);
    passes(1);
    ASSERT_TRUE(settles(standing));
    EXPECT_EQ(fake.movesSent(), std::vector<int>{10});
    EXPECT_NE(now().moveNote.find("not at its target"), std::string::npos) << now().moveNote;
    EXPECT_TRUE(now().tempComp) << "compensation goes on";
}

// Every halt of a compensating move goes through the halt the owner is
// given, as a client's move's do: a client's halt, the halt of a
// compensating move that gives way to a client's move, and the one at
// shutdown.
TEST_F(FocuserOwnerCompensationTest, ACompensatingMovesHaltsGoThroughTheOwnersHalt) {
    enum class Ending { ClientHalt, ClientMove, Shutdown };
    // Shutdown last: the owner it ends is not started again.
    for (const Ending ending : {Ending::ClientHalt, Ending::ClientMove, Ending::Shutdown}) {
        const char* const name = ending == Ending::ClientHalt   ? "a client's halt"
                                 : ending == Ending::ClientMove ? "a client's move"
                                                                : "shutdown";
        SCOPED_TRACE(name);
        fake.set([](FakeDriver& d) {
            d.at = d.target = 1000;
            d.stepsPerPoll = 2;
            d.moves.clear();
            d.halts = 0;
        });
        std::atomic<int> through{0};
        haltThrough = [&] {
            ++through;
            return fake.abortMove();
        };
        reads(12.5);
        restart(following(-100, 0.5, 0));
        connect();
        tempComp(true);
        reads(11.5);
        ASSERT_TRUE(settles([](const FocuserSnapshot& s) { return s.compensating; }));
        ASSERT_TRUE(reaches([&] { return fake.movesSent().size() == 1; }));
        if (ending == Ending::ClientHalt) {
            owner->halt();
            ASSERT_TRUE(settles(standing));
        } else if (ending == Ending::ClientMove) {
            hand(work(FocuserWork::Kind::Move, 900));
            ASSERT_TRUE(settles(
                [&](const FocuserSnapshot& s) { return !s.moving && fake.where() == 900; }));
        } else {
            owner->shutdown();
        }
        EXPECT_EQ(through.load(), fake.haltsSent()) << "a halt went past the owner's halt";
        if (ending != Ending::ClientMove) {
            EXPECT_GE(through.load(), 1);
        }
        EXPECT_FALSE(fake.moving());
    }
}

// A halt stops a compensating move as any other, and compensation does not
// send it again; a client's move asked during one is carried out after it.
TEST_F(FocuserOwnerCompensationTest, AHaltStopsACompensatingMoveAndAClientsMoveFollowsOne) {
    for (const bool halted : {true, false}) {
        SCOPED_TRACE(halted ? "halted" : "a client's move asked meanwhile");
        fake.set([](FakeDriver& d) {
            d.at = d.target = 1000;
            d.stepsPerPoll = 2;
            d.moves.clear();
            d.halts = 0;
        });
        reads(12.5);
        restart(following(-100, 0.5, 0));
        connect();
        tempComp(true);
        reads(11.5);
        ASSERT_TRUE(settles([](const FocuserSnapshot& s) { return s.compensating; }));
        // Out on the wire, and under way.
        ASSERT_TRUE(reaches([&] { return fake.movesSent().size() == 1; }));
        EXPECT_TRUE(now().moving);
        bool calledStanding = false;
        if (halted) {
            owner->halt();
        } else {
            hand(work(FocuserWork::Kind::Move, 900));
            EXPECT_FALSE(now().compensating) << "a client's move is what is under way now";
        }
        ASSERT_TRUE(settles(standing, 30, [&] {
            if (!halted && !now().moving && fake.where() != 900) calledStanding = true;
        }));
        EXPECT_FALSE(calledStanding);
        passes(0.5);
        if (halted) {
            EXPECT_EQ(fake.movesSent(), std::vector<int>{100});
            EXPECT_EQ(fake.haltsSent(), 1);
            EXPECT_LT(fake.where(), 1100);
        } else {
            EXPECT_EQ(fake.movesSent(), (std::vector<int>{100, -200}));
            EXPECT_EQ(fake.where(), 900) << "compensation moved it on from the client's target";
        }
        EXPECT_FALSE(fake.moving());
    }
}

// TempComp's own state outlives a restart only when the user said so.
TEST_F(FocuserOwnerCompensationTest, TempCompOutlivesARestartOnlyWhenAskedTo) {
    for (const bool kept : {true, false}) {
        SCOPED_TRACE(kept ? "kept" : "not kept");
        FocuserOptions stored = following(-10, 0.5, 0);
        stored.keepTempComp = kept;
        restart(stored, [&](const FocuserOptions& now, const FocuserOptions&) {
            stored = now;
            return std::string();
        });
        connect();
        tempComp(true);
        EXPECT_EQ(stored.tempComp, kept);
        restart(stored);
        EXPECT_EQ(now().tempComp, kept);
        connect();
        reads(11.5);
        passes(0.5);
        ASSERT_TRUE(settles(standing));
        EXPECT_EQ(fake.where(), kept ? 1010 : 1000);
        fake.set([](FakeDriver& d) {
            d.at = d.target = 1000;
            d.reading = 12.5;
            d.moves.clear();
        });
    }
}

// Where a client left the focuser standing, at the temperature read as its
// move ended, is a focus point, kept through the store and in the snapshot;
// the plot's records mark the client's move and compensation's.
TEST_F(FocuserOwnerCompensationTest, AFocusPointIsTakenWhereAClientLeftTheFocuserStanding) {
    std::vector<FocusPoint> stored;
    owner->shutdown();
    FocuserOwner::Timing timing;
    timing.followPollMs = timing.watchPollMs = PollMs;
    timing.idleReadMs = 50;
    timing.focusPointMs = 1000;
    FocuserOwner::Driver driver{fake,
                                fake,
                                fake,
                                fake,
                                [] { return std::string(); },
                                {},
                                {},
                                [&](const std::vector<FocusPoint>& all) {
                                    stored = all;
                                    return std::string();
                                },
                                [] { return std::int64_t{1700000000}; },
                                {}};
    owner = std::make_unique<FocuserOwner>(driver, timing, following(-10, 0.5, 0), clock);
    owner->keep({{1690000000, 29000, 20.0}});
    owner->start();
    connect();
    tempComp(true);
    hand(work(FocuserWork::Kind::Move, 1100));
    ASSERT_TRUE(settles(standing));
    reads(11.5);
    ASSERT_TRUE(settles([](const FocuserSnapshot& s) { return s.focusPoints->size() == 2; }, 3));
    const FocusPoint p = now().focusPoints->back();
    EXPECT_EQ(p.position, 1100) << "the client's position, not compensation's";
    EXPECT_EQ(p.temperature, 12.5) << "as the client's move ended";
    ASSERT_EQ(stored.size(), 2u);
    EXPECT_EQ(stored[0].position, 29000) << "the points kept from before stay";
    EXPECT_EQ(fake.where(), 1110);
    std::vector<FocusHistoryRecord::Mark> marks;
    for (const auto& r : *now().history) {
        if (r.mark != FocusHistoryRecord::Mark::None) marks.push_back(r.mark);
    }
    EXPECT_EQ(marks,
              (std::vector<FocusHistoryRecord::Mark>{FocusHistoryRecord::Mark::ClientMove,
                                                     FocusHistoryRecord::Mark::FocusRunEnd,
                                                     FocusHistoryRecord::Mark::CompensatingMove}));
    hand(work(FocuserWork::Kind::ForgetFocusPoints));
    ASSERT_TRUE(settles([](const FocuserSnapshot& s) { return s.focusPoints->empty(); }));
    EXPECT_TRUE(stored.empty());
}

}  // namespace
