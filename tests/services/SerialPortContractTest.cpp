#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <limits>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "fakes/FakeSerialPort.h"
#include "services/CountingSerialPort.h"
#include "services/PosixSerialPort.h"
#include "services/SerialPortError.h"
#include "services/TracingSerialPort.h"

namespace {

// A serial port and the far end of its line: what the device sends, and the
// cable pulled. Every SerialPortService here must keep the same contract,
// the scripted fake as much as the real port.
class Line {
public:
    virtual ~Line() = default;
    virtual SerialPortService& port() = 0;
    virtual std::string device() = 0;
    virtual void send(const std::string& bytes) = 0;
    // Every byte the device has heard so far.
    virtual std::string heard() = 0;
    virtual void hangUp() = 0;
};

class FakeLine : public Line {
public:
    SerialPortService& port() override { return fake; }
    std::string device() override { return "COM4"; }
    void send(const std::string& bytes) override { fake.send(bytes); }
    std::string heard() override { return fake.written(); }
    void hangUp() override { fake.hangUp(); }

private:
    FakeSerialPort fake;
};

// A pseudo-terminal whose master side plays the device; `wrap` puts the
// real port inside whatever passes calls on to it.
class PtyLine : public Line {
public:
    using Wrap = std::function<std::unique_ptr<SerialPortService>(PosixSerialPort*)>;
    explicit PtyLine(const Wrap& wrap) {
        master = ::posix_openpt(O_RDWR | O_NOCTTY);
        if (master >= 0 && ::grantpt(master) == 0 && ::unlockpt(master) == 0) {
            path = ::ptsname(master);
        }
        wrapped = wrap(new PosixSerialPort);
    }
    ~PtyLine() override {
        wrapped.reset();
        if (master >= 0) ::close(master);
    }
    SerialPortService& port() override { return *wrapped; }
    std::string device() override { return path; }
    void send(const std::string& bytes) override {
        ASSERT_EQ(::write(master, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
        ::usleep(2000);  // into the other side's input queue
    }
    std::string heard() override {
        char buffer[256];
        for (pollfd p{master, POLLIN, 0}; ::poll(&p, 1, 20) > 0; p.revents = 0) {
            const ssize_t n = ::read(master, buffer, sizeof buffer);
            if (n <= 0) break;
            received.append(buffer, static_cast<std::size_t>(n));
        }
        return received;
    }
    void hangUp() override {
        ::close(master);
        master = -1;
    }

private:
    int master = -1;
    std::string path;
    std::string received;
    std::unique_ptr<SerialPortService> wrapped;
};

struct Kind {
    const char* name;
    std::function<std::unique_ptr<Line>()> make;
    // A real port waits a silent line's time-out out; the scripted fake
    // reports it at once, so that no test waits for one.
    bool waitsOutTimeouts;
};

void PrintTo(const Kind& k, std::ostream* os) { *os << k.name; }

std::FILE* discard() {
    static std::FILE* null = std::fopen("/dev/null", "w");
    return null;
}

class SerialPortContractTest : public ::testing::TestWithParam<Kind> {
protected:
    void SetUp() override { line = GetParam().make(); }
    int open() {
        std::uint32_t baud = 9600;
        int parity = 0;
        return line->port().open(line->device().c_str(), baud, parity, "-DTR_CONTROL 1");
    }
    int readOne(char& b, int& got, int timeoutMs = 50) {
        return line->port().read(&b, 1, got, timeoutMs);
    }
    std::unique_ptr<Line> line;
};

TEST_P(SerialPortContractTest, NothingWorksOnAPortNeverOpened) {
    SerialPortService& p = line->port();
    char b = 0;
    int got = 0;
    int length = 3;
    int written = 0;
    EXPECT_EQ(p.clearBuffers(), SerialPortError::NotOpen);
    EXPECT_EQ(p.write("?P#", length, written), SerialPortError::NotOpen);
    EXPECT_EQ(p.drainOutput(), SerialPortError::NotOpen);
    EXPECT_EQ(readOne(b, got), SerialPortError::NotOpen);
    EXPECT_EQ(got, 0);
    EXPECT_EQ(p.close(), 0);
}

TEST_P(SerialPortContractTest, NothingWorksOnceClosed) {
    ASSERT_EQ(open(), 0);
    EXPECT_EQ(line->port().close(), 0);
    char b = 0;
    int got = 0;
    EXPECT_NE(line->port().clearBuffers(), 0);
    EXPECT_NE(readOne(b, got), 0);
}

TEST_P(SerialPortContractTest, SilenceIsATimeoutNotAnError) {
    ASSERT_EQ(open(), 0);
    char b = 0;
    int got = 1;
    EXPECT_EQ(readOne(b, got), 0);
    EXPECT_EQ(got, 0);
}

// A silent read ends at its time-out: a real port no sooner and not much
// later, the fake at once. A loaded machine can only make a wait longer, so
// the fastest of a few tries is the one held to the upper bound.
TEST_P(SerialPortContractTest, SilenceEndsAtTheTimeoutAndNoLater) {
    ASSERT_EQ(open(), 0);
    constexpr long TimeoutMs = 200;
    constexpr long EarlyMs = TimeoutMs / 10;  // a coarse system timer's tick
    constexpr long SlackMs = TimeoutMs / 2;
    const long shortest = GetParam().waitsOutTimeouts ? TimeoutMs - EarlyMs : 0;
    const long longest = GetParam().waitsOutTimeouts ? TimeoutMs + SlackMs : SlackMs;
    long fastest = std::numeric_limits<long>::max();
    for (int tries = 0; tries < 5 && fastest > longest; ++tries) {
        char b = 0;
        int got = 1;
        const auto start = std::chrono::steady_clock::now();
        ASSERT_EQ(readOne(b, got, static_cast<int>(TimeoutMs)), 0);
        const long tookMs = static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                  std::chrono::steady_clock::now() - start)
                                                  .count());
        EXPECT_EQ(got, 0);
        EXPECT_GE(tookMs, shortest);
        fastest = std::min(fastest, tookMs);
    }
    EXPECT_LE(fastest, longest);
}

TEST_P(SerialPortContractTest, BytesSentArriveOneByOne) {
    ASSERT_EQ(open(), 0);
    line->send("OK#");
    std::string seen;
    for (int i = 0; i < 3; ++i) {
        char b = 0;
        int got = 0;
        ASSERT_EQ(readOne(b, got, 1000), 0);
        ASSERT_EQ(got, 1);
        seen += b;
    }
    EXPECT_EQ(seen, "OK#");
}

TEST_P(SerialPortContractTest, ClearDiscardsWhatWaits) {
    ASSERT_EQ(open(), 0);
    line->send("P1#P2#");
    ASSERT_EQ(line->port().clearBuffers(), 0);
    char b = 0;
    int got = 1;
    EXPECT_EQ(readOne(b, got), 0);
    EXPECT_EQ(got, 0);
}

TEST_P(SerialPortContractTest, AWriteIsTakenWholeAndReachesTheDevice) {
    ASSERT_EQ(open(), 0);
    int length = 8;
    int written = 0;
    EXPECT_EQ(line->port().write("CO  100#", length, written), 0);
    EXPECT_EQ(written, 8);
    EXPECT_EQ(line->port().drainOutput(), 0);
    EXPECT_EQ(line->heard(), "CO  100#");
}

// However long the read was willing to wait, and for every call after it.
TEST_P(SerialPortContractTest, AHangUpIsAnErrorAtOnceNeverATimeout) {
    ASSERT_EQ(open(), 0);
    line->hangUp();
    char b = 0;
    int got = 0;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(readOne(b, got, 5000), SerialPortError::HungUp);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
    EXPECT_EQ(got, 0);
    EXPECT_EQ(line->port().clearBuffers(), SerialPortError::HungUp);
    int length = 3;
    int written = 0;
    EXPECT_NE(line->port().write("?P#", length, written), 0);
}

INSTANTIATE_TEST_SUITE_P(
    EveryPort, SerialPortContractTest,
    ::testing::Values(Kind{"ScriptedFake", [] { return std::make_unique<FakeLine>(); }, false},
                      Kind{"PosixOnAPty",
                           [] {
                               return std::make_unique<PtyLine>([](PosixSerialPort* p) {
                                   return std::unique_ptr<SerialPortService>(p);
                               });
                           },
                           true},
                      Kind{"Tracing",
                           [] {
                               return std::make_unique<PtyLine>([](PosixSerialPort* p) {
                                   return std::make_unique<TracingSerialPort>(
                                       std::unique_ptr<SerialPortService>(p), discard());
                               });
                           },
                           true},
                      Kind{"Counting",
                           [] {
                               return std::make_unique<PtyLine>([](PosixSerialPort* p) {
                                   return std::make_unique<CountingSerialPort>(p);
                               });
                           },
                           true}),
    [](const ::testing::TestParamInfo<Kind>& info) { return info.param.name; });

}  // namespace
