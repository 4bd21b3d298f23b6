/*
 * Drives one served instance of three simulated focusers over HTTP to show that trouble with one
 * leaves the others alone, then a second instance of two to show that stored options are kept
 * apart. In the first test a background thread polls throughout while the test thread issues
 * moves, halts and replugs. Each step is checked from two sides: what the server answers, and what
 * the simulator itself did or heard on its line. The poller shares its tallies with the test
 * through a mutex, and it has to be joined before the server is torn down.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <array>
#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "served/HttpTestClient.h"
#include "served/ServedFocuser.h"
#include "simulator/WireGrammar.h"

namespace {

using Json = nlohmann::json;
using Clock = std::chrono::steady_clock;
using Command = WireGrammar::Command;

constexpr std::size_t Focusers = 3;
constexpr char Form[] = "Content-Type: application/x-www-form-urlencoded\r\n";

// Three simulated focusers behind one server, each on a pseudo-terminal and
// an instance of the plug-in of its own, all connected, while a client polls
// every one of them throughout.
class SeveralFocusersEndToEndTest : public ::testing::Test {
protected:
    // A failed start returns from here before the poller exists, and TearDown still runs. That is
    // why it asks whether the thread is joinable.
    void SetUp() override {
        ServedFocuser::Options o;
        o.pluginPath = TOVARIN_PLUGIN_PATH;
        o.line.focuser.position = 30000;
        o.line.focuser.stepsPerSecond = 4000;
        o.line.focuser.reportIntervalMs = 20;
        // Idle reads often enough that a hang-up is seen soon.
        o.timing.idleReadMs = 100;
        o.focusers = Focusers;
        served = std::make_unique<ServedFocuser>(o);
        std::string error;
        ASSERT_TRUE(served->start(error)) << error;
        client = std::make_unique<HttpTestClient>(served->port());
        poller = std::thread([this] { poll(); });
    }
    // The order matters: the poller uses the server until it is joined, so the server goes last.
    void TearDown() override {
        stopping = true;
        if (poller.joinable()) poller.join();
        client.reset();
        served.reset();
    }

    // Expects status 200 even for a request the focuser refuses, as that refusal is carried by
    // ErrorNumber in the body, which callers check themselves. Text that is no JSON gives a
    // discarded value instead of an exception from the parser.
    Json call(std::size_t device, const std::string& method, const std::string& member,
              const std::string& body = "") {
        const auto r =
            client->request(method, "/api/v1/focuser/" + std::to_string(device) + "/" + member,
                            body, method == "PUT" ? Form : "");
        EXPECT_EQ(r.status, 200) << device << " " << member << ": " << r.body;
        return Json::parse(r.body, nullptr, false);
    }
    // The default of -1 makes an answer without ErrorNumber fail like one that reports an error.
    Json value(std::size_t device, const std::string& member) {
        const Json j = call(device, "GET", member);
        EXPECT_EQ(j.value("ErrorNumber", -1), 0) << device << " " << member << ": " << j.dump();
        return j.value("Value", Json());
    }
    // An answer with an error number only means "not yet" and is asked again every 10 ms, for up
    // to ten seconds. A status other than 200 still fails the test, through call().
    bool waitFor(std::size_t device, const std::string& member, const Json& want) {
        const auto end = Clock::now() + std::chrono::seconds(10);
        while (Clock::now() < end) {
            const Json j = call(device, "GET", member);
            if (j.value("ErrorNumber", -1) == 0 && j.value("Value", Json()) == want) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
    // Counts over the simulator's whole log, not since the last call, so a caller takes the count
    // before and after and compares the two. The steps are required by recognise() and dropped
    // here.
    int received(std::size_t device, Command command) {
        int count = 0;
        for (const auto& c : served->focuser(device).commands()) {
            int steps = 0;
            count += WireGrammar::recognise(c, steps) == command;
        }
        return count;
    }

    // As a client polls: every focuser's position, IsMoving and Connected,
    // each answered whole whatever that focuser is going through.
    void poll() {
        // A client of its own, so that the poller and the test thread never send through the same
        // one.
        HttpTestClient own(served->port());
        while (!stopping) {
            for (std::size_t d = 0; d < Focusers; ++d) {
                for (const char* member : {"position", "ismoving", "connected"}) {
                    const auto r =
                        own.request("GET", "/api/v1/focuser/" + std::to_string(d) + "/" + member);
                    const Json j = Json::parse(r.body, nullptr, false);
                    // Taken after the request is done, so a slow answer never holds the lock.
                    std::lock_guard<std::mutex> hold(lock);
                    ++answers[d];
                    // An error number is no failure here, since the focuser may be unplugged at
                    // this moment. What counts as broken is another status, a body that is no JSON
                    // object, or one without a Value.
                    if (r.status != 200 || !j.is_object() || !j.contains("Value")) {
                        failures.push_back(std::to_string(d) + " " + member + ": " +
                                           std::to_string(r.status) + " " + r.body);
                    }
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }

    std::unique_ptr<ServedFocuser> served;
    std::unique_ptr<HttpTestClient> client;
    std::thread poller;
    // Set by the test thread and read by the poller, hence atomic. The poller looks at it between
    // rounds, so a round once begun is finished for all three focusers.
    std::atomic<bool> stopping{false};
    // Guards answers and failures while the poller runs; after the join they are read without it.
    std::mutex lock;
    std::array<int, Focusers> answers{};
    std::vector<std::string> failures;
};

// Each in turn is moved, halted mid-move and unplugged, then connected
// again; meanwhile the others stand where they were, connected, and hear
// neither a move nor a halt.
TEST_F(SeveralFocusersEndToEndTest, EachIsMovedHaltedAndHungUpWhileTheOthersStandAndAnswer) {
    for (std::size_t d = 0; d < Focusers; ++d) {
        SCOPED_TRACE("focuser " + std::to_string(d) + " in trouble");
        // Taken afresh in each round, because the focuser of the round before has been moved and
        // halted since: when focuser 1 is in trouble, focuser 0 stands wherever its halt left it
        // and has a move and a halt in its log.
        std::array<int, Focusers> at{};
        std::array<int, Focusers> moves{};
        std::array<int, Focusers> halts{};
        for (std::size_t o = 0; o < Focusers; ++o) {
            at[o] = value(o, "position");
            moves[o] = received(o, Command::Move);
            halts[o] = received(o, Command::Halt);
        }
        // Asks the server and then the simulator, so neither a stale answer nor an unreported
        // movement slips through.
        auto othersStand = [&](const char* when) {
            for (std::size_t o = 0; o < Focusers; ++o) {
                if (o == d) continue;
                EXPECT_EQ(value(o, "connected"), true) << o << " " << when;
                EXPECT_EQ(value(o, "ismoving"), false) << o << " " << when;
                EXPECT_EQ(value(o, "position"), at[o]) << o << " " << when;
                EXPECT_FALSE(served->focuser(o).isMoving()) << o << " " << when;
            }
        };

        // From 30000 this asks for 50000. At 4000 steps a second that takes about five seconds,
        // long enough to check the others and still halt it on the way.
        const int target = at[d] + 20000;
        ASSERT_EQ(
            call(d, "PUT", "move", "Position=" + std::to_string(target)).value("ErrorNumber", -1),
            0);
        // Waits for the simulator itself to be moving; without that the halt below might reach a
        // focuser that has not started, and would prove nothing.
        const auto end = Clock::now() + std::chrono::seconds(10);
        while (!served->focuser(d).isMoving() && Clock::now() < end) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        ASSERT_TRUE(served->focuser(d).isMoving());
        othersStand("while it moves");

        EXPECT_EQ(call(d, "PUT", "halt").value("ErrorNumber", -1), 0);
        ASSERT_TRUE(waitFor(d, "ismoving", false));
        EXPECT_FALSE(served->focuser(d).isMoving());
        // Short of the target means that the halt ended the move, not its arrival.
        EXPECT_LT(served->focuser(d).position(), target);
        EXPECT_EQ(value(d, "position"), served->focuser(d).position());
        othersStand("after its halt");

        std::string error;
        // No client asks for a disconnect here: the server has to notice the lost line by itself
        // and report it.
        ASSERT_TRUE(served->focuser(d).replug(error)) << error;
        ASSERT_TRUE(waitFor(d, "connected", false));
        othersStand("once it went away");
        EXPECT_EQ(call(d, "PUT", "connected", "Connected=true").value("ErrorNumber", -1), 0);
        // Read at once, without waitFor, so the link has to be up by the time the PUT is answered.
        EXPECT_EQ(value(d, "connected"), true);
        othersStand("once it was back");

        // Compared with the counts from the start of the round, this also catches a command that
        // went to the wrong focuser but moved nothing.
        for (std::size_t o = 0; o < Focusers; ++o) {
            if (o == d) continue;
            EXPECT_EQ(received(o, Command::Move), moves[o]) << o;
            EXPECT_EQ(received(o, Command::Halt), halts[o]) << o;
        }
    }
    // Joined here so that the tallies are final; TearDown then finds nothing left to join.
    stopping = true;
    poller.join();
    // The message is built only when the expectation fails, so front() is never called on an empty
    // list.
    EXPECT_TRUE(failures.empty()) << failures.size() << " answers broken, first "
                                  << failures.front();
    // Each full round adds three answers to a focuser, so more than ten means at least four
    // rounds.
    for (std::size_t d = 0; d < Focusers; ++d) EXPECT_GT(answers[d], 10) << d;
}

// Each focuser goes by its own stored options: focuser 1's backlash takes up
// its moves and not focuser 0's, and TempComp set on focuser 1 is kept in
// its own section of the settings file alone.
TEST(SeveralFocusersOptionsTest, EachFocuserGoesByItsOwnStoredOptions) {
    ServedFocuser::Options o;
    o.pluginPath = TOVARIN_PLUGIN_PATH;
    o.line.focuser.position = 30000;
    o.line.focuser.stepsPerSecond = 4000;
    o.line.focuser.reportIntervalMs = 20;
    o.focusers = 2;
    // Only focuser 1 is given a section, so focuser 0 has to come up with a backlash of 0.
    o.settings = "[Tovarin.1]\nBacklash = 80\nTempCompAfterRestart = true\n";
    ServedFocuser served(o);
    std::string error;
    ASSERT_TRUE(served.start(error)) << error;
    EXPECT_EQ(served.server().snapshot(0).options.backlash, 0);
    EXPECT_EQ(served.server().snapshot(1).options.backlash, 80);

    HttpTestClient client(served.port());
    auto put = [&](std::size_t device, const std::string& member, const std::string& body) {
        const auto r = client.request(
            "PUT", "/api/v1/focuser/" + std::to_string(device) + "/" + member, body, Form);
        return Json::parse(r.body, nullptr, false).value("ErrorNumber", -1);
    };
    auto get = [&](std::size_t device, const std::string& member) {
        const auto r =
            client.request("GET", "/api/v1/focuser/" + std::to_string(device) + "/" + member);
        return Json::parse(r.body, nullptr, false).value("Value", Json());
    };
    // Signed steps from 30000 to 29000. Without backlash that is one move of -1000; with 80 it
    // goes 80 too far, to 28920, and comes back by 80.
    const std::vector<int> approach[] = {{-1000}, {-1080, 80}};
    for (std::size_t d = 0; d < 2; ++d) {
        ASSERT_EQ(put(d, "move", "Position=29000"), 0) << d;
        const auto end = Clock::now() + std::chrono::seconds(10);
        // An answer without a Value is null, which differs from false, so the wait goes on.
        while (get(d, "ismoving") != false && Clock::now() < end) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        EXPECT_EQ(get(d, "position"), 29000) << d;
        std::vector<int> moves;
        for (const auto& c : served.focuser(d).commands()) {
            int steps = 0;
            if (WireGrammar::recognise(c, steps) == Command::Move) moves.push_back(steps);
        }
        EXPECT_EQ(moves, approach[d]) << "focuser " << d;
    }

    ASSERT_EQ(put(1, "tempcomp", "TempComp=true"), 0);
    EXPECT_EQ(get(1, "tempcomp"), true);
    EXPECT_EQ(get(0, "tempcomp"), false);
    // Stored on the owner's thread, a moment after the answer.
    const auto end = Clock::now() + std::chrono::seconds(10);
    while (served.settingsText().find("TempComp = true") == std::string::npos &&
           Clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const std::string text = served.settingsText();
    const std::size_t first = text.find("[Tovarin.1]");
    ASSERT_NE(first, std::string::npos) << text;
    // Searched from the section's header onwards, so a key written before it does not count.
    EXPECT_NE(text.find("TempComp = true", first), std::string::npos) << text;
    // The closing bracket keeps this from matching [Tovarin.1]. Focuser 0 may have no section at
    // all, which is just as good.
    const std::size_t zero = text.find("[Tovarin]");
    if (zero != std::string::npos) {
        // With no later section, next is npos and substr() stops at the end of the text. The
        // search is for the bare "TempComp", so a longer key containing it would fail too.
        const std::size_t next = text.find('[', zero + 1);
        EXPECT_EQ(text.substr(zero, next - zero).find("TempComp"), std::string::npos) << text;
    }
}

}  // namespace
