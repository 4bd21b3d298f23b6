#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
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

// A driver whose focuser moves a step count per poll, with failures on
// demand and a gate that holds openLink until the test lets it go. It
// records every call that reaches the focuser.
class FakeDriver : public LinkInterface,
                   public FocuserGotoInterface2,
                   public FocuserTemperatureInterface,
                   public SerialPortParams2Interface {
public:
    int openLink() override {
        std::unique_lock<std::mutex> guard(lock);
        gateOpen.wait(guard, [this] { return !holdOpen; });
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
        std::lock_guard<std::mutex> guard(lock);
        if (positionFailure) return positionFailure;
        if (moving) {
            const int left = target - at;
            at += std::clamp(left, -stepsPerPoll, stepsPerPoll);
            moving = at != target;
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
        std::lock_guard<std::mutex> guard(lock);
        ++halts;
        moving = false;
        return 0;
    }
    int startMove(const int& steps) override {
        std::lock_guard<std::mutex> guard(lock);
        moves.push_back(steps);
        if (startFailure) return startFailure;
        target = at + steps;
        moving = steps != 0;
        return 0;
    }
    int isMoveComplete(bool& out) override {
        out = !moving;
        return 0;
    }
    int endMove() override { return 0; }
    int stepChoiceCount() override { return 0; }
    int stepChoice(const int&, HostString&, int&) override { return 0; }
    int defaultStepChoice() override { return 0; }

    int getTemperature(double& out) override {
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
        std::lock_guard<std::mutex> guard(lock);
        holdOpen = false;
        gateOpen.notify_all();
    }
    std::vector<int> movesSent() {
        std::lock_guard<std::mutex> guard(lock);
        return moves;
    }
    int haltsSent() {
        std::lock_guard<std::mutex> guard(lock);
        return halts;
    }
    int where() {
        std::lock_guard<std::mutex> guard(lock);
        return at;
    }
    void failPosition(int code) {
        std::lock_guard<std::mutex> guard(lock);
        positionFailure = code;
    }

    std::mutex lock;
    std::condition_variable gateOpen;
    bool holdOpen = false;
    std::atomic<bool> linked{false};
    std::atomic<bool> moving{false};
    int at = 1000;
    int target = 1000;
    int stepsPerPoll = 40;
    int positionFailure = 0;
    int startFailure = 0;
    double reading = 12.5;
    int halts = 0;
    int closes = 0;
    std::vector<int> moves;
};

FocuserWork work(FocuserWork::Kind kind, int target = 0) {
    FocuserWork w;
    w.kind = kind;
    w.target = target;
    return w;
}

class FocuserOwnerTest : public ::testing::Test {
protected:
    void SetUp() override {
        FocuserOwner::Timing timing;
        timing.followPollMs = 1;
        timing.idleReadMs = 5;
        timing.largestMove = 100;
        owner = std::make_unique<FocuserOwner>(
            FocuserOwner::Driver{fake, fake, fake, fake, [] { return std::string(); }}, timing);
        owner->start();
    }
    void TearDown() override { owner->shutdown(); }

    void hand(FocuserWork w) {
        owner->exchange([&](const FocuserSnapshot&) { return w; });
    }
    // Waits for the owner's thread to reach a state; the bound only stops a broken test.
    bool reaches(const std::function<bool(const FocuserSnapshot&)>& condition) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < end) {
            if (condition(owner->snapshot())) return true;
            std::this_thread::yield();
        }
        return false;
    }
    void connect() {
        hand(work(FocuserWork::Kind::Connect));
        ASSERT_TRUE(reaches([](const FocuserSnapshot& s) { return s.connected; }));
    }

    FakeDriver fake;
    std::unique_ptr<FocuserOwner> owner;
};

TEST_F(FocuserOwnerTest, ConnectReadsPositionLimitAndTemperature) {
    connect();
    EXPECT_TRUE(reaches([](const FocuserSnapshot& s) { return s.haveTemperature; }));
    const FocuserSnapshot s = owner->snapshot();
    EXPECT_FALSE(s.connecting);
    EXPECT_EQ(s.position, 1000);
    EXPECT_EQ(s.maxStep, 60000);
    EXPECT_EQ(s.temperature, 12.5);
    EXPECT_EQ(s.storedPort, "/dev/fake");
}

TEST_F(FocuserOwnerTest, TheNoReadingValueIsNeverATemperature) {
    fake.reading = TovarinDriver::NoTemperature;
    connect();
    // Several idle reads later there is still no reading.
    fake.failPosition(0);
    for (int i = 0; i < 5; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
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
    ASSERT_TRUE(reaches([](const FocuserSnapshot& s) { return !s.moving; }));
    EXPECT_EQ(owner->snapshot().position, 1250);
    EXPECT_EQ(fake.movesSent(), (std::vector<int>{100, 100, 50}));
    EXPECT_EQ(fake.haltsSent(), 0);
}

TEST_F(FocuserOwnerTest, AHaltDropsAMoveNotYetStarted) {
    fake.holdOpen = true;
    hand(work(FocuserWork::Kind::Connect));
    hand(work(FocuserWork::Kind::Move, 5000));
    EXPECT_EQ(owner->halt(), 0);
    EXPECT_FALSE(owner->snapshot().moving);
    fake.releaseOpen();
    ASSERT_TRUE(reaches([](const FocuserSnapshot& s) { return s.connected; }));
    hand(work(FocuserWork::Kind::Disconnect));
    ASSERT_TRUE(reaches([](const FocuserSnapshot& s) { return !s.connected && !s.connecting; }));
    EXPECT_TRUE(fake.movesSent().empty());
}

TEST_F(FocuserOwnerTest, AFailedStartIsKeptForPositionAndEndsTheMove) {
    fake.startFailure = 209;
    connect();
    hand(work(FocuserWork::Kind::Move, 1050));
    ASSERT_TRUE(reaches([](const FocuserSnapshot& s) { return !s.moving; }));
    EXPECT_EQ(owner->snapshot().motionFault, 209);
    EXPECT_TRUE(owner->snapshot().connected);
}

TEST_F(FocuserOwnerTest, AHangUpClosesTheLinkAndSaysWhy) {
    connect();
    fake.failPosition(SerialPortError::HungUp);
    ASSERT_TRUE(reaches([](const FocuserSnapshot& s) { return !s.connected; }));
    const FocuserSnapshot s = owner->snapshot();
    EXPECT_NE(s.linkNote.find("went away"), std::string::npos) << s.linkNote;
    EXPECT_NE(s.linkNote.find("304"), std::string::npos) << s.linkNote;
    EXPECT_FALSE(fake.linkIsOpen());
    fake.failPosition(0);
    connect();
    EXPECT_EQ(owner->snapshot().linkNote, "");
}

TEST_F(FocuserOwnerTest, ADisconnectDoesNotWaitForTheMoveAndLeavesTheFocuserStanding) {
    fake.stepsPerPoll = 1;
    connect();
    hand(work(FocuserWork::Kind::Move, 1100));
    ASSERT_TRUE(reaches([&](const FocuserSnapshot& s) { return s.position > 1002; }));
    hand(work(FocuserWork::Kind::Disconnect));
    ASSERT_TRUE(reaches([](const FocuserSnapshot& s) { return !s.connected && !s.connecting; }));
    EXPECT_FALSE(owner->snapshot().moving);
    EXPECT_EQ(fake.haltsSent(), 1);
    EXPECT_FALSE(fake.moving);
    EXPECT_LT(fake.where(), 1100);
}

TEST_F(FocuserOwnerTest, ShutdownHaltsAMoveUnderWayAndClosesTheLink) {
    fake.stepsPerPoll = 1;
    connect();
    hand(work(FocuserWork::Kind::Move, 1100));
    ASSERT_TRUE(reaches([&](const FocuserSnapshot& s) { return s.position > 1002; }));
    owner->shutdown();
    EXPECT_EQ(fake.haltsSent(), 1);
    EXPECT_FALSE(fake.moving);
    EXPECT_FALSE(fake.linkIsOpen());
}

}  // namespace
