/*
 * Drives the focuser server through its HTTP interface while a simulated focuser answers on the
 * other end of the line, and checks the JSON answers against the simulator's own state. The tests
 * set simulator options, and stored settings where needed, before start(); then they connect, send
 * PUT requests and poll GET answers up to a deadline, because moves, halts and stores finish after
 * the request that began them. Reading both sides matters: position and ismoving show what a
 * client is told, focuser->position() and focuser->isMoving() what really happens, and received()
 * how many commands crossed the line. Loops that run a scenario twice rebuild the fixture between
 * passes.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "AlpacaServerTest.h"
#include "alpaca/DiscoveryResponder.h"
#include "alpaca/FormFields.h"
#include "simulator/FaultCatalogue.h"

namespace {

using AlpacaEndToEndTest = AlpacaServerTest;
using Command = WireGrammar::Command;

TEST_F(AlpacaEndToEndTest, MovesToBothLimitsAndTheMidpointEndStandingAtTheTarget) {
    start();
    connect();
    const int maxStep = get("maxstep").at("Value");
    ASSERT_EQ(maxStep, 60000);
    // In this order the second and third targets are each 30000 steps from the one before, so
    // ismoving has a real journey to report straight after the PUT.
    for (int target : {0, maxStep / 2, maxStep}) {
        ASSERT_EQ(put("move", "Position=" + std::to_string(target)).at("ErrorNumber"), 0) << target;
        EXPECT_EQ(get("ismoving").at("Value"), true) << "just after the move to " << target;
        ASSERT_TRUE(waitFor("ismoving", false, std::chrono::seconds(10))) << target;
        EXPECT_EQ(get("position").at("Value"), target);
        EXPECT_EQ(focuser->position(), target);
        EXPECT_FALSE(focuser->isMoving()) << target;
    }
}

TEST_F(AlpacaEndToEndTest, TargetsBeyondTheLimitsMoveToTheNearerLimitWithoutError) {
    start();
    connect();
    // The target is kept as text because 99999999999 does not fit a 32-bit int, and the request
    // has to carry exactly those digits.
    struct Case {
        const char* target;
        int reached;
    };
    // One step outside either limit is tried first, then extremes: 99999999999 must come out as
    // 60000 instead of wrapping or failing to parse, and -2147483648, the smallest 32-bit int,
    // must come out as 0.
    for (const Case& c : {Case{"-1", 0}, Case{"60001", 60000}, Case{"99999999999", 60000},
                          Case{"-2147483648", 0}}) {
        const Json j = put("move", std::string("Position=") + c.target);
        EXPECT_EQ(j.at("ErrorNumber"), 0) << c.target;
        EXPECT_EQ(j.at("ErrorMessage"), "") << c.target;
        ASSERT_TRUE(waitFor("ismoving", false, std::chrono::seconds(10))) << c.target;
        EXPECT_EQ(get("position").at("Value"), c.reached) << c.target;
        EXPECT_EQ(focuser->position(), c.reached) << c.target;
    }
}

TEST_F(AlpacaEndToEndTest, SettingConnectedAnswersOnceTheLinkIsOpenAtTheRealLineSpeed) {
    PtyFocuser::Options line;
    line.focuser = quick();
    // Pacing the bytes in both directions makes opening the link take real time, so a
    // Connected=true answered too early would show up as false in the GET that follows.
    line.sendByteMicros = line.receiveByteMicros = PtyFocuser::WireByteMicros;
    start(line);
    // Repeating the cycle also covers opening the link again after a disconnect, not just the
    // first time.
    for (int round = 0; round < 5; ++round) {
        const Json on = put("connected", "Connected=true");
        EXPECT_EQ(on.at("ErrorNumber"), 0) << on.dump();
        const Json c = get("connected");
        EXPECT_EQ(c.at("Value"), true) << "round " << round << ": straight after the answer";
        EXPECT_EQ(get("position").at("Value"), 30000);
        EXPECT_EQ(put("connected", "Connected=false").at("ErrorNumber"), 0);
        EXPECT_EQ(get("connected").at("Value"), false) << "round " << round;
    }
    // Connect still returns at once; Connecting says when it is done.
    EXPECT_EQ(put("connect").at("ErrorNumber"), 0);
    EXPECT_TRUE(waitFor("connecting", false, std::chrono::seconds(10)));
    EXPECT_EQ(get("connected").at("Value"), true);
}

TEST_F(AlpacaEndToEndTest, AFailedConnectIsAnErrorOfItsOwnAndConnectedStaysFalseWithoutAMessage) {
    start(quick(), "/dev/no-such-focuser");
    const Json on = put("connected", "Connected=true");
    // The mask keeps the third hex digit, so codes from 0x500 to 0x5FF pass, while a general ASCOM
    // code such as 0x407 gives 0x400 and fails.
    EXPECT_EQ(on.at("ErrorNumber").get<int>() & 0xF00, 0x500) << on.dump();
    EXPECT_NE(on.at("ErrorMessage").get<std::string>().find("/dev/no-such-focuser"),
              std::string::npos)
        << on.dump();
    // The failure belongs to the PUT that caused it. Reading Connected afterwards is a successful
    // request whose value happens to be false.
    const Json c = get("connected");
    EXPECT_EQ(c.at("Value"), false);
    EXPECT_EQ(c.at("ErrorNumber"), 0);
    EXPECT_EQ(c.at("ErrorMessage"), "") << "a message makes ASCOM's clients throw";
}

TEST_F(AlpacaEndToEndTest, HaltStopsAMoveUnderWayAndLeavesTheFocuserStanding) {
    SimulatedFocuser::Options slow = quick();
    // The way from 30000 to 60000 takes 15 s at this speed, so the halt arrives long before the
    // move could end by itself.
    slow.stepsPerSecond = 2000;
    start(slow);
    connect();
    ASSERT_EQ(put("move", "Position=60000").at("ErrorNumber"), 0);
    const auto end = Clock::now() + std::chrono::seconds(5);
    // Waiting until 200 steps are done, about 0.1 s, makes sure that the halt meets a focuser in
    // motion and not a move still to be started.
    while (focuser->position() < 30200 && Clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // The refused move must not reach the focuser either: the count of one Move at the end of the
    // test would become two.
    EXPECT_EQ(put("move", "Position=100").at("ErrorNumber"), 0x40B) << "a move while moving";
    ASSERT_EQ(put("halt").at("ErrorNumber"), 0);
    // IsMoving goes false once the focuser is seen standing, not when the halt is asked for.
    const auto stood = Clock::now() + std::chrono::seconds(5);
    while (get("ismoving").at("Value") == true && Clock::now() < stood) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(get("ismoving").at("Value"), false);
    EXPECT_FALSE(focuser->isMoving());
    const auto heard = Clock::now() + std::chrono::seconds(5);
    // Polls until the simulator has counted a Halt, then requires exactly one, so both a lost and
    // a repeated halt fail.
    while (received(Command::Halt) == 0 && Clock::now() < heard) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(received(Command::Halt), 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const int standing = focuser->position();
    EXPECT_FALSE(focuser->isMoving());
    EXPECT_LT(standing, 60000);
    // At 2000 steps per second a focuser still running would cover 600 steps in this pause, so
    // equal positions before and after show that it stands.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(focuser->position(), standing);
    EXPECT_EQ(get("position").at("Value"), standing);
    EXPECT_EQ(received(Command::Move), 1) << "the halted move started no further leg";
}

// Against the simulated focuser's motion faults: a move that does not arrive
// is sent once and never again, a focuser that may still be moving is halted
// at once, and IsMoving goes false only with the focuser standing.
struct MotionFaultCase {
    // Name of the fault as FaultCatalogue lists it. The test dereferences the lookup's result, so
    // the name has to exist there.
    const char* fault;
    // How many Halt commands the server is expected to send for this fault.
    int halts;
};

// GoogleTest finds this overload by argument-dependent lookup, so it must stay in the namespace of
// MotionFaultCase. With it a failing case is reported by the fault's name.
void PrintTo(const MotionFaultCase& c, std::ostream* os) { *os << c.fault; }

class AlpacaMotionFaultTest : public AlpacaServerTest,
                              public ::testing::WithParamInterface<MotionFaultCase> {};

TEST_P(AlpacaMotionFaultTest, AMoveThatDoesNotArriveIsSentOnceAndLeftStanding) {
    SimulatedFocuser::Options o = quick();
    // The fault is written into the options before start() because the simulator is created from
    // them.
    FaultCatalogue::find(GetParam().fault)->apply(o.faults);
    start(o);
    connect();
    ASSERT_EQ(put("move", "Position=31000").at("ErrorNumber"), 0);
    ASSERT_TRUE(waitFor("ismoving", false, std::chrono::seconds(10)));
    EXPECT_FALSE(focuser->isMoving());
    // A stuck focuser has already stopped and needs no halt. One that overshoots or runs the wrong
    // way may still be moving and is halted once.
    EXPECT_EQ(received(Command::Halt), GetParam().halts);
    // Half a second after IsMoving went false, a second attempt at the move would have had time to
    // be counted.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_EQ(received(Command::Move), 1) << "the move was sent again";
    EXPECT_EQ(get("position").at("Value"), focuser->position());
}

INSTANTIATE_TEST_SUITE_P(Faults, AlpacaMotionFaultTest,
                         ::testing::Values(MotionFaultCase{"stuck", 0},
                                           MotionFaultCase{"overshoot", 1},
                                           MotionFaultCase{"wrong-way", 1}),
                         [](const ::testing::TestParamInfo<MotionFaultCase>& info) {
                             // GoogleTest accepts letters, digits and underscores in the names of
                             // parameterised tests, so hyphens are taken out: "wrong-way" becomes
                             // "wrongway".
                             std::string name = info.param.fault;
                             name.erase(std::remove(name.begin(), name.end(), '-'), name.end());
                             return name;
                         });

// A halt the focuser ignores is no focuser standing.
TEST_F(AlpacaEndToEndTest, AnIgnoredHaltLeavesIsMovingTrueUntilTheFocuserStands) {
    SimulatedFocuser::Options o = quick();
    // The 2000 steps to the target last 0.5 s at this speed, which leaves most of the way still to
    // go when the halt is sent at 30200.
    o.stepsPerSecond = 4000;
    o.faults.ignoreHalt = true;
    start(o);
    connect();
    ASSERT_EQ(put("move", "Position=32000").at("ErrorNumber"), 0);
    while (focuser->position() < 30200) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(put("halt").at("ErrorNumber"), 0);
    bool calledStanding = false;
    const auto end = Clock::now() + std::chrono::seconds(10);
    while (Clock::now() < end) {
        // The simulator is sampled before and after the HTTP answer. The answer counts as wrong
        // when both samples say moving, since a focuser that stopped in between was rightly called
        // standing.
        const bool moving = focuser->isMoving();
        if (get("ismoving").at("Value") == false) {
            calledStanding = moving && focuser->isMoving();
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_FALSE(calledStanding) << "IsMoving false while the focuser moved on";
    // Because the halt was ignored, the focuser runs on to the full target instead of stopping
    // near 30200.
    EXPECT_EQ(focuser->position(), 32000);
    EXPECT_EQ(get("ismoving").at("Value"), false);
}

// A halt that races a move, round after round: whenever IsMoving reads false
// the focuser stands, and it stays where it stood.
TEST_F(AlpacaEndToEndTest, AHaltRacingAMoveNeverLeavesTheFocuserMovingUnseen) {
    SimulatedFocuser::Options o = quick();
    o.stepsPerSecond = 8000;
    start(o);
    connect();
    int target = 32000;
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        // The halt goes out from a second thread over a connection of its own, because the main
        // thread is using the fixture's client for the move at the same moment.
        std::thread halter([&] {
            HttpTestClient other(server->port());
            // The delay runs through 0, 500, 1000 and 1500 microseconds as the rounds go by, so
            // that the halt can land at different points of the move request.
            std::this_thread::sleep_for(std::chrono::microseconds(500 * (round % 4)));
            other.request("PUT", "/api/v1/focuser/0/halt", "",
                          "Content-Type: application/x-www-form-urlencoded\r\n");
        });
        put("move", "Position=" + std::to_string(target));
        // Joining first means the halt has been answered before IsMoving is judged. It is also
        // required by std::thread, whose destructor ends the program if the thread is still
        // joinable.
        halter.join();
        ASSERT_TRUE(waitFor("ismoving", false, std::chrono::seconds(10)));
        const int stood = focuser->position();
        EXPECT_FALSE(focuser->isMoving()) << "IsMoving false while the focuser moves";
        // At 8000 steps per second an unseen move would cover 400 steps in this time.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_EQ(focuser->position(), stood) << "it moved on after IsMoving said false";
        // Alternating between 32000 and 28000 gives the next round somewhere to go wherever the
        // halt left the focuser between them.
        target = target == 32000 ? 28000 : 32000;
    }
}

// A focuser that says DONE where it stood (stuck): no answer ever calls it
// standing at the target it never reached, sampled as fast as a client can
// ask, from the move until long after it ended.
TEST_F(AlpacaEndToEndTest, AStuckFocuserIsNeverSaidToStandAtItsTarget) {
    SimulatedFocuser::Options o = quick();
    FaultCatalogue::find("stuck")->apply(o.faults);
    start(o);
    connect();
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        ASSERT_EQ(put("move", "Position=31000").at("ErrorNumber"), 0);
        bool stood = false;
        const auto end = Clock::now() + std::chrono::seconds(5);
        while (Clock::now() < end) {
            // DeviceState carries IsMoving and Position in one answer, so the two can be judged
            // together. With two separate GETs the move could end between them.
            const Json state = get("devicestate").at("Value");
            // These defaults make a missing item count against the server: without IsMoving the
            // answer reads as moving, and without Position the -1 fails the comparison with 30000.
            bool moving = true;
            int position = -1;
            for (const Json& item : state) {
                if (item.at("Name") == "IsMoving") moving = item.at("Value");
                if (item.at("Name") == "Position") position = item.at("Value");
            }
            if (!moving) {
                EXPECT_EQ(position, 30000) << "standing where the focuser is not";
                // The loop ends at the second standing answer, so the position is checked once
                // more after IsMoving first went false.
                if (stood) break;
                stood = true;
            }
        }
        EXPECT_TRUE(stood);
        EXPECT_EQ(get("position").at("Value"), 30000);
    }
    EXPECT_EQ(focuser->position(), 30000);
}

// Connected to a focuser still on its way (a halt it ignored, the client
// gone): IsMoving is true from the moment Connected answers.
TEST_F(AlpacaEndToEndTest, AFocuserMovingAtTheConnectIsMovingOnceConnected) {
    SimulatedFocuser::Options o = quick();
    // The 4000 steps take 1 s here. Leaving at 30200 keeps about 0.95 s for the disconnect and the
    // reconnect to happen while the focuser is on its way.
    o.stepsPerSecond = 4000;
    o.faults.ignoreHalt = true;
    start(o);
    connect();
    ASSERT_EQ(put("move", "Position=34000").at("ErrorNumber"), 0);
    const auto end = Clock::now() + std::chrono::seconds(5);
    while (focuser->position() < 30200 && Clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_EQ(put("connected", "Connected=false").at("ErrorNumber"), 0);
    // This is the condition the rest depends on: had the focuser stopped by now, IsMoving true
    // after the reconnect would be wrong instead of required.
    ASSERT_TRUE(focuser->isMoving()) << "the halt of the disconnect was ignored";
    ASSERT_EQ(put("connected", "Connected=true").at("ErrorNumber"), 0);
    EXPECT_EQ(get("ismoving").at("Value"), true) << "at " << focuser->position();
    ASSERT_TRUE(waitFor("ismoving", false, std::chrono::seconds(15)));
    EXPECT_FALSE(focuser->isMoving());
    EXPECT_EQ(get("position").at("Value"), focuser->position());
}

TEST_F(AlpacaEndToEndTest, TemperatureAndNotConnected) {
    SimulatedFocuser::Options o = quick();
    o.temperature = 7.5;
    start(o);
    // Before a connect these members answer 0x407, ASCOM's code for not connected, while Connected
    // itself still answers with a plain false.
    for (const char* member : {"position", "ismoving", "maxstep", "temperature"}) {
        EXPECT_EQ(get(member).at("ErrorNumber"), 0x407) << member;
    }
    EXPECT_EQ(put("move", "Position=10").at("ErrorNumber"), 0x407);
    EXPECT_EQ(get("connected").at("Value"), false);
    connect();
    // Just after the connect there may be no reading yet, which is answered with 0x402, value not
    // set. That code is retried until the deadline; any other ends the loop and is judged below.
    const auto end = Clock::now() + std::chrono::seconds(5);
    Json t = get("temperature");
    while (t.at("ErrorNumber") == 0x402 && Clock::now() < end) t = get("temperature");
    ASSERT_EQ(t.at("ErrorNumber"), 0) << t.dump();
    EXPECT_DOUBLE_EQ(t.at("Value").get<double>(), 7.5);
    // An Alpaca answer repeats the client's transaction number and adds the server's own.
    EXPECT_EQ(t.at("ClientTransactionID"), 3);
    EXPECT_GT(t.at("ServerTransactionID").get<unsigned>(), 0u);
}

TEST_F(AlpacaEndToEndTest, AFocuserWithoutASensorSaysTemperatureIsNotImplemented) {
    SimulatedFocuser::Options o = quick();
    o.hasSensor = false;
    start(o);
    ASSERT_EQ(put("connected", "Connected=true").at("ErrorNumber"), 0);
    const Json t = get("temperature");
    // 0x400 means not implemented, a lasting answer, unlike the 0x402 of a sensor whose first
    // reading is still to come.
    EXPECT_EQ(t.at("ErrorNumber"), 0x400) << t.dump();
    EXPECT_NE(t.at("ErrorMessage").get<std::string>().find("no temperature sensor"),
              std::string::npos);
    EXPECT_TRUE(t.contains("Value")) << "strict clients expect a Value in a GET's error answer";
    const Json state = get("devicestate");
    // DeviceState leaves the item out altogether, so a client does not find a temperature that was
    // never measured.
    for (const auto& item : state.at("Value")) EXPECT_NE(item.at("Name"), "Temperature");
}

TEST_F(AlpacaEndToEndTest, APortNameThatIsNotUtf8BreaksNoAnswer) {
    // The bytes FF and FE cannot occur in UTF-8, and JSON text must be valid UTF-8, so the name
    // has to be converted before it goes into an answer.
    start(quick(), "/dev/\xFF\xFE-focuser");
    const Json on = put("connected", "Connected=true");
    EXPECT_NE(on.at("ErrorNumber"), 0);
    // EF BF BD is the UTF-8 form of U+FFFD, the replacement character.
    EXPECT_NE(on.at("ErrorMessage").get<std::string>().find("\xEF\xBF\xBD"), std::string::npos);
    for (const char* member : {"connected", "position", "devicestate", "temperature"}) {
        EXPECT_EQ(client->request("GET", std::string("/api/v1/focuser/0/") + member).status, 200)
            << member;
    }
    EXPECT_NE(put("move", "Position=100").at("ErrorNumber"), -1);
    const auto page = client->request("GET", "/setup");
    EXPECT_EQ(page.status, 200);
    // Each bad byte is replaced by itself, so two bytes give two replacement characters and the
    // rest of the name stays readable.
    EXPECT_NE(page.body.find("/dev/\xEF\xBF\xBD\xEF\xBF\xBD-focuser"), std::string::npos);
}

TEST_F(AlpacaEndToEndTest, TheSetupPageStoresOnlyWhatTovarinHostPortWould) {
    start(quick(), "/dev/no-such-focuser");
    auto store = [&](const std::string& port) { return storeOnTheSetupPage(port); };
    // The refused names are a directory, a path that does not exist, one of 1200 characters, a
    // device that is no serial port, and a good path followed by a line break and a second
    // PortName line, which would add a setting if it were written to the file as it stands.
    for (const std::string& refused :
         {std::string("/tmp"), std::string("/dev/still-no-such-focuser"), std::string(1200, 'x'),
          std::string("/dev/null"), linkPath() + "\nPortName = /dev/other"}) {
        EXPECT_EQ(store(refused), 409) << refused.substr(0, 40);
    }
    EXPECT_EQ(server->snapshot().storedPort, "/dev/no-such-focuser");
    EXPECT_EQ(store(linkPath()), 303);
    const auto end = Clock::now() + std::chrono::seconds(5);
    // The snapshot can lag behind the 303 answer, so the new port is polled for instead of being
    // read once.
    while (server->snapshot().storedPort != linkPath() && Clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(server->snapshot().storedPort, linkPath());
}

// A store the settings file refuses (a hand edit left half-done since the
// server started) is said on the page, and the port stays the one kept.
TEST_F(AlpacaEndToEndTest, AStoreTheSettingsFileRefusesIsSaidOnThePageAndChangesNothing) {
    start(quick(), "/dev/no-such-focuser");
    const std::string path = folder + "/settings.ini";
    const std::string broken = "[Tovarin\nPortName = /dev/no-such-focuser\n";
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before the store is requested.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << broken;
    // The request itself is still accepted with 303. The refusal comes later, through portNote,
    // which is why the note is polled for.
    ASSERT_EQ(storeOnTheSetupPage(linkPath()), 303);
    const auto end = Clock::now() + std::chrono::seconds(5);
    while (server->snapshot().portNote.empty() && Clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const FocuserSnapshot now = server->snapshot();
    EXPECT_NE(now.portNote.find(linkPath() + " was not stored"), std::string::npos) << now.portNote;
    EXPECT_EQ(now.storedPort, "/dev/no-such-focuser");
    const auto page = client->request("GET", "/setup");
    EXPECT_NE(page.body.find("id=\"port-note\""), std::string::npos) << page.body;
    std::ifstream in(path, std::ios::binary);
    // The file is compared byte for byte, since a refused store must leave the half-done hand edit
    // as it was.
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), broken);

    // Mended, the next store goes through and the note is gone.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << "[Tovarin]\n";
    ASSERT_EQ(storeOnTheSetupPage(linkPath()), 303);
    // Reads the file afresh at each call, so the loop below sees the store as soon as it reaches
    // the disk.
    auto text = [&] {
        std::ifstream file(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(file), {});
    };
    const auto mended = Clock::now() + std::chrono::seconds(5);
    while (text().find(linkPath()) == std::string::npos && Clock::now() < mended) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_NE(text().find(linkPath()), std::string::npos) << text();
    // The file can change a moment before the snapshot does, so the server gets a short time to
    // publish the new port and clear the note.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(server->snapshot().storedPort, linkPath());
    EXPECT_EQ(server->snapshot().portNote, "");
}

TEST_F(AlpacaEndToEndTest, ARequestByAnotherNameOrFromAnotherSiteMovesNothing) {
    start();
    connect();
    const std::string form = "Content-Type: application/x-www-form-urlencoded\r\n";
    HttpTestClient rebound(server->port());
    // The request is written out by hand so that it can carry a foreign Host. Content-Length 14 is
    // the length of "Position=30500": nine characters up to the equals sign and five digits.
    ASSERT_TRUE(rebound.send("PUT /api/v1/focuser/0/move HTTP/1.1\r\nHost: attacker.example\r\n" +
                             form + "Content-Length: 14\r\n\r\nPosition=30500"));
    EXPECT_EQ(rebound.read().status, 403);
    EXPECT_EQ(client
                  ->request("PUT", "/api/v1/focuser/0/move", "Position=30500",
                            form + "Origin: http://evil.example\r\n")
                  .status,
              403);
    // A browser may post both of these content types to another site without asking first by a
    // preflight request, so the Origin header has to decide in both cases.
    for (const char* type : {"application/x-www-form-urlencoded", "text/plain"}) {
        EXPECT_EQ(client
                      ->request("POST", "/setup", "action=disconnect",
                                std::string("Content-Type: ") + type +
                                    "\r\nOrigin: http://evil.example\r\n")
                      .status,
                  403)
            << type;
    }
    // The status codes alone would not show that nothing happened; no Move on the line and a link
    // still open do.
    EXPECT_EQ(received(Command::Move), 0);
    EXPECT_EQ(get("connected").at("Value"), true);
    // What a client program sends is answered as ever.
    EXPECT_EQ(put("move", "Position=30100").at("ErrorNumber"), 0);
}

TEST_F(AlpacaEndToEndTest, AHangUpMakesConnectedFalseAndConnectWorksOnceTheFocuserIsBack) {
    start();
    connect();
    std::string error;
    ASSERT_TRUE(focuser->replug(error)) << error;
    ASSERT_TRUE(waitFor("connected", false, std::chrono::seconds(10)));
    // A lost link shows as a plain false here, without a message, while members that need the link
    // give the reason along with 0x407.
    EXPECT_EQ(get("connected").at("ErrorMessage"), "");
    const Json p = get("position");
    EXPECT_EQ(p.at("ErrorNumber"), 0x407);
    EXPECT_NE(p.at("ErrorMessage").get<std::string>().find("went away"), std::string::npos);
    // The same server connects again without a restart, and the old reason must not linger in
    // later answers.
    connect();
    EXPECT_EQ(get("position").at("Value"), focuser->position());
    EXPECT_EQ(get("connected").at("ErrorMessage"), "");
}

TEST_F(AlpacaEndToEndTest, DiscoveryIsAnsweredOnLoopback) {
    start();
    DiscoveryResponder::Options o;
    o.alpacaPort = server->port();
    // Port 0 lets the system pick a free port, so the test does not collide with a responder
    // already running on the machine. The chosen one is read back through discovery.port().
    o.port = 0;
    o.loopbackOnly = true;
    o.ipv6 = false;
    DiscoveryResponder discovery(o);
    std::string error;
    ASSERT_TRUE(discovery.start(error)) << error;

    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(fd, 0);
    // With a receive timeout of two seconds a missing answer fails the test instead of blocking it
    // for good.
    timeval wait{2, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(discovery.port());
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const char ask[] = "alpacadiscovery1";
    // The 16 bytes are the text without the terminating zero of the array, which is 17 bytes long.
    ASSERT_EQ(::sendto(fd, ask, 16, 0, reinterpret_cast<sockaddr*>(&to), sizeof to), 16);
    char answer[256] = "";
    const ssize_t n = ::recv(fd, answer, sizeof answer - 1, 0);
    ::close(fd);
    ASSERT_GT(n, 0);
    EXPECT_EQ(Json::parse(std::string(answer, static_cast<std::size_t>(n))),
              Json({{"AlpacaPort", server->port()}}));
}

// Play in the gears: the draw tube lags the motor after each reversal. With
// the play taken up, one target from above and from below leaves the tube,
// and so focus, in one place; without, the play apart. IsMoving stays true
// through both legs of the way, and Position ends at the target.
TEST_F(AlpacaEndToEndTest, BacklashTakenUpLeavesTheDrawTubeInOnePlaceFromEitherSide) {
    for (const bool compensated : {true, false}) {
        SCOPED_TRACE(compensated ? "backlash 80 stored" : "no backlash stored");
        // The stored options have to be set before start(), which brings the server up with them.
        storedOptions = compensated ? "Backlash = 80\n" : "";
        SimulatedFocuser::Options play = quick();
        play.backlash = 80;
        start(play);
        connect();
        // Moves to the target, waits until the server says standing, checks both views of the
        // motor's position, and returns where the tube ended up, which the motor's position does
        // not reveal.
        auto reach = [&](int target) {
            EXPECT_EQ(put("move", "Position=" + std::to_string(target)).at("ErrorNumber"), 0);
            // Polled as clients poll: never standing before the focuser is at the target.
            const auto end = Clock::now() + std::chrono::seconds(10);
            while (get("ismoving").at("Value") == true && Clock::now() < end) {
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
            EXPECT_EQ(get("position").at("Value"), target);
            EXPECT_EQ(focuser->position(), target) << "standing on the way to " << target;
            return focuser->tubePosition();
        };
        // Going by 31000 makes the next move reach 30000 downwards, and going by 29000 makes the
        // last one reach it upwards.
        reach(31000);
        const int fromAbove = reach(30000);
        reach(29000);
        const int fromBelow = reach(30000);
        // The motor stands at 30000 both times. Uncompensated, the tube still differs by the 80
        // steps of play, depending on the side it came from.
        EXPECT_EQ(fromAbove - fromBelow, compensated ? 0 : 80)
            << "the tube at " << fromAbove << " from above, " << fromBelow << " from below";
        // Two of the four moves go downwards. With compensation each of those takes two commands,
        // one past the target and one back up, so 2 + 2 x 2 = 6.
        EXPECT_EQ(received(Command::Move), compensated ? 6 : 4)
            << "each move from above past the target and back";
        // The fixture is rebuilt by hand so that the next pass starts with fresh counts and a
        // fresh focuser. Ending on SetUp() leaves GoogleTest's own closing TearDown() something to
        // take down.
        TearDown();
        SetUp();
    }
}

// A sensor that drifts, as the air cools through a night: with TempComp on
// the server keeps the focuser at coefficient x (T - T0) from where it was
// set, within the dead band (and the sensor's half degree); a client's move
// meanwhile goes straight to its target with nothing in between, and
// compensation goes on from there.
TEST_F(AlpacaEndToEndTest, TempCompFollowsADriftingSensorAndNeverMovesDuringAClientsMove) {
    storedOptions =
        "TemperatureCoefficient = -20\nTemperatureDeadband = 0.5\n"
        "TemperatureAveragingMinutes = 0\n";
    SimulatedFocuser::Options drifting = quick();
    drifting.stepsPerSecond = 2000;
    // 30 degrees per minute is 0.5 degrees per second, which at -20 steps per degree asks for 10
    // steps down each second.
    drifting.temperatureDriftPerMinute = 30;
    start(drifting);
    connect();
    ASSERT_EQ(get("tempcompavailable").at("Value"), true);
    ASSERT_EQ(get("tempcomp").at("Value"), false);
    ASSERT_EQ(put("tempcomp", "TempComp=true").at("ErrorNumber"), 0);
    ASSERT_EQ(get("tempcomp").at("Value"), true);
    const double t0 = get("temperature").at("Value");
    const int p0 = get("position").at("Value");
    // Within the band and one reading of the sensor, one idle read behind.
    const double tolerance = 20 * (0.5 + 0.5);
    // Checks the position every 50 ms against a reference position and temperature. One degree
    // above since, for example, the focuser should be 20 steps below from, give or take the
    // tolerance.
    auto follows = [&](int from, double since, double seconds) {
        const auto end = Clock::now() + std::chrono::milliseconds(static_cast<int>(seconds * 1000));
        while (Clock::now() < end) {
            const double t = get("temperature").at("Value");
            const int p = get("position").at("Value");
            EXPECT_NEAR(p, from - 20 * (t - since), tolerance) << "at " << t << " °C";
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    };
    follows(p0, t0, 3);
    // Three seconds of drift make 1.5 degrees and so ask for 30 steps down. This check is needed
    // because a focuser that stood still could stay near the tolerance for much of that time.
    EXPECT_LT(get("position").at("Value").get<int>(), p0 - 20) << "it never followed";

    // A client's move of 5000 steps, 2.5 s while the sensor drifts 1.25 °C.
    const int movesBefore = received(Command::Move);
    ASSERT_TRUE(waitFor("ismoving", false, std::chrono::seconds(5)));
    const int from = get("position").at("Value");
    ASSERT_EQ(put("move", "Position=" + std::to_string(from + 5000)).at("ErrorNumber"), 0);
    int last = from;
    while (get("ismoving").at("Value") == true) {
        const int p = focuser->position();
        // The client's move goes up while the rising temperature asks for steps down, so a
        // compensation move slipped in between would show as a falling position.
        EXPECT_GE(p, last) << "moved back during the client's move";
        last = p;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // The target is reached exactly, without the 25 steps that 1.25 degrees of drift would have
    // taken off.
    EXPECT_EQ(get("position").at("Value"), from + 5000);
    // Of the two moves allowed, one is the client's own and the other a compensation move that may
    // have begun after the count was taken.
    EXPECT_LE(received(Command::Move), movesBefore + 2) << "moves sent during the client's";
    const double t1 = get("temperature").at("Value");
    // The target and the temperature read now become the new reference, so the drift during the
    // client's move is not made up for afterwards.
    follows(from + 5000, t1, 2);
    EXPECT_EQ(put("tempcomp", "TempComp=false").at("ErrorNumber"), 0);
    EXPECT_EQ(get("tempcomp").at("Value"), false);
}

// ConformU's order for TempComp: TempCompAvailable, TempComp read, written
// true and false, and a Move with TempComp true, which interface version 3
// and later carry out. Without a sensor: not available, true refused as not
// implemented, false taken, and a move as ever.
TEST_F(AlpacaEndToEndTest, TempCompInConformUsOrder) {
    for (const bool sensor : {true, false}) {
        SCOPED_TRACE(sensor ? "with a sensor" : "without a sensor");
        // The coefficient is stored in both passes, so the sensor alone decides whether
        // compensation is available.
        storedOptions = "TemperatureCoefficient = -20\n";
        SimulatedFocuser::Options o = quick();
        o.hasSensor = sensor;
        start(o);
        connect();
        EXPECT_EQ(get("tempcompavailable").at("Value"), sensor);
        EXPECT_EQ(get("tempcomp").at("Value"), false);
        EXPECT_EQ(put("tempcomp", "TempComp=true").at("ErrorNumber"), sensor ? 0 : 0x400);
        // A refused write must leave TempComp false, so the value read back equals sensor in both
        // passes.
        EXPECT_EQ(get("tempcomp").at("Value"), sensor);
        EXPECT_EQ(put("tempcomp", "TempComp=false").at("ErrorNumber"), 0);
        EXPECT_EQ(get("tempcomp").at("Value"), false);
        // The answer is left unchecked here because it differs between the passes; the move that
        // follows has to succeed either way.
        put("tempcomp", "TempComp=true");
        const Json moved = put("move", "Position=31000");
        EXPECT_EQ(moved.at("ErrorNumber"), 0) << moved.dump();
        EXPECT_EQ(moved.at("ErrorMessage"), "");
        ASSERT_TRUE(waitFor("ismoving", false, std::chrono::seconds(10)));
        EXPECT_EQ(get("position").at("Value"), 31000);
        EXPECT_EQ(put("tempcomp", "TempComp=false").at("ErrorNumber"), 0);
        TearDown();
        SetUp();
    }
}

}  // namespace
