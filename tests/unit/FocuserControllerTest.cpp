/*
 * Drives a FocuserController against a scripted FakeSerialPort and checks what it returns, the
 * state it reports and the traffic it puts on the line. A test queues replies to a command with
 * answer(), unasked input with send() and errors with fail(), makes its calls, then compares the
 * port's log. Many tests open the link first and call forget(), so that the log holds just the
 * traffic under test. The controller remembers position, moving state and last good temperature
 * between calls, so the order of calls within a test is part of what it checks.
 */
#include <algorithm>
#include <climits>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "TovarinDriver.h"
#include "controller/FocuserController.h"
#include "fakes/FakeSerialPort.h"

namespace {

using Op = FakeSerialPort::Op;

// A controller on a scripted line, with the usual answers for opening it.
class ControllerTest : public ::testing::Test {
protected:
    // The wire layer is tried on a line that is open, as it only ever is in use.
    void SetUp() override { port.openNow(); }
    // connect() asks the three questions in this order. Later tests rely on the default position:
    // 1000 is what they expect to find after a call that must leave the position alone.
    void answerOpening(const std::string& position = "P1000#", const std::string& max = "V60000#") {
        port.answer("??#", "OK#");
        port.answer("?P#", position);
        port.answer("?V#", max);
    }
    // An ASSERT in a helper leaves the helper, not the test that called it: if the opening fails,
    // the test is marked failed but its body still runs on.
    void linked() {
        answerOpening();
        ASSERT_EQ(controller.connect("COM4"), 0);
        // Drops the recorded opening traffic but not the scripted answers or the input waiting on
        // the line, so a test may queue a "?T#" answer before calling linked().
        port.forget();
    }

    // Declared ahead of the controller, which is given its address: members are built in order and
    // destroyed in reverse, so the port outlives its user.
    FakeSerialPort port;
    FocuserController controller{&port};
    char reply[FocuserController::ReplyBufferSize];
};

// A controller already linked, for the cases of a table.
template <typename Case>
class LinkedControllerTest : public ::testing::TestWithParam<Case> {
protected:
    // Opens at position 0, so a position expected by a table case must have come from that case's
    // own replies.
    void SetUp() override {
        port.answerOpening(0, 100);
        ASSERT_EQ(controller.connect("COM4"), 0);
        port.forget();
    }
    FakeSerialPort port;
    FocuserController controller{&port};
};

// The bytes the focuser sends, the text the caller gets without its "#", and what must stay unread
// for the next reader.
struct FramingCase {
    const char* line;
    const char* text;
    const char* leftOnLine;
};

// A reply takes ten bytes at most. "123456789#" just fits, its tenth byte being the terminator.
// From "0123456789AB#" the ten bytes "0123456789" are read, nine are kept as text and the "9" is
// dropped, which leaves "AB#" on the line.
TEST_F(ControllerTest, ReplyEndsAtTerminatorOrTenthByte) {
    const FramingCase cases[] = {
        {"OK#", "OK", ""},
        {"#", "", ""},
        {"123456789#", "123456789", ""},
        {"P12#P34#", "P12", "P34#"},
        {"0123456789AB#", "012345678", "AB#"},
    };
    for (const auto& c : cases) {
        port.forget();
        port.answer("?X#", c.line);
        // The cases can share one line because an exchange clears the input before it writes: the
        // "P34#" left by one case does not turn up in the reply of the next.
        ASSERT_EQ(controller.exchange("?X#", reply, true), 0) << c.line;
        EXPECT_STREQ(reply, c.text) << c.line;
        EXPECT_EQ(port.pendingInput(), c.leftOnLine) << c.line;
    }
}

// Clearing must come before the write, or old input would be taken for the answer. Reading a byte
// at a time lets the exchange stop right at "#": the three bytes of "P5#" make three reads, each
// logged with its time-out in milliseconds.
TEST_F(ControllerTest, ExchangeClearsWritesDrainsThenReadsBytewise) {
    port.answer("?P#", "P5#");
    ASSERT_EQ(controller.exchange("?P#", reply, true), 0);
    EXPECT_EQ(port.calls(), (std::vector<std::string>{"clear", "write ?P#", "drain", "read 1000",
                                                      "read 1000", "read 1000"}));
}

// The port's own code, 77, must come back untranslated, and the log must end with the step that
// failed. The failing step is logged too.
TEST_F(ControllerTest, ExchangeStopsAtFirstFailingStep) {
    const struct {
        Op op;
        std::vector<std::string> calls;
    } cases[] = {
        {Op::Clear, {"clear"}},
        {Op::Write, {"clear", "write ?P#"}},
        {Op::Drain, {"clear", "write ?P#", "drain"}},
        {Op::Read, {"clear", "write ?P#", "drain", "read 1000"}},
    };
    for (const auto& c : cases) {
        port.forget();
        port.fail(c.op, 77);
        EXPECT_EQ(controller.exchange("?P#", reply, true), 77);
        EXPECT_EQ(port.calls(), c.calls);
    }
}

// Bytes without a "#" are no reply, however many came: "P12" must not pass for position 12.
TEST_F(ControllerTest, ReplyCutShortTimesOut) {
    port.answer("?P#", "P12");
    EXPECT_EQ(controller.exchange("?P#", reply, true), DriverError::ReplyTimeout);
}

// query() makes the command from its letter and tries again after an error. The log counts both
// attempts to write, while writes() holds just the one that succeeded.
TEST_F(ControllerTest, WriteErrorThenSuccessUsesSecondReply) {
    port.answer("?V#", "V42#");
    port.fail(Op::Write, 5);
    ASSERT_EQ(controller.query('V', reply), 0);
    EXPECT_STREQ(reply, "V42");
    EXPECT_EQ(port.writes(), (std::vector<std::string>{"?V#"}));
    EXPECT_EQ(port.count("write ?V#"), 2);
}

// Each of the three tries is a whole exchange, starting with its own clear, so late bytes of one
// try are dropped before the next.
TEST_F(ControllerTest, SilentFocuserGivesTimeoutAfterThreeWrites) {
    EXPECT_EQ(controller.query('P', reply), DriverError::ReplyTimeout);
    EXPECT_EQ(port.count("write ?P#"), 3);
    EXPECT_EQ(port.count("clear"), 3);
}

// The failures strike in the order of the steps, not in the order they are scripted. The first try
// stops at the clear with 6, the second gets past it and stops at the write with 5, the third
// reaches the drain and gives 7.
TEST_F(ControllerTest, ThirdFailureCodeIsReturned) {
    port.fail(Op::Write, 5);
    port.fail(Op::Clear, 6);
    port.fail(Op::Drain, 7);
    EXPECT_EQ(controller.query('P', reply), 7);
}

// The handshake comes first, then the position, then the maximum; written() joins the writes in
// the order they were sent.
TEST_F(ControllerTest, ConnectOpensAtNineSixHundredAndChecksFocuser) {
    answerOpening("P1234#", "V60000#");
    ASSERT_EQ(controller.connect("/dev/ttyUSB0"), 0);
    EXPECT_EQ(port.calls().front(), "open /dev/ttyUSB0 9600 0 -DTR_CONTROL 1");
    EXPECT_EQ(port.written(), "??#?P#?V#");
    EXPECT_TRUE(controller.isLinked());
    EXPECT_FALSE(controller.isMoving());
    EXPECT_EQ(controller.position(), 1234);
    EXPECT_EQ(controller.maximumPosition(), 60000);
}

struct HandshakeCase {
    const char* reply;
    int want;
};
// GoogleTest looks for a PrintTo beside the type to show a parameter; without it a failure would
// print the struct's raw bytes.
void PrintTo(const HandshakeCase& c, std::ostream* os) { *os << c.reply; }

class HandshakeTest : public ::testing::TestWithParam<HandshakeCase> {};

// The first two characters decide, and case matters: "OKAY#" and "OK 1.2#" pass, "ok#" does not. A
// failed handshake does not close the port, so a caller given BadHandshake still has a link to
// disconnect.
TEST_P(HandshakeTest, NeedsOkAtStart) {
    FakeSerialPort line;
    FocuserController fresh(&line);
    line.answer("??#", GetParam().reply);
    line.answer("?P#", "P0#");
    line.answer("?V#", "V100#");
    EXPECT_EQ(fresh.connect("COM4"), GetParam().want);
    EXPECT_TRUE(fresh.isLinked()) << "the port opened, whatever answered";
}

INSTANTIATE_TEST_SUITE_P(Replies, HandshakeTest,
                         ::testing::Values(HandshakeCase{"OK#", 0}, HandshakeCase{"OKAY#", 0},
                                           HandshakeCase{"OK 1.2#", 0},
                                           HandshakeCase{"O#", DriverError::BadHandshake},
                                           HandshakeCase{"ok#", DriverError::BadHandshake},
                                           HandshakeCase{"#", DriverError::BadHandshake}));

// A focuser still moving when the link opens (a move that a program stopped
// mid-move left running) can send a report or its "DONE" just ahead of the
// handshake's answer: the handshake is asked again, within its three tries.
TEST(HandshakeWhileMovingTest, AReportAheadOfTheAnswerIsAskedAgainWithinTheTries) {
    // A "P" report or "DONE" uses up one of the three tries. In the third row three reports use
    // them all, so the "OK#" queued fourth is not reached. "ER#" is neither, so it ends the
    // handshake at once with a try to spare. After a failure neither "?P#" nor "?V#" is sent.
    const struct {
        std::vector<const char*> replies;
        int want;
        const char* written;
    } cases[] = {
        {{"P30500#", "OK#"}, 0, "??#??#?P#?V#"},
        {{"DONE#", "P30600#", "OK#"}, 0, "??#??#??#?P#?V#"},
        {{"P30500#", "P30600#", "P30700#", "OK#"}, DriverError::BadHandshake, "??#??#??#"},
        {{"P30500#", "ER#"}, DriverError::BadHandshake, "??#??#"},
    };
    for (const auto& c : cases) {
        FakeSerialPort line;
        FocuserController fresh(&line);
        // Answers queued for the same command are given out in order, one for each time it is
        // asked.
        for (const char* r : c.replies) line.answer("??#", r);
        line.answer("?P#", "P0#");
        line.answer("?V#", "V100#");
        EXPECT_EQ(fresh.connect("COM4"), c.want) << c.replies.front();
        EXPECT_EQ(line.written(), c.written) << c.replies.front();
    }
}

// The same report in place of the temperature's answer is no temperature.
TEST_F(ControllerTest, AReportInPlaceOfTheTemperatureIsNoReading) {
    answerOpening();
    ASSERT_EQ(controller.connect("COM4"), 0);
    double t = 0;
    // The stray reply is not an error: the call returns 0 and hands out the last good temperature,
    // which before a first reading is NoTemperature.
    for (const char* stray : {"P30500#", "DONE#"}) {
        port.answer("?T#", stray);
        EXPECT_EQ(controller.readTemperature(t), 0) << stray;
        EXPECT_EQ(t, TovarinDriver::NoTemperature) << stray;
    }
    // Shows that the strays left nothing behind: the next real answer counts again, 25 half
    // degrees being 12.5.
    port.answer("?T#", "T25#");
    EXPECT_EQ(controller.readTemperature(t), 0);
    EXPECT_EQ(t, 12.5);
}

// The port's own code, 2, is replaced by NotLinked, unlike errors during an exchange, which come
// back as they are.
TEST_F(ControllerTest, PortThatWillNotOpenIsNotLinked) {
    port.fail(Op::Open, 2);
    EXPECT_EQ(controller.connect("COM9"), DriverError::NotLinked);
    EXPECT_FALSE(controller.isLinked());
    EXPECT_TRUE(port.writes().empty());
}

// A null port is a case the controller must take: calls answer NotLinked, the temperature output
// keeps its 1.5, and disconnect() simply returns.
TEST_F(ControllerTest, NoSerialServiceMeansNotLinked) {
    FocuserController none(nullptr);
    double t = 1.5;
    EXPECT_EQ(none.connect("COM4"), DriverError::NotLinked);
    EXPECT_EQ(none.readTemperature(t), DriverError::NotLinked);
    EXPECT_EQ(t, 1.5);
    none.disconnect();
}

// No "?V#" answer is scripted, so the last question of the opening times out. connect() reports
// that but leaves the port open, and a maximum of 0 means that none was read.
TEST_F(ControllerTest, FailedMaximumLeavesLinkOpenAndMaximumUnset) {
    port.answer("??#", "OK#");
    port.answer("?P#", "P10#");
    EXPECT_EQ(controller.connect("COM4"), DriverError::ReplyTimeout);
    EXPECT_TRUE(controller.isLinked());
    EXPECT_EQ(controller.maximumPosition(), 0);
}

// The port itself is open here, so the refusal comes from the controller's own link state. The
// move of 5000000 is also too large, yet gives NotLinked: the link is checked before the size.
TEST_F(ControllerTest, WithoutLinkNothingIsSent) {
    EXPECT_EQ(controller.readPosition(), DriverError::NotLinked);
    EXPECT_EQ(controller.moveBy(100), DriverError::NotLinked);
    EXPECT_EQ(controller.moveBy(5000000), DriverError::NotLinked);
    EXPECT_EQ(controller.halt(), DriverError::NotLinked);
    EXPECT_TRUE(port.calls().empty());
}

// A reply that is not a position is followed by the answer already behind it
// or else asked for again once; the answer used must be "P" and a number, or
// the call fails and the position stays.
TEST_F(ControllerTest, PositionAnswerIsAPositionOrAFailure) {
    // A reply that starts with "P" but has no number fails at once, hence one query for "P#"
    // although a second answer is queued. With "45#P1200#" the rest of the line is read first and
    // gives 1200, so "00#" is not asked for. With "45#P1" that second read is cut short, and the
    // one re-ask gives 1300.
    const struct {
        const char* name;
        std::vector<std::string> answers;
        int want;
        int wantPosition;
        int wantQueries;
    } cases[] = {
        {"a stray byte in front, twice",
         {"XP1000#", "XP1000#"},
         DriverError::UnexpectedReply,
         500,
         2},
        {"no digits, twice", {"P#", "P#"}, DriverError::UnexpectedReply, 500, 1},
        {"a sign and no digits", {"P-#"}, DriverError::UnexpectedReply, 500, 1},
        {"another letter, then another", {"X99#", "Q77#"}, DriverError::UnexpectedReply, 500, 2},
        {"a stray report, then the answer", {"R1100#", "P1200#"}, 0, 1200, 2},
        {"a late temperature reply, then the answer", {"T50#", "P1200#"}, 0, 1200, 2},
        // A report's tail in flight when the question went out: a re-ask
        // would clear the answer behind it and read that answer's own tail.
        {"a report's tail, then the answer", {"45#P1200#", "00#"}, 0, 1200, 1},
        {"a DONE, then the answer", {"DONE#P1200#", "00#"}, 0, 1200, 1},
        {"a report's tail, then no answer", {"45#P1", "P1300#"}, 0, 1300, 2},
        {"white space and a sign", {"P -12#"}, 0, -12, 1},
        {"a plus sign", {"P+7#"}, 0, 7, 1},
    };
    for (const auto& c : cases) {
        // Some cases leave answers unused, such as "00#", so each gets a line of its own.
        FakeSerialPort line;
        FocuserController fresh(&line);
        line.answerOpening(500);
        ASSERT_EQ(fresh.connect("COM4"), 0) << c.name;
        line.forget();
        for (const auto& a : c.answers) line.answer("?P#", a);
        EXPECT_EQ(fresh.readPosition(), c.want) << c.name;
        EXPECT_EQ(fresh.position(), c.wantPosition) << c.name;
        EXPECT_FALSE(fresh.isMoving()) << c.name;
        EXPECT_EQ(line.count("write ?P#"), c.wantQueries) << c.name;
    }
}

// moveBy() reads the position before it sends anything. The single scripted answer serves both the
// query and its re-ask, and the failure is returned before a move command is written.
TEST_F(ControllerTest, MoveNotSentWhenThePositionAnswerIsNotAPosition) {
    linked();
    port.answer("?P#", "XP1000#");
    EXPECT_EQ(controller.moveBy(500), DriverError::UnexpectedReply);
    EXPECT_EQ(port.writes(), (std::vector<std::string>{"?P#", "?P#"}));
    EXPECT_FALSE(controller.isMoving());
    EXPECT_EQ(controller.position(), 1000);
}

// connect() stops at the first question that fails: "?V#" is not sent, and position and maximum
// both stay 0.
TEST_F(ControllerTest, OpeningFailsWhenThePositionAnswerIsNotAPosition) {
    answerOpening("XP1000#");
    EXPECT_EQ(controller.connect("COM4"), DriverError::UnexpectedReply);
    EXPECT_TRUE(controller.isLinked());
    EXPECT_EQ(controller.position(), 0);
    EXPECT_EQ(controller.maximumPosition(), 0);
    EXPECT_EQ(port.written(), "??#?P#?P#");
}

// While a halt waits for the lock, reads answer what is already known and
// commands that would hold the halt back give way, all without I/O; the
// halt itself goes out.
TEST_F(ControllerTest, WaitingHaltMakesReadsAnswerAndMovesGiveWay) {
    port.answer("?T#", "T40#");
    linked();
    double t = 0;
    // Puts 20.0 in as the last good temperature, so that the read below has something known to
    // answer with.
    ASSERT_EQ(controller.readTemperature(t), 0);
    port.forget();

    controller.haltWaiting();
    EXPECT_EQ(controller.readPosition(), 0);
    EXPECT_EQ(controller.position(), 1000);
    // Reset so that the 20.0 checked next can only have been written by this call.
    t = 0;
    EXPECT_EQ(controller.readTemperature(t), 0);
    EXPECT_DOUBLE_EQ(t, 20.0);
    EXPECT_EQ(controller.moveBy(100), DriverError::GaveWayToHalt);
    EXPECT_FALSE(controller.isMoving());
    EXPECT_TRUE(port.calls().empty());
    EXPECT_EQ(controller.connect("COM4"), DriverError::GaveWayToHalt);
    EXPECT_EQ(port.written(), "");

    // The announcement holds back other calls but not halt() itself. It must be withdrawn
    // afterwards with haltNoLongerWaiting(), or later reads would go on answering from memory and
    // moves would go on giving way.
    EXPECT_EQ(controller.halt(), 0);
    EXPECT_EQ(port.written(), "CH#");
    controller.haltNoLongerWaiting();
}

// A silent focuser on a line where a halt from another thread begins to wait
// during the first reply byte's wait: that try times out, and no other follows.
class HaltArrivingPort : public FakeSerialPort {
public:
    // Announces the halt from inside the controller's own read, so haltWaiting() has to work while
    // another call is under way. Clearing the pointer makes it happen once. The time-out test
    // limits it to reads of a reply, leaving out reads that wait for a report.
    int read(char* buffer, int count, int& bytesRead, int& timeoutMs) override {
        if (halting != nullptr && timeoutMs == TovarinDriver::ReplyByteTimeoutMs) {
            halting->haltWaiting();
            halting = nullptr;
        }
        return FakeSerialPort::read(buffer, count, bytesRead, timeoutMs);
    }
    FocuserController* halting = nullptr;
};

// What the halt interrupts is not a failure of the focuser: the call answers
// as any call that gives way does, not with the time-out of the one try it made.
TEST(HaltArrivingDuringATryTest, StopsTheTriesAndTheCallGivesWay) {
    // Reads give way by answering 0 with what is already known; a move or an opening has nothing
    // to answer with and returns GaveWayToHalt.
    const struct {
        const char* name;
        int (*call)(FocuserController&);
        int want;
        const char* wantWritten;
    } cases[] = {
        {"position", [](FocuserController& c) { return c.readPosition(); }, 0, "?P#"},
        {"move", [](FocuserController& c) { return c.moveBy(100); }, DriverError::GaveWayToHalt,
         "?P#"},
        {"temperature",
         [](FocuserController& c) {
             double t = 0;
             const int rc = c.readTemperature(t);
             // Folds two checks into one number: a successful call that did not give the
             // remembered 20.0 becomes -1, which matches no expected code.
             return rc == 0 && t != 20.0 ? -1 : rc;
         },
         0, "?T#"},
        {"opening", [](FocuserController& c) { return c.connect("COM4"); },
         DriverError::GaveWayToHalt, "??#"},
    };
    for (const auto& c : cases) {
        HaltArrivingPort port;
        FocuserController controller(&port);
        port.answerOpening();
        port.answer("?T#", "T40#");
        ASSERT_EQ(controller.connect("COM4"), 0);
        double t = 0;
        ASSERT_EQ(controller.readTemperature(t), 0);
        // Empty answers make the focuser silent from here on. The opening and the first
        // temperature must come before this, since the calls that give way are checked against
        // position 1000 and 20.0.
        port.answer("??#", "");
        port.answer("?P#", "");
        port.answer("?T#", "");
        port.forget();
        // Set last: set earlier, it would go off on the first reply byte of the opening.
        port.halting = &controller;
        EXPECT_EQ(c.call(controller), c.want) << c.name;
        // A single command on the line shows that the second and third tries were not made.
        EXPECT_EQ(port.written(), c.wantWritten) << c.name;
        EXPECT_EQ(controller.position(), 1000) << c.name;
        EXPECT_FALSE(controller.isMoving()) << c.name;
        controller.haltNoLongerWaiting();
    }
}

// "P1200#" is already waiting when the halt is announced, but reading it would be I/O, so the
// answer stays 1100. The move still counts as under way because no halt has been sent yet.
TEST_F(ControllerTest, WaitingHaltDuringAMoveAnswersTheLastReport) {
    linked();
    ASSERT_EQ(controller.moveBy(300), 0);
    port.send("P1100#");
    ASSERT_EQ(controller.readPosition(), 0);
    port.forget();
    port.send("P1200#");
    controller.haltWaiting();
    EXPECT_EQ(controller.readPosition(), 0);
    EXPECT_EQ(controller.position(), 1100);
    EXPECT_TRUE(controller.isMoving());
    EXPECT_TRUE(port.calls().empty());
    controller.haltNoLongerWaiting();
}

TEST_F(ControllerTest, FailedPositionLeavesPositionAlone) {
    linked();
    // Three failures, one for each try; with fewer, a later try would succeed and hide the error.
    port.fail(Op::Read, 9, 3);
    EXPECT_EQ(controller.readPosition(), 9);
    EXPECT_EQ(controller.position(), 1000);
}

struct MoveCase {
    int steps;
    const char* command;
};
void PrintTo(const MoveCase& c, std::ostream* os) { *os << c.steps; }

using MoveCommandTest = LinkedControllerTest<MoveCase>;

// The sign picks "CO" or "CI" and the size follows, padded with spaces to five places: 7 gives "CO
// 7#". Six digits fill the gap and make the command one byte longer, as in "CO123456#". Even a
// move of 0 steps is sent and sets the moving state.
TEST_P(MoveCommandTest, IsExactBytes) {
    ASSERT_EQ(controller.moveBy(GetParam().steps), 0);
    EXPECT_EQ(port.writes(), (std::vector<std::string>{"?P#", GetParam().command}));
    EXPECT_TRUE(controller.isMoving());
}

INSTANTIATE_TEST_SUITE_P(Steps, MoveCommandTest,
                         ::testing::Values(MoveCase{7, "CO    7#"}, MoveCase{100, "CO  100#"},
                                           MoveCase{-2500, "CI 2500#"}, MoveCase{0, "CI    0#"},
                                           MoveCase{123456, "CO123456#"},
                                           MoveCase{-999999, "CI999999#"},
                                           MoveCase{999999, "CO999999#"}));

// 999999 is the largest size accepted either way. The check comes before the position query, so
// the log stays empty. INT_MIN is listed because its magnitude does not fit in an int, so plain
// negation would overflow.
TEST_F(ControllerTest, MoveTooLargeForCommandIsRefusedWithoutIo) {
    linked();
    for (int steps : {1000000, -1000000, INT_MAX, INT_MIN}) {
        EXPECT_EQ(controller.moveBy(steps), DriverError::MoveTooLarge) << steps;
        EXPECT_TRUE(port.calls().empty()) << steps;
        EXPECT_FALSE(controller.isMoving()) << steps;
        EXPECT_EQ(controller.position(), 1000) << steps;
    }
}

TEST_F(ControllerTest, MoveNotSentWhenPositionFails) {
    linked();
    port.fail(Op::Write, 4, 3);
    EXPECT_EQ(controller.moveBy(100), 4);
    EXPECT_TRUE(port.writes().empty());
    EXPECT_FALSE(controller.isMoving());
}

// The drain comes after the write, so the command was written on each of the three tries. The move
// still counts as not begun, because moving is set only by a command that went through.
TEST_F(ControllerTest, FailedMoveCommandLeavesMovingUnchanged) {
    linked();
    port.fail(Op::Drain, 0);  // the position read before the move goes through
    port.fail(Op::Drain, 8, 3);
    EXPECT_EQ(controller.moveBy(100), 8);
    EXPECT_FALSE(controller.isMoving());
}

// While moving, readPosition() listens for a report instead of asking. "DONE" carries no position,
// so it ends the move and the resting place, 1300, is then asked for with "?P#".
TEST_F(ControllerTest, MoveFollowedThroughReportsToDone) {
    linked();
    ASSERT_EQ(controller.moveBy(300), 0);
    port.forget();

    port.send("P1100#");
    ASSERT_EQ(controller.readPosition(), 0);
    EXPECT_EQ(controller.position(), 1100);
    EXPECT_TRUE(port.writes().empty());
    EXPECT_EQ(port.calls().front(), "read 2000");
    EXPECT_TRUE(controller.isMoving());

    port.send("DONE#");
    port.answer("?P#", "P1300#");
    ASSERT_EQ(controller.readPosition(), 0);
    EXPECT_EQ(controller.position(), 1300);
    EXPECT_EQ(port.writes(), (std::vector<std::string>{"?P#"}));
    EXPECT_FALSE(controller.isMoving());
}

// A report window that passes in silence is not an error: the position is asked for instead. One
// such window does not end the move.
TEST_F(ControllerTest, SilentReportFallsBackToQueryWhileStillMoving) {
    linked();
    ASSERT_EQ(controller.moveBy(300), 0);
    port.forget();
    port.answer("?P#", "P1150#");
    ASSERT_EQ(controller.readPosition(), 0);
    EXPECT_EQ(controller.position(), 1150);
    EXPECT_TRUE(controller.isMoving());
    EXPECT_EQ(port.calls().front(), "read 2000");
    EXPECT_EQ(port.writes(), (std::vector<std::string>{"?P#"}));
}

// Only a time-out leads to the query. Any other error while listening is returned at once with no
// second try, which is why one scripted failure is enough here.
TEST_F(ControllerTest, ReportErrorOtherThanTimeoutIsReturned) {
    linked();
    ASSERT_EQ(controller.moveBy(300), 0);
    port.forget();
    port.fail(Op::Read, 12);
    EXPECT_EQ(controller.readPosition(), 12);
    EXPECT_TRUE(port.writes().empty());
    EXPECT_TRUE(controller.isMoving());
}

// The position read inside moveBy() works as in any other call during a move: it takes the waiting
// "DONE", ends the old move and asks where the focuser stands. Only then does the new command go
// out and set moving again.
TEST_F(ControllerTest, MoveDuringMoveConsumesOneReportFirst) {
    linked();
    ASSERT_EQ(controller.moveBy(300), 0);
    port.forget();
    port.send("DONE#");
    port.answer("?P#", "P1300#");
    ASSERT_EQ(controller.moveBy(-50), 0);
    EXPECT_EQ(port.writes(), (std::vector<std::string>{"?P#", "CI   50#"}));
    EXPECT_TRUE(controller.isMoving());
}

// Unlike a move, a halt does not read the position first, so nothing delays it, and it ends the
// move without waiting for a "DONE".
TEST_F(ControllerTest, HaltSendsCommandAndEndsMove) {
    linked();
    ASSERT_EQ(controller.moveBy(300), 0);
    port.forget();
    ASSERT_EQ(controller.halt(), 0);
    EXPECT_EQ(port.writes(), (std::vector<std::string>{"CH#"}));
    EXPECT_FALSE(controller.isMoving());
}

// A halt too gets three tries. If all fail, the focuser may still be running, so moving must stay
// set.
TEST_F(ControllerTest, FailedHaltKeepsMoving) {
    linked();
    ASSERT_EQ(controller.moveBy(300), 0);
    port.fail(Op::Write, 3, 3);
    EXPECT_EQ(controller.halt(), 3);
    EXPECT_TRUE(controller.isMoving());
}

// Disconnecting closes the port but leaves the moving state as it was. The next connect() has to
// clear that state before its position read, which would otherwise listen for a report for up to
// 2000 ms instead of asking.
TEST_F(ControllerTest, DisconnectKeepsMovingAndNextConnectStartsStandingStill) {
    linked();
    ASSERT_EQ(controller.moveBy(300), 0);
    controller.disconnect();
    EXPECT_FALSE(controller.isLinked());
    EXPECT_TRUE(controller.isMoving());
    EXPECT_EQ(port.calls().back(), "close");

    port.forget();
    ASSERT_EQ(controller.connect("COM4"), 0);
    EXPECT_FALSE(controller.isMoving());
    EXPECT_EQ(port.written(), "??#?P#?V#");
    const auto& calls = port.calls();
    EXPECT_EQ(std::find(calls.begin(), calls.end(), "read 2000"), calls.end())
        << "the position read waited for a report of the old link's move";
}

// SetUp opened the port behind the controller's back, so a "close" in the log would show that
// disconnect() ignored its own link state.
TEST_F(ControllerTest, DisconnectWithoutLinkDoesNoIo) {
    controller.disconnect();
    EXPECT_TRUE(port.calls().empty());
}

struct TemperatureCase {
    const char* reply;
    double want;
};
void PrintTo(const TemperatureCase& c, std::ostream* os) { *os << c.reply; }

using TemperatureTest = LinkedControllerTest<TemperatureCase>;

// The number is taken as 16 bits with a sign, then halved: 65535 is -1 and gives -0.5, 32768 is
// -32768 and gives -16384.0. So -32768 to 65535 can be read and 65536 cannot. "T170#" is in range
// but counts as no reading.
TEST_P(TemperatureTest, RawReadingBecomesHalfDegrees) {
    port.answer("?T#", GetParam().reply);
    double t = 999;
    ASSERT_EQ(controller.readTemperature(t), 0);
    EXPECT_DOUBLE_EQ(t, GetParam().want);
}

INSTANTIATE_TEST_SUITE_P(
    Readings, TemperatureTest,
    ::testing::Values(TemperatureCase{"T50#", 25.0}, TemperatureCase{"T65535#", -0.5},
                      TemperatureCase{"T32768#", -16384.0}, TemperatureCase{"T32767#", 16383.5},
                      TemperatureCase{"T-10#", -5.0}, TemperatureCase{"T0#", 0.0},
                      TemperatureCase{"T-32768#", -16384.0},
                      // No reading: the last good one, -100.0 before any.
                      TemperatureCase{"TN/A#", -100.0}, TemperatureCase{"T170#", -100.0},
                      TemperatureCase{"XN/A-junk#", -100.0},
                      // Outside 16 bits: a corrupt reply, taken as no reading at all.
                      TemperatureCase{"T65536#", -100.0}, TemperatureCase{"T-32769#", -100.0},
                      TemperatureCase{"T12345678#", -100.0},
                      TemperatureCase{"T-99999999#", -100.0}));

// Three kinds of unusable reply in turn, and each returns 0 with the 20.5 read before them. The
// return code therefore does not tell a caller whether the temperature is fresh.
TEST_F(ControllerTest, NoReadingGivesLastGoodTemperature) {
    linked();
    port.answer("?T#", "T41#");
    port.answer("?T#", "TN/A#");
    port.answer("?T#", "T170#");
    port.answer("?T#", "T12345678#");
    double t = 0;
    ASSERT_EQ(controller.readTemperature(t), 0);
    EXPECT_DOUBLE_EQ(t, 20.5);
    for (int i = 0; i < 3; ++i) {
        t = 0;
        ASSERT_EQ(controller.readTemperature(t), 0);
        EXPECT_DOUBLE_EQ(t, 20.5);
    }
}

// No answer at all is a failure, unlike an answer without a reading: the caller's variable is left
// as it was and does not get the last good value.
TEST_F(ControllerTest, FailedTemperatureLeavesOutputAndLastGoodAlone) {
    linked();
    double t = 3.0;
    EXPECT_EQ(controller.readTemperature(t), DriverError::ReplyTimeout);
    EXPECT_DOUBLE_EQ(t, 3.0);
    EXPECT_DOUBLE_EQ(controller.lastGoodTemperature(), TovarinDriver::NoTemperature);
}

// With a port that exists but is closed, readTemperature() passes on the port's own code, where
// readPosition() and moveBy() answer NotLinked themselves.
TEST_F(ControllerTest, TemperatureWithClosedLinkGivesTheServiceAnswer) {
    FakeSerialPort closed;
    FocuserController unlinked(&closed);
    double t = 1.5;
    EXPECT_EQ(unlinked.readTemperature(t), FakeSerialPort::NotOpen);
    EXPECT_EQ(t, 1.5);
}

// A host that polls slower than the focuser reports finds reports queued up;
// the newest is where the focuser is, and a "DONE" among them ends the move.
struct CatchUpCase {
    const char* name;
    // The bytes already on the line when the position is read.
    std::string waiting;
    int wantPosition;
    bool wantMoving;
    std::vector<std::string> wantWrites;
    std::string wantLeftOnLine;
};

void PrintTo(const CatchUpCase& c, std::ostream* os) { *os << c.name; }

// Takes linked() and the members from ControllerTest, which is itself a plain fixture, and adds
// just the parameter.
class CatchUpTest : public ControllerTest, public ::testing::WithParamInterface<CatchUpCase> {};

TEST_P(CatchUpTest, PositionAnswersTheNewestReport) {
    const CatchUpCase& c = GetParam();
    linked();
    ASSERT_EQ(controller.moveBy(2000), 0);
    port.forget();
    // 4321 appears in none of the waiting reports, so a case that ends there shows that the
    // position came from the query after a "DONE".
    port.answer("?P#", "P4321#");
    port.send(c.waiting);
    ASSERT_EQ(controller.readPosition(), 0);
    EXPECT_EQ(controller.position(), c.wantPosition);
    EXPECT_EQ(controller.isMoving(), c.wantMoving);
    EXPECT_EQ(port.writes(), c.wantWrites);
    EXPECT_EQ(port.pendingInput(), c.wantLeftOnLine);
}

// Reports of six bytes each ("P1000#", "P1001#", ...), all waiting.
std::string reports(int count) {
    // Counting from 1000 keeps each number at four digits, and so each report at six bytes, for up
    // to 9000 reports.
    std::string line;
    for (int i = 0; i < count; ++i) line += "P" + std::to_string(1000 + i) + "#";
    return line;
}

// The first report is read as ever; the catch-up then stops at the report
// that takes it to 4 KiB.
constexpr int ReportBytes = 6;
// One report plus the catch-up, rounded up to whole reports: 682 reports are 4092 bytes, 683 are
// 4098 and pass 4096, so 684 are taken. The last one read is then "P1683#".
constexpr int CaughtUp = 1 + (FocuserController::CatchUpBytes + ReportBytes - 1) / ReportBytes;

// In "DoneFirst" the "P1#" behind the "DONE" does not become the position. The last case queues
// five reports more than one call may take and expects exactly those five to be left.
INSTANTIATE_TEST_SUITE_P(
    QueuedReports, CatchUpTest,
    ::testing::Values(CatchUpCase{"OneReport", "P100#", 100, true, {}, ""},
                      CatchUpCase{"ThreeQueued", "P100#P200#P300#", 300, true, {}, ""},
                      CatchUpCase{"DoneAmongThem", "P100#DONE#", 4321, false, {"?P#"}, ""},
                      CatchUpCase{"DoneFirst", "DONE#P1#", 4321, false, {"?P#"}, ""},
                      // Noise, or a report that lost its "P", moves no position.
                      CatchUpCase{"NoiseAlone", "X7#", 1000, true, {}, ""},
                      CatchUpCase{"NoiseBehindAReport", "P100#X7##", 100, true, {}, ""},
                      CatchUpCase{"AReportThatLostItsP", "P100#250#", 100, true, {}, ""},
                      CatchUpCase{"AReportBehindNoise", "X7#P300#", 300, true, {}, ""},
                      CatchUpCase{"BoundedByTheInputBuffer",
                                  reports(CaughtUp + 5),
                                  1000 + CaughtUp - 1,
                                  true,
                                  {},
                                  reports(CaughtUp + 5).substr(reports(CaughtUp).size())}),
    [](const ::testing::TestParamInfo<CatchUpCase>& info) { return info.param.name; });

// "P10#" takes four reads that wait, "P20#" four that do not, and the ninth read finds the line
// empty and ends the catch-up.
TEST_F(ControllerTest, QueuedReportIsTakenOnlyWhileItsBytesWait) {
    linked();
    ASSERT_EQ(controller.moveBy(2000), 0);
    port.forget();
    port.send("P10#P20#");
    ASSERT_EQ(controller.readPosition(), 0);
    EXPECT_EQ(controller.position(), 20);
    // After the report the call waits for, every byte is looked for without waiting.
    EXPECT_EQ(port.calls(),
              (std::vector<std::string>{"read 2000", "read 2000", "read 2000", "read 2000",
                                        "read 0", "read 0", "read 0", "read 0", "read 0"}));
}

// A line whose last bytes are still on their way: a look that does not wait
// cannot see them, and each read that waits finds the next piece arrived.
class ArrivingPort : public FakeSerialPort {
public:
    // Replaces whatever is still to come; each piece is held back until a read that waits finds
    // nothing on the line.
    void arriving(const std::vector<std::string>& pieces) {
        later.assign(pieces.begin(), pieces.end());
    }
    int read(char* buffer, int count, int& bytesRead, int& timeoutMs) override {
        // All three conditions matter: a look with time-out 0 must not bring bytes in, a piece
        // must not arrive while earlier bytes wait, and with no pieces left the base class plays
        // out the silence.
        if (timeoutMs > 0 && pendingInput().empty() && !later.empty()) {
            send(later.front());
            later.pop_front();
        }
        return FakeSerialPort::read(buffer, count, bytesRead, timeoutMs);
    }
    std::deque<std::string> later;
};

// A focuser that trickles its reports holds a position call for one queued
// report at most: the one still arriving is waited for and ends the catch-up,
// even when the next report's first byte is already waiting behind it.
TEST(CatchUpOnArrivingReportsTest, EndsWithTheReportThatHadToBeWaitedFor) {
    // "P10#", "P20#" and a lone "P" are on the line at the start. The catch-up takes "P20#" and
    // the "P" without waiting, then has to wait for "30#". That report is finished and ends the
    // call, although in the second case "P4" has already arrived.
    const struct {
        const char* name;
        std::vector<std::string> arriving;
        std::string wantLeftOnLine;
    } cases[] = {
        {"byte by byte", {"3", "0", "#", "P", "4", "0", "#"}, ""},
        {"the next report right behind", {"30#P4", "0#"}, "P4"},
    };
    for (const auto& c : cases) {
        ArrivingPort port;
        FocuserController controller(&port);
        port.answerOpening(0);
        ASSERT_EQ(controller.connect("COM4"), 0);
        ASSERT_EQ(controller.moveBy(2000), 0);
        port.forget();
        port.send("P10#P20#P");
        port.arriving(c.arriving);
        ASSERT_EQ(controller.readPosition(), 0) << c.name;
        EXPECT_EQ(controller.position(), 30) << c.name;
        EXPECT_EQ(port.pendingInput(), c.wantLeftOnLine) << c.name;
        // Four waiting reads for "P10#" and three for the late "3", "0" and "#".
        EXPECT_EQ(port.count("read 2000"), 4 + 3) << c.name;
        EXPECT_TRUE(port.writes().empty()) << c.name;
    }
}

// A queued report that has begun must be completed. Its time-out is returned to the caller, where
// silence before the first report would lead to a query.
TEST_F(ControllerTest, QueuedReportCutShortIsAFailure) {
    linked();
    ASSERT_EQ(controller.moveBy(2000), 0);
    port.send("P10#P2");
    EXPECT_EQ(controller.readPosition(), DriverError::ReplyTimeout);
    EXPECT_TRUE(controller.isMoving());
}

// Asking for the temperature would clear the input first and throw away the waiting "DONE", and
// the end of the move with it. So during a move the call answers from memory, and the "T44#"
// queued here is fetched only once the move has ended.
TEST_F(ControllerTest, TemperatureDuringMoveIsTheLastGoodWithoutIo) {
    port.answer("?T#", "T40#");
    linked();
    double t = 0;
    ASSERT_EQ(controller.readTemperature(t), 0);
    ASSERT_EQ(controller.moveBy(100), 0);
    port.send("P1050#DONE#");
    port.forget();

    port.answer("?T#", "T44#");
    t = 0;
    ASSERT_EQ(controller.readTemperature(t), 0);
    EXPECT_DOUBLE_EQ(t, 20.0);
    EXPECT_TRUE(port.calls().empty());
    EXPECT_EQ(port.pendingInput(), "P1050#DONE#");  // the "DONE" is still there to be read

    port.answer("?P#", "P1100#");
    ASSERT_EQ(controller.readPosition(), 0);
    EXPECT_FALSE(controller.isMoving());
    ASSERT_EQ(controller.readTemperature(t), 0);
    EXPECT_DOUBLE_EQ(t, 22.0);
}

// Returns 0 although no temperature was ever read, so a caller has to compare the value with
// NoTemperature.
TEST_F(ControllerTest, TemperatureDuringMoveBeforeAnyReadingIsNoTemperature) {
    linked();
    ASSERT_EQ(controller.moveBy(100), 0);
    double t = 0;
    ASSERT_EQ(controller.readTemperature(t), 0);
    EXPECT_DOUBLE_EQ(t, TovarinDriver::NoTemperature);
}

// The position query after a silent report window, or its re-ask, can be
// answered by the "DONE" the focuser was about to send.
struct DoneReplyCase {
    std::vector<std::string> answers;
    int wantQueries;
};
void PrintTo(const DoneReplyCase& c, std::ostream* os) { *os << c.answers.front(); }

using DoneReplyTest = LinkedControllerTest<DoneReplyCase>;

// A "DONE" in place of an answer is not an unexpected reply: it ends the move, and the position is
// asked for once more. So "DONE#", "P500#" takes two queries, and an "X1#" in front costs one more
// for the re-ask.
TEST_P(DoneReplyTest, EndsTheMove) {
    ASSERT_EQ(controller.moveBy(500), 0);
    port.forget();
    for (const auto& a : GetParam().answers) port.answer("?P#", a);
    ASSERT_EQ(controller.readPosition(), 0);
    EXPECT_FALSE(controller.isMoving());
    EXPECT_EQ(controller.position(), 500);
    EXPECT_EQ(port.count("write ?P#"), GetParam().wantQueries);
}

INSTANTIATE_TEST_SUITE_P(ToTheQueryOrItsReask, DoneReplyTest,
                         ::testing::Values(DoneReplyCase{{"DONE#", "P500#"}, 2},
                                           DoneReplyCase{{"X1#", "DONE#", "P500#"}, 3}));

// Each poll here finds no report within the report time-out. Two such polls
// in a row at one position mean the focuser has stopped and its "DONE" was
// lost; anything else keeps the move under way.
struct SilentCase {
    const char* name;
    std::vector<std::string> polls;  // a report sent before the poll, or "?Pnnn" for a silent one
    bool wantMoving;
};
void PrintTo(const SilentCase& c, std::ostream* os) { *os << c.name; }

using SilentWindowTest = LinkedControllerTest<SilentCase>;

// Each entry is one readPosition() call, and the calls share one controller, because what counts
// is how one silent window follows another.
TEST_P(SilentWindowTest, TwoAtOnePositionEndTheMove) {
    ASSERT_EQ(controller.moveBy(900), 0);
    for (const auto& poll : GetParam().polls) {
        // Searching backwards from index 0 can match only at the very start, so this is a prefix
        // test.
        if (poll.rfind("?P", 0) == 0) {
            // Drops the "?" and adds the terminator: "?P700" becomes the answer "P700#". Nothing
            // is sent ahead of the call, so its report window passes in silence first.
            port.answer("?P#", poll.substr(1) + "#");
        } else {
            port.send(poll);
        }
        ASSERT_EQ(controller.readPosition(), 0);
    }
    EXPECT_EQ(controller.isMoving(), GetParam().wantMoving);
}

// A report between two silent windows starts the count afresh, even at the same position. With a
// corrupt byte in front, "DONE#" is not recognised, and the two silent windows at 900 end the move
// instead. The literal is split after "\xff" because the "D" would otherwise be read as another
// hex digit.
INSTANTIATE_TEST_SUITE_P(
    Polls, SilentWindowTest,
    ::testing::Values(SilentCase{"OneSilentWindow", {"?P700"}, true},
                      SilentCase{"TwoAtOnePosition", {"?P700", "?P700"}, false},
                      SilentCase{"TwoAtDifferentPositions", {"?P700", "?P710"}, true},
                      SilentCase{"AReportBetweenThem", {"?P700", "P700#", "?P700"}, true},
                      SilentCase{"LostDoneAfterACorruptByte",
                                 {"\xff"
                                  "DONE#",
                                  "?P900", "?P900"},
                                 false}),
    [](const ::testing::TestParamInfo<SilentCase>& info) { return info.param.name; });

}  // namespace
