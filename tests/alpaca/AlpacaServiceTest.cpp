/*
 * Runs the service over two owners whose drivers are fakes, to show that a connect that never
 * returns on one focuser delays no request for the other. Requests go straight into the service's
 * handler, without a network, and each is waited for through a promise. The drivers are called
 * from other threads than the test's, so the test looks at them only through locked helpers. The
 * hung driver has to be let go before the owners are shut down.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "FocuserGotoInterface2.h"
#include "FocuserTemperatureInterface.h"
#include "HostString.h"
#include "LinkInterface.h"
#include "SerialPortParams2Interface.h"
#include "alpaca/AlpacaService.h"
#include "alpaca/FocuserOwner.h"

namespace {

using Json = nlohmann::json;

// A focuser whose moves end as soon as they are sent, or one that hangs in
// openLink until let go, as one whose serial port blocks does. Every call
// that reaches it is counted.
class GatedDriver : public LinkInterface,
                    public FocuserGotoInterface2,
                    public FocuserTemperatureInterface,
                    public SerialPortParams2Interface {
public:
    // Announces its arrival to waitEntered() and then waits on the same condition variable until
    // letGo(). Waiting releases the lock, so the test can still read the counters while the
    // connect hangs.
    int openLink() override {
        std::unique_lock<std::mutex> guard(lock);
        ++calls;
        entered = true;
        gate.notify_all();
        gate.wait(guard, [this] { return !hangs; });
        linked = true;
        return 0;
    }
    int closeLink() override {
        linked = false;
        return 0;
    }
    bool linkIsOpen() override { return linked; }
    int position(int& out) override {
        return count([&] { out = at; });
    }
    // The assignment gives both the limit and the return code, as each is 0.
    int minimumLimit(int& out) override { return out = 0; }
    int maximumLimit(int& out) override {
        out = 60000;
        return 0;
    }
    int abortMove() override {
        return count([&] { ++halts; });
    }
    int startMove(const int& steps) override {
        // The move is relative and arrives at once: from 1000, a move of 500 leaves the focuser at
        // 1500.
        return count([&] {
            moves.push_back(steps);
            at += steps;
        });
    }
    int isMoveComplete(bool& out) override {
        out = true;
        return 0;
    }
    int endMove() override { return 0; }
    int stepChoiceCount() override { return 0; }
    int stepChoice(const int&, HostString&, int&) override { return 0; }
    int defaultStepChoice() override { return 0; }
    int getTemperature(double& out) override {
        return count([&] { out = 12.5; });
    }
    void getPortName(HostString& out) const override { out.setText("/dev/fake"); }
    void setPortName(const char*) override {}
    int getBaudRate() const override { return 9600; }
    void setBaudRate(int) override {}
    bool baudRateIsFixed() const override { return true; }
    int getParity() const override { return 0; }
    void setParity(int) override {}
    bool parityIsFixed() const override { return true; }

    // Runs the given function under the lock and reports success. The mutex is not recursive, so
    // that function must not call count() or read() itself.
    template <typename F>
    int count(F f) {
        std::lock_guard<std::mutex> guard(lock);
        ++calls;
        f();
        return 0;
    }
    // The flag changes under the lock, so an openLink() about to wait cannot miss it. A driver
    // that never hung is unaffected.
    void letGo() {
        std::lock_guard<std::mutex> guard(lock);
        hangs = false;
        gate.notify_all();
    }
    // Returns at once if openLink() was entered earlier, as the flag stays set; false means ten
    // seconds passed without it.
    bool waitEntered() {
        std::unique_lock<std::mutex> guard(lock);
        return gate.wait_for(guard, std::chrono::seconds(10), [this] { return entered; });
    }
    // Copies a field under the lock, so the test can look at it while an owner's thread is
    // writing.
    template <typename T>
    T read(T GatedDriver::*field) {
        std::lock_guard<std::mutex> guard(lock);
        return this->*field;
    }

    std::mutex lock;
    std::condition_variable gate;
    bool hangs = false;
    bool entered = false;
    // Atomic because the link functions touch it without taking the lock.
    std::atomic<bool> linked{false};
    int at = 1000;
    // Raised by openLink() and by whatever goes through count(); the limits, closeLink(),
    // linkIsOpen() and isMoveComplete() leave it alone.
    int calls = 0;
    int halts = 0;
    std::vector<int> moves;
};

// Two focusers behind one service: 0 hangs in its connect, 1 is well.
class AlpacaServiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Set before any owner is started, so no other thread can be reading it yet.
        hung.hangs = true;
        FocuserOwner::Timing timing;
        timing.followPollMs = 1;
        timing.watchPollMs = 1;
        timing.standingMs = 5;
        // A minute is far longer than the test should take, so that idle reads do not mix with the
        // calls its requests cause.
        timing.idleReadMs = 60000;
        for (GatedDriver* d : {&hung, &well}) {
            // One object serves as all four driver interfaces, so one lock and one counter cover
            // whatever the owner calls.
            owners.push_back(std::make_unique<FocuserOwner>(
                FocuserOwner::Driver{
                    *d, *d, *d, *d, [] { return std::string(); }, {}, {}, {}, {}, {}},
                timing));
            owners.back()->start();
        }
        AlpacaApi::Identity id;
        id.name = "Tovarin Focuser";
        // Names and owners are matched by place, and the place is the device number in the path:
        // focuser/1 is the well one. The service gets plain pointers, which stay valid because it
        // is declared after the owners and so destroyed before them.
        service = std::make_unique<AlpacaService>(
            AlpacaApi(id, {{"Tovarin Focuser 0", "uid-0"}, {"Tovarin Focuser 1", "uid-1"}}),
            std::vector<FocuserOwner*>{owners[0].get(), owners[1].get()}, nullptr);
    }
    void TearDown() override {
        // openLink() returns only once the gate is open, so this comes before the shutdown of the
        // owner that is inside it.
        hung.letGo();
        for (auto& o : owners) o->shutdown();
    }

    // The answer, as the network thread would send it; a deferred answer
    // is waited for (the test's bound only stops a broken test).
    Json ask(const std::string& method, const std::string& path, const std::string& body = "") {
        HttpRequest r;
        r.method = method;
        r.path = path;
        r.body = body;
        r.contentType = "application/x-www-form-urlencoded";
        // Shared with the callback, which may still run after this function has given up waiting;
        // the promise has to outlive both.
        auto answered = std::make_shared<std::promise<HttpResponse>>();
        std::future<HttpResponse> answer = answered->get_future();
        service->handle(r, [answered](HttpResponse response) { answered->set_value(response); });
        if (answer.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
            ADD_FAILURE() << method << " " << path << " was never answered";
            return Json();
        }
        const HttpResponse response = answer.get();
        EXPECT_EQ(response.status, 200) << path << ": " << response.body;
        // With exceptions off, a body that is not JSON parses to a discarded value.
        return Json::parse(response.body, nullptr, false);
    }

    GatedDriver hung;
    GatedDriver well;
    std::vector<std::unique_ptr<FocuserOwner>> owners;
    std::unique_ptr<AlpacaService> service;
};

TEST_F(AlpacaServiceTest, AFocuserHungInItsConnectHoldsNoRequestForAnother) {
    // This answer comes back while the driver's openLink() is still waiting, so an ErrorNumber of
    // 0 means the connect was accepted, not finished.
    EXPECT_EQ(ask("PUT", "/api/v1/focuser/0/connect").value("ErrorNumber", -1), 0);
    // Without this wait the requests below could all be answered before the hang had begun, and
    // would prove nothing.
    ASSERT_TRUE(hung.waitEntered());
    // Synchronous, and answered although focuser 0's connect never ends.
    EXPECT_EQ(ask("PUT", "/api/v1/focuser/1/connected", "Connected=true").value("ErrorNumber", -1),
              0);
    EXPECT_EQ(ask("GET", "/api/v1/focuser/1/connected").value("Value", false), true);
    EXPECT_EQ(ask("GET", "/api/v1/focuser/1/position").value("Value", -1), 1000);
    EXPECT_EQ(ask("PUT", "/api/v1/focuser/1/move", "Position=1500").value("ErrorNumber", -1), 0);
    // One deadline serves both waiting loops, so together they last ten seconds at most.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // A halt before the move went out would drop it unsent.
    while (well.read(&GatedDriver::moves).empty() && std::chrono::steady_clock::now() < end) {
        std::this_thread::yield();
    }
    EXPECT_EQ(ask("PUT", "/api/v1/focuser/1/halt").value("ErrorNumber", -1), 0);
    // The hung one answers too, from what its owner last published.
    EXPECT_EQ(ask("GET", "/api/v1/focuser/0/connecting").value("Value", false), true);
    // An error rather than a number: the link never opened, so no position was ever read.
    EXPECT_EQ(ask("GET", "/api/v1/focuser/0/position").value("ErrorNumber", -1), 0x407);

    // The halt's answer does not show that the driver has been called yet, so the counter is
    // awaited.
    while (well.read(&GatedDriver::halts) == 0 && std::chrono::steady_clock::now() < end) {
        std::this_thread::yield();
    }
    // The request named position 1500 and the focuser stood at 1000, so the driver is sent the
    // difference, 500.
    EXPECT_EQ(well.read(&GatedDriver::moves), std::vector<int>{500});
    // Once by the halt thread, and again after the move when it raced the move's leg.
    EXPECT_GE(well.read(&GatedDriver::halts), 1);
    // Nothing but its own connect reached the hung focuser.
    EXPECT_EQ(hung.read(&GatedDriver::calls), 1);
    EXPECT_EQ(hung.read(&GatedDriver::halts), 0);
    EXPECT_TRUE(hung.read(&GatedDriver::moves).empty());
}

}  // namespace
