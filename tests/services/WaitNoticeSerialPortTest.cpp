#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fakes/FakeSerialPort.h"
#include "services/WaitNoticeSerialPort.h"
#include "services/WaitSignal.h"

namespace {

// A read waits as long as it was asked to, in two parts when it may wait
// long: a person is told of the wait once, and again only after the focuser
// has sent something. A read that a halt ends was no wait for the focuser.
TEST(WaitNoticeSerialPortTest, ALongSilenceIsToldOnceUntilTheFocuserSendsAgain) {
    auto* fake = new FakeSerialPort;
    int told = 0;
    WaitSignal signal;
    WaitNoticeSerialPort port(
        std::unique_ptr<SerialPortService>(fake), [&told] { ++told; }, &signal);
    std::uint32_t baud = 9600;
    int parity = 0;
    ASSERT_EQ(port.open("/dev/ttyX", baud, parity, ""), 0);
    fake->forget();
    char c = 0;
    int n = 0;
    const struct {
        const char* name;
        int timeoutMs;
        const char* waiting;  // bytes the focuser has sent, or "" for silence
        std::vector<std::string> calls;
        int told;
        bool haltWaiting = false;
    } cases[] = {
        {"a short read, silent", 100, "", {"read 100"}, 0},
        {"a long read, silent", 2000, "", {"read 500", "read 1500"}, 1},
        {"silent again", 1000, "", {"read 1000"}, 1},
        {"an answer", 1000, "P", {"read 1000"}, 1},
        {"silent after it", 1000, "", {"read 500", "read 500"}, 2},
        {"an answer while told", 2000, "D", {"read 2000"}, 2},
        {"an answer within the first part", 2000, "P", {"read 500"}, 2},
        {"a long read that a halt ends", 2000, "", {"read 500"}, 2, true},
        {"a long read once the halt has the lock", 2000, "", {"read 500", "read 1500"}, 3},
        {"an answer after the halt", 1000, "P", {"read 1000"}, 3},
    };
    for (const auto& one : cases) {
        fake->forget();
        fake->send(one.waiting);
        int timeout = one.timeoutMs;
        if (one.haltWaiting) signal.endWaits();
        const int rc = port.read(&c, 1, n, timeout);
        if (one.haltWaiting) signal.resumeWaits();
        ASSERT_EQ(rc, 0) << one.name;
        EXPECT_EQ(n, std::string(one.waiting).size()) << one.name;
        EXPECT_EQ(fake->calls(), one.calls) << one.name;
        EXPECT_EQ(told, one.told) << one.name;
    }
    // A failure in the first part is the read's answer; the wait goes no further.
    fake->forget();
    fake->fail(FakeSerialPort::Op::Read, 304);
    int timeout = 2000;
    EXPECT_EQ(port.read(&c, 1, n, timeout), 304);
    EXPECT_EQ(fake->calls(), std::vector<std::string>{"read 500"});
}

}  // namespace
