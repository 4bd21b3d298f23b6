/*
 * Runs a tracing port over a scripted fake, with the trace going to a temporary file, and compares
 * the whole trace with the expected lines. One session takes in an open, a command, its reply,
 * three kinds of empty read, a failed clear and a close.
 */
#include <cstdio>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "fakes/FakeSerialPort.h"
#include "services/TracingSerialPort.h"
#include "services/WaitSignal.h"

namespace {

std::string contents(std::FILE* f) {
    std::rewind(f);
    std::string all;
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, f) != nullptr) {
        std::string line = buffer;
        // Skips any padding before the time, then cuts after the first space that follows it: "
        // 0.5 > ?P#" becomes "> ?P#".
        all += line.substr(line.find(' ', line.find_first_not_of(' ')) + 1);  // drop the time
    }
    return all;
}

TEST(TracingSerialPortTest, ShowsEachCommandAndReplyEscaped) {
    std::FILE* out = std::tmpfile();
    ASSERT_NE(out, nullptr);
    auto* fake = new FakeSerialPort;
    fake->answer("?P#", "P\x01\\5#");
    WaitSignal signal;
    {
        // The port owns the fake from here, so the raw pointer is good only inside this block. The
        // file stays the test's own, closed after the port is gone.
        TracingSerialPort port(std::unique_ptr<SerialPortService>(fake), out, &signal);
        std::uint32_t baud = 9600;
        int parity = 0;
        ASSERT_EQ(port.open("/dev/ttyX", baud, parity, "-DTR_CONTROL 1"), 0);
        int length = 3;
        int written = 0;
        ASSERT_EQ(port.write("?P#", length, written), 0);
        char c = 0;
        int n = 0;
        int timeout = 1000;
        // The reply is five bytes, P, 0x01, a backslash, 5 and #, read singly yet traced as one
        // line.
        for (int i = 0; i < 5; ++i) ASSERT_EQ(port.read(&c, 1, n, timeout), 0);
        ASSERT_EQ(port.read(&c, 1, n, timeout), 0);  // nothing more: a time-out
        signal.endWaits();
        ASSERT_EQ(port.read(&c, 1, n, timeout), 0);  // nothing, for a halt: no time-out
        signal.resumeWaits();
        int look = 0;
        ASSERT_EQ(port.read(&c, 1, n, look), 0);  // a look for a waiting report: not shown
        fake->fail(FakeSerialPort::Op::Clear, 304);
        EXPECT_EQ(port.clearBuffers(), 304);
        port.close();
    }
    EXPECT_EQ(contents(out),
              "= open /dev/ttyX 9600 -DTR_CONTROL 1\n"
              "> ?P#\n"
              "< P\\x01\\\\5#\n"
              "< (nothing within 1000 ms)\n"
              "< (the wait ended early: a halt is waiting)\n"
              "! clear failed: 304\n"
              "= close\n");
    std::fclose(out);
}

}  // namespace
