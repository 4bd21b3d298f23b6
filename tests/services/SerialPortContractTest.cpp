#if defined(_WIN32)
#include <winsock2.h>
#else
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "fakes/FakeSerialPort.h"
#include "services/CountingSerialPort.h"
#include "services/SerialPortError.h"
#include "services/StdIoMutex.h"
#include "services/SystemSerialPort.h"
#include "services/TextInFlight.h"
#include "services/TracingSerialPort.h"
#include "services/WaitNoticeSerialPort.h"
#include "services/WaitSignal.h"

namespace {

// A serial port and the far end of its line: what the device sends, and the
// cable pulled. Every SerialPortService here must keep the same contract,
// the scripted fake as much as this system's real port.
class Line {
public:
    virtual ~Line() = default;
    virtual SerialPortService& port() = 0;
    virtual std::string device() = 0;
    virtual void send(const std::string& bytes) = 0;
    // Every byte the device has heard so far.
    virtual std::string heard() = 0;
    virtual void hangUp() = 0;
    // The signal the port's waits watch; null where the port never waits.
    virtual WaitSignal* signal() { return nullptr; }
    // This system's port inside port(), with its account of failures; null for the fake.
    virtual SystemSerialPort* system() { return nullptr; }
    // Another program on the device's side takes the line as its own; false
    // where that would not keep this program out.
    virtual bool holdElsewhere() { return false; }
    // Whether a port opened here keeps a second opener out.
    virtual bool opensAreExclusive() { return false; }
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

// The device's end of a real line, and the name of the port at the other.
class FarEnd {
public:
    virtual ~FarEnd() = default;
    virtual std::string device() = 0;
    // Returns once the bytes wait in the port's input queue.
    virtual void send(const std::string& bytes) = 0;
    virtual std::string heard() = 0;
    virtual void hangUp() = 0;
    // A program on the device's side holds the line exclusively (TIOCEXCL):
    // false where that hold would not keep this program out.
    virtual bool holdExclusively() = 0;
    // Whether a port opened here keeps a second opener out.
    virtual bool opensAreExclusive() = 0;
};

#if defined(_WIN32)

// A COM port whose device is the master side of a Linux pseudo-terminal that
// wine shows as that port, played over TCP by tests/windows/serial-line-relay.py
// (see serial-contract-under-wine.sh): one connection, one fresh line.
class RelayedComEnd : public FarEnd {
public:
    RelayedComEnd(std::string port, unsigned short relay) : name(std::move(port)) {
        static const bool started = [] {
            WSADATA data;
            return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
        }();
        if (!started) return;
        link = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = ::htons(relay);
        to.sin_addr.s_addr = ::htonl(INADDR_LOOPBACK);
        const BOOL noDelay = TRUE;
        ::setsockopt(link, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&noDelay),
                     sizeof noDelay);
        if (::connect(link, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0 ||
            receive(1) != "R") {
            ::closesocket(link);
            link = INVALID_SOCKET;
        }
    }
    ~RelayedComEnd() override {
        if (link != INVALID_SOCKET) ::closesocket(link);
    }
    bool ready() const { return link != INVALID_SOCKET; }

    std::string device() override { return name; }
    void send(const std::string& bytes) override {
        transmit("S" + length(bytes) + bytes);
        EXPECT_EQ(receive(1), "K") << "the relay did not take the bytes";
    }
    std::string heard() override {
        transmit("H");
        if (receive(1) != "H") return "(no answer from the relay)";
        const std::string size = receive(4);
        std::uint32_t n = 0;
        for (int i = 3; i >= 0; --i) n = n << 8 | static_cast<unsigned char>(size[i]);
        return receive(static_cast<int>(n));
    }
    void hangUp() override {
        transmit("U");
        EXPECT_EQ(receive(1), "K") << "the relay did not hang up";
    }
    // A Linux program's hold, which wine meets as ERROR_LOCK_VIOLATION (the
    // system's EBUSY), where the hold binds (the relay says so: the script
    // runs it and wine without the capability that lets root past it).
    bool holdExclusively() override {
        transmit("X");
        return receive(1) == "K";
    }
    // Windows keeps a COM port to one opener; wine does not.
    bool opensAreExclusive() override {
        return ::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "wine_get_version") == nullptr;
    }

private:
    static std::string length(const std::string& bytes) {
        std::string out;
        for (int i = 0; i < 4; ++i) out += static_cast<char>(bytes.size() >> (8 * i) & 0xff);
        return out;
    }
    void transmit(const std::string& bytes) {
        for (std::size_t done = 0; done < bytes.size();) {
            const int n =
                ::send(link, bytes.data() + done, static_cast<int>(bytes.size() - done), 0);
            if (n <= 0) {
                ADD_FAILURE() << "the relay's connection failed";
                return;
            }
            done += static_cast<std::size_t>(n);
        }
    }
    std::string receive(int count) {
        std::string out;
        char buffer[512];
        while (static_cast<int>(out.size()) < count) {
            const int want = std::min<int>(count - static_cast<int>(out.size()), sizeof buffer);
            const int n = ::recv(link, buffer, want, 0);
            if (n <= 0) break;
            out.append(buffer, static_cast<std::size_t>(n));
        }
        return out;
    }

    std::string name;
    SOCKET link = INVALID_SOCKET;
};

// The COM port and the relay's TCP port, from the script that starts the relay.
std::unique_ptr<FarEnd> makeFarEnd() {
    const char* port = std::getenv("TOVARIN_TEST_COM_PORT");
    const char* relay = std::getenv("TOVARIN_TEST_COM_RELAY");
    if (port == nullptr || relay == nullptr) return nullptr;
    auto end = std::make_unique<RelayedComEnd>(port, static_cast<unsigned short>(std::atoi(relay)));
    if (!end->ready()) {
        ADD_FAILURE() << "no serial-line relay answers on 127.0.0.1:" << relay;
        return nullptr;
    }
    return end;
}
constexpr char NoFarEnd[] =
    "no COM line to test: run under tests/windows/serial-contract-under-wine.sh";
constexpr char SystemKind[] = "Win32OnACom";

#else

// A pseudo-terminal whose master side plays the device.
class PtyEnd : public FarEnd {
public:
    PtyEnd() {
        master = ::posix_openpt(O_RDWR | O_NOCTTY);
        if (master >= 0 && ::grantpt(master) == 0 && ::unlockpt(master) == 0) {
            path = ::ptsname(master);
        }
    }
    ~PtyEnd() override {
        if (holder >= 0) ::close(holder);
        if (master >= 0) ::close(master);
    }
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
    bool holdExclusively() override {
        holder = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        return holder >= 0 && ::ioctl(holder, TIOCEXCL) == 0 && opensAreExclusive();
    }
    // The port marks the line exclusive, which binds root only where the
    // system tells the port of the mark (not under qemu-user).
    bool opensAreExclusive() override {
        int exclusive = 0;
        return ::geteuid() != 0 || ::ioctl(master, TIOCGEXCL, &exclusive) == 0;
    }

private:
    int master = -1;
    int holder = -1;
    std::string path;
    std::string received;
};

std::unique_ptr<FarEnd> makeFarEnd() { return std::make_unique<PtyEnd>(); }
constexpr char NoFarEnd[] = "no pseudo-terminal";
constexpr char SystemKind[] = "PosixOnAPty";

#endif

// This system's port on a real line; `wrap` puts it inside whatever passes
// calls on to it.
class SystemLine : public Line {
public:
    using Wrap = std::function<std::unique_ptr<SerialPortService>(SystemSerialPort*)>;
    SystemLine(std::unique_ptr<FarEnd> end, const Wrap& wrap)
        : end(std::move(end)),
          bare(SystemSerialPort::create(nullptr, &wake).release()),
          wrapped(wrap(bare)) {}
    SerialPortService& port() override { return *wrapped; }
    std::string device() override { return end->device(); }
    void send(const std::string& bytes) override { end->send(bytes); }
    std::string heard() override { return end->heard(); }
    void hangUp() override { end->hangUp(); }
    WaitSignal* signal() override { return &wake; }
    SystemSerialPort* system() override { return bare; }
    bool holdElsewhere() override { return end->holdExclusively(); }
    bool opensAreExclusive() override { return end->opensAreExclusive(); }

private:
    std::unique_ptr<FarEnd> end;
    WaitSignal wake;
    SystemSerialPort* bare;
    // Closed before the far end goes, and before the signal.
    std::unique_ptr<SerialPortService> wrapped;
};

// A real line, or none where this system has none to offer here.
std::unique_ptr<Line> systemLine(const SystemLine::Wrap& wrap) {
    std::unique_ptr<FarEnd> end = makeFarEnd();
    if (!end) return nullptr;
    return std::make_unique<SystemLine>(std::move(end), wrap);
}

struct Kind {
    const char* name;
    std::function<std::unique_ptr<Line>()> make;
    // A real port waits a silent line's time-out out; the scripted fake
    // reports it at once, so that no test waits for one.
    bool waitsOutTimeouts;
};

// googletest finds this by overload lookup and prints the name in place of the object's raw bytes.
void PrintTo(const Kind& k, std::ostream* os) { *os << k.name; }

std::FILE* discard() {
#if defined(_WIN32)
    static std::FILE* null = std::fopen("NUL", "w");
#else
    static std::FILE* null = std::fopen("/dev/null", "w");
#endif
    return null;
}

class SerialPortContractTest : public ::testing::TestWithParam<Kind> {
protected:
    void SetUp() override {
        line = GetParam().make();
        if (!line) GTEST_SKIP() << NoFarEnd;
    }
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
    // Starts at 1 so that the zero checked below must come from the read.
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
        // A time-out also returns 0, so got is what tells a byte from silence.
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
    // Had even the first P survived the clear, got would be 1.
    EXPECT_EQ(readOne(b, got), 0);
    EXPECT_EQ(got, 0);
}

TEST_P(SerialPortContractTest, AWriteIsTakenWholeAndReachesTheDevice) {
    ASSERT_EQ(open(), 0);
    // The text is 8 bytes with its two spaces, and one call must take them all.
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
    // A port that took the hang-up for silence would wait 5 s and return 0; the code and the 1 s
    // limit each rule that out.
    EXPECT_EQ(readOne(b, got, 5000), SerialPortError::HungUp);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
    EXPECT_EQ(got, 0);
    EXPECT_EQ(line->port().clearBuffers(), SerialPortError::HungUp);
    int length = 3;
    int written = 0;
    EXPECT_NE(line->port().write("?P#", length, written), 0);
}

// A port in use is refused whoever holds it: another opener in this program,
// or a program on the device's side. Callers decide by the cause, people
// read the words. Each holder where its hold binds this program.
TEST_P(SerialPortContractTest, ADeviceHeldByAnotherIsRefusedAsInUse) {
    SystemSerialPort* system = line->system();
    if (system == nullptr) GTEST_SKIP() << "the scripted fake has no other program";
    struct Holder {
        const char* name;
        // A hold that binds, or null (with `binds` false) where none does here.
        std::function<std::unique_ptr<SystemSerialPort>(Line&, bool& binds)> hold;
    };
    const Holder holders[] = {
        {"another opener",
         [](Line& l, bool& binds) {
             binds = l.opensAreExclusive();
             auto first = SystemSerialPort::create();
             std::uint32_t baud = 9600;
             int parity = 0;
             EXPECT_EQ(first->open(l.device().c_str(), baud, parity, "-DTR_CONTROL 1"), 0)
                 << first->lastError();
             return first;
         }},
        {"a program on the device's side",
         [](Line& l, bool& binds) {
             binds = l.holdElsewhere();
             return std::unique_ptr<SystemSerialPort>();
         }},
    };
    int tried = 0;
    for (const Holder& h : holders) {
        bool binds = false;
        const auto held = h.hold(*line, binds);
        if (!binds) continue;
        ++tried;
        EXPECT_EQ(open(), SerialPortError::OpenFailed) << h.name;
        EXPECT_EQ(system->lastCause(), SystemSerialPort::Cause::InUse) << h.name;
        EXPECT_NE(system->lastError().find("in use by another program"), std::string::npos)
            << h.name << ": " << system->lastError();
        line->port().close();
    }
    if (tried == 0) GTEST_SKIP() << "no hold binds this program here (root under qemu-user)";
}

using Clock = std::chrono::steady_clock;
// A read willing to wait this long that ends within EndedSoon was ended early.
constexpr int LongWaitMs = 10000;
constexpr auto EndedSoon = std::chrono::seconds(2);

TEST_P(SerialPortContractTest, AHaltEndsAReadUnderWayAtOnceAndWithoutError) {
    WaitSignal* signal = line->signal();
    if (signal == nullptr) GTEST_SKIP() << "the scripted fake never waits";
    ASSERT_EQ(open(), 0);
    std::thread halt([signal] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));  // into the wait
        signal->endWaits();
    });
    char b = 0;
    int got = 1;
    const auto start = Clock::now();
    const int rc = readOne(b, got, LongWaitMs);
    const auto took = Clock::now() - start;
    halt.join();
    signal->resumeWaits();
    EXPECT_EQ(rc, 0) << "a read that gives way is no failure";
    EXPECT_EQ(got, 0);
    EXPECT_LT(took, EndedSoon);
}

// What has come is taken, and nothing is waited for.
TEST_P(SerialPortContractTest, AReadBegunWhileAHaltWaitsTakesOnlyWhatHasCome) {
    WaitSignal* signal = line->signal();
    if (signal == nullptr) GTEST_SKIP() << "the scripted fake never waits";
    ASSERT_EQ(open(), 0);
    line->send("P1#");
    signal->endWaits();
    std::string seen;
    for (int i = 0; i < 3; ++i) {
        char b = 0;
        int got = 0;
        ASSERT_EQ(readOne(b, got, LongWaitMs), 0);
        ASSERT_EQ(got, 1) << "after " << seen;
        seen += b;
    }
    char b = 0;
    int got = 1;
    const auto start = Clock::now();
    EXPECT_EQ(readOne(b, got, LongWaitMs), 0);
    const auto took = Clock::now() - start;
    signal->resumeWaits();
    EXPECT_EQ(seen, "P1#");
    EXPECT_EQ(got, 0);
    EXPECT_LT(took, EndedSoon);
}

// The driver takes the rest of a report it found waiting byte by byte,
// looking first; a halt ends its wait for the next of those bytes only after
// a grace (the rest comes at line speed), since a report cut short there
// fails the driver's call.
TEST_P(SerialPortContractTest, AHaltLetsTheRestOfATextComeFirst) {
    WaitSignal* signal = line->signal();
    if (signal == nullptr) GTEST_SKIP() << "the scripted fake never waits";
    ASSERT_EQ(open(), 0);
    line->send("P1");
    std::string seen;
    char b = 0;
    int got = 0;
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(readOne(b, got, 0), 0);
        if (got == 1) seen += b;
    }
    ASSERT_EQ(seen, "P1") << "the last look finds nothing";
    signal->endWaits();
    const auto start = Clock::now();
    EXPECT_EQ(readOne(b, got, LongWaitMs), 0);
    const auto took = Clock::now() - start;
    signal->resumeWaits();
    EXPECT_EQ(got, 0);
    EXPECT_GE(took, std::chrono::milliseconds(TextInFlight::GraceMs - 1));
    EXPECT_LT(took, EndedSoon);
}

// The halt itself is a write: nothing cuts one.
TEST_P(SerialPortContractTest, AWriteGoesOutWholeWhileAHaltWaits) {
    WaitSignal* signal = line->signal();
    if (signal == nullptr) GTEST_SKIP() << "the scripted fake never waits";
    ASSERT_EQ(open(), 0);
    signal->endWaits();
    int length = 8;
    int written = 0;
    EXPECT_EQ(line->port().write("CO  100#", length, written), 0);
    EXPECT_EQ(line->port().drainOutput(), 0);
    signal->resumeWaits();
    EXPECT_EQ(written, 8);
    EXPECT_EQ(line->heard(), "CO  100#");
}

// A read ended for anything but a halt would look to the driver like a
// silent focuser: a ring with no halt coming, or after the halt has the
// lock, leaves the wait to take the focuser's byte.
TEST_P(SerialPortContractTest, OnlyAWaitingHaltEndsAWait) {
    WaitSignal* signal = line->signal();
    if (signal == nullptr) GTEST_SKIP() << "the scripted fake never waits";
    ASSERT_EQ(open(), 0);
    struct Case {
        const char* name;
        std::function<void(WaitSignal&)> before;  // before the read
        std::function<void(WaitSignal&)> during;  // once it waits
    };
    const Case cases[] = {
        {"a ring with no halt coming", [](WaitSignal&) {}, [](WaitSignal& w) { w.ring(); }},
        {"a halt that has the lock",
         [](WaitSignal& w) {
             w.endWaits();
             w.resumeWaits();
         },
         [](WaitSignal&) {}},
    };
    for (const Case& c : cases) {
        c.before(*signal);
        std::thread device([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(30));  // into the wait
            c.during(*signal);
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            line->send("O");
        });
        char b = 0;
        int got = 0;
        const int rc = readOne(b, got, LongWaitMs);
        device.join();
        EXPECT_EQ(rc, 0) << c.name;
        EXPECT_EQ(got, 1) << c.name << ": the read ended before the focuser's byte";
        EXPECT_EQ(b, 'O') << c.name;
    }
}

// The I/O lock ends the holder's wait only for a halt marked on this thread
// that finds the lock held, and only until the halt has it.
TEST_P(SerialPortContractTest, TheLockEndsAWaitOnlyForAHaltThatFindsItHeld) {
    WaitSignal* signal = line->signal();
    if (signal == nullptr) GTEST_SKIP() << "the scripted fake never waits";
    ASSERT_EQ(open(), 0);
    // A read that nothing ends runs this long.
    constexpr int QuietMs = 300;
    struct Case {
        const char* name;
        bool haltMarked;
        bool heldByAnother;
        bool endsTheHoldersRead;
    };
    const Case cases[] = {
        {"a halt, the lock held", true, true, true},
        {"no halt, the lock held", false, true, false},
        {"a halt, the lock free", true, false, false},
        {"no halt, the lock free", false, false, false},
    };
    for (const Case& c : cases) {
        StdIoMutex lock(signal);
        std::atomic<bool> holding{false};
        int holderRc = -1;
        int holderGot = -1;
        Clock::duration holderTook{};
        std::thread holder;
        if (c.heldByAnother) {
            holder = std::thread([&] {
                lock.lock();
                holding = true;
                char b = 0;
                const auto start = Clock::now();
                holderRc = readOne(b, holderGot, c.endsTheHoldersRead ? LongWaitMs : QuietMs);
                holderTook = Clock::now() - start;
                lock.unlock();
            });
            while (!holding) std::this_thread::yield();
        }
        {
            std::unique_ptr<WaitSignal::HaltComing> coming;
            if (c.haltMarked) coming = std::make_unique<WaitSignal::HaltComing>(*signal);
            lock.lock();
        }
        EXPECT_FALSE(signal->waitsEnded()) << c.name << ": the halt holds the lock";
        // The lock's own conversation waits as any other.
        char b = 0;
        int got = 1;
        const auto start = Clock::now();
        EXPECT_EQ(readOne(b, got, QuietMs), 0) << c.name;
        EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(QuietMs * 9 / 10)) << c.name;
        lock.unlock();
        if (!c.heldByAnother) continue;
        holder.join();
        EXPECT_EQ(holderRc, 0) << c.name;
        EXPECT_EQ(holderGot, 0) << c.name;
        if (c.endsTheHoldersRead) {
            EXPECT_LT(holderTook, EndedSoon) << c.name;
        } else {
            EXPECT_GE(holderTook, std::chrono::milliseconds(QuietMs * 9 / 10)) << c.name;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    EveryPort, SerialPortContractTest,
    ::testing::Values(Kind{"ScriptedFake", [] { return std::make_unique<FakeLine>(); }, false},
                      Kind{SystemKind,
                           [] {
                               return systemLine([](SystemSerialPort* p) {
                                   return std::unique_ptr<SerialPortService>(p);
                               });
                           },
                           true},
                      Kind{"Tracing",
                           [] {
                               return systemLine([](SystemSerialPort* p) {
                                   return std::make_unique<TracingSerialPort>(
                                       std::unique_ptr<SerialPortService>(p), discard());
                               });
                           },
                           true},
                      Kind{"Counting",
                           [] {
                               return systemLine([](SystemSerialPort* p) {
                                   return std::make_unique<CountingSerialPort>(p);
                               });
                           },
                           true},
                      // A long read in two parts: a halt ends the second as well.
                      Kind{"WaitNotice",
                           [] {
                               return systemLine([](SystemSerialPort* p) {
                                   return std::make_unique<WaitNoticeSerialPort>(
                                       std::unique_ptr<SerialPortService>(p), [] {});
                               });
                           },
                           true}),
    [](const ::testing::TestParamInfo<Kind>& info) { return info.param.name; });

}  // namespace
