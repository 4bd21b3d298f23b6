#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sys/ioctl.h>
#include <termios.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "services/PosixSerialPort.h"
#include "services/SerialPortError.h"

namespace {

// A bare pseudo-terminal: the test plays the device on the master side.
class PosixSerialPortTest : public ::testing::Test {
protected:
    void SetUp() override {
        master = ::posix_openpt(O_RDWR | O_NOCTTY);
        ASSERT_GE(master, 0);
        ASSERT_EQ(::grantpt(master), 0);
        ASSERT_EQ(::unlockpt(master), 0);
        device = ::ptsname(master);
    }
    void TearDown() override {
        if (master >= 0) ::close(master);
    }
    int open(PosixSerialPort& port, const std::string& name) {
        std::uint32_t baud = 9600;
        int parity = 0;
        return port.open(name.c_str(), baud, parity, "-DTR_CONTROL 1");
    }
    bool systemTellsOfTheMark() const {
#ifdef TIOCGEXCL
        const int fd = ::open(device.c_str(), O_RDWR | O_NOCTTY);
        int exclusive = 0;
        const bool known = fd >= 0 && ::ioctl(fd, TIOCGEXCL, &exclusive) == 0;
        if (fd >= 0) ::close(fd);
        return known;
#else
        return false;
#endif
    }
    static long long millisSince(std::chrono::steady_clock::time_point t) {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::steady_clock::now() - t)
            .count();
    }

    int master = -1;
    std::string device;
};

// A command that awaits no reply (a halt) is followed at once by the next
// command's clearBuffers; the halt must still reach the device.
TEST_F(PosixSerialPortTest, ClearingAfterAWriteNeverLosesIt) {
    PosixSerialPort port;
    ASSERT_EQ(open(port, device), 0);
    constexpr int Commands = 500;
    for (int i = 0; i < Commands; ++i) {
        int length = 3;
        int written = 0;
        ASSERT_EQ(port.write("CH#", length, written), 0);
        ASSERT_EQ(port.drainOutput(), 0);
        ASSERT_EQ(port.clearBuffers(), 0);
    }
    std::string heard;
    char buffer[512];
    for (int idle = 0; idle < 20 && heard.size() < 3u * Commands;) {
        pollfd p{master, POLLIN, 0};
        if (::poll(&p, 1, 10) <= 0) {
            ++idle;
            continue;
        }
        ssize_t n = ::read(master, buffer, sizeof buffer);
        if (n > 0) heard.append(buffer, static_cast<std::size_t>(n));
    }
    EXPECT_EQ(heard.size(), 3u * Commands);
}

TEST_F(PosixSerialPortTest, OpenFailures) {
    PosixSerialPort port;
    EXPECT_EQ(open(port, "/dev/does-not-exist"), SerialPortError::OpenFailed);
    EXPECT_NE(port.lastError().find("/dev/does-not-exist"), std::string::npos);
    EXPECT_EQ(open(port, "/dev/null"), SerialPortError::ConfigureFailed);
    std::uint32_t baud = 12345;
    int parity = 0;
    EXPECT_EQ(port.open(device.c_str(), baud, parity, ""), SerialPortError::BadArgument);
}

// What a caller decides by: why an open failed, the same however the
// system words it, and nothing once an open has succeeded.
TEST_F(PosixSerialPortTest, AFailedOpenSaysWhyByItsCause) {
    using Cause = SystemSerialPort::Cause;
    struct Case {
        const char* what;
        std::string name;
        int code;
        Cause cause;
        bool asRootToo;
    };
    const Case cases[] = {
        {"nothing by that name", "/dev/does-not-exist", SerialPortError::OpenFailed,
         Cause::NoSuchDevice, true},
        {"no terminal", "/dev/null", SerialPortError::ConfigureFailed, Cause::NotASerialDevice,
         true},
        {"a folder", "/", SerialPortError::OpenFailed, Cause::NotASerialDevice, true},
        // Root opens whatever the mode says.
        {"a device this user may not open", device, SerialPortError::OpenFailed,
         Cause::PermissionDenied, false},
        {"a free serial line", device, 0, Cause::None, true},
    };
    PosixSerialPort port;
    for (const Case& c : cases) {
        if (!c.asRootToo && ::geteuid() == 0) continue;
        const bool locked = c.cause == Cause::PermissionDenied;
        struct stat before {};
        if (locked) {
            ASSERT_EQ(::stat(device.c_str(), &before), 0);
            ASSERT_EQ(::chmod(device.c_str(), 0), 0);
        }
        const int rc = open(port, c.name);
        if (locked) ::chmod(device.c_str(), before.st_mode & 07777);
        EXPECT_EQ(rc, c.code) << c.what << ": " << port.lastError();
        EXPECT_EQ(port.lastCause(), c.cause) << c.what << ": " << port.lastError();
        port.close();
    }
}

// Root too: the system's mark alone would let root in, and two programs on
// one line would each take the other's replies.
TEST_F(PosixSerialPortTest, APortHeldByAnotherProgramSaysSo) {
    if (::geteuid() == 0 && !systemTellsOfTheMark()) {
        GTEST_SKIP() << "the system does not say (qemu-user), and its mark does not bind root";
    }
    PosixSerialPort first;
    PosixSerialPort second;
    ASSERT_EQ(open(first, device), 0);
    EXPECT_EQ(open(second, device), SerialPortError::OpenFailed);
    EXPECT_NE(second.lastError().find("in use by another program"), std::string::npos)
        << second.lastError();
    first.close();
    EXPECT_EQ(open(second, device), 0) << second.lastError();
}

// The device is given back as it was found: its line settings, and no
// exclusive mark left behind, so the next program can open it as any user.
TEST_F(PosixSerialPortTest, ClosingGivesTheDeviceBackAsFound) {
    const int slave = ::open(device.c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(slave, 0);
    termios before{};
    ASSERT_EQ(::tcgetattr(slave, &before), 0);
    ASSERT_NE(before.c_lflag & ICANON, 0u) << "a fresh terminal is canonical";

    PosixSerialPort port;
    ASSERT_EQ(open(port, device), 0);
    termios during{};
    ASSERT_EQ(::tcgetattr(slave, &during), 0);
    EXPECT_EQ(during.c_lflag & ICANON, 0u);
    EXPECT_EQ(::cfgetospeed(&during), static_cast<speed_t>(B9600));
    port.close();

    termios after{};
    ASSERT_EQ(::tcgetattr(slave, &after), 0);
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    EXPECT_EQ(after.c_iflag, before.c_iflag);
    EXPECT_EQ(after.c_cflag, before.c_cflag);
    EXPECT_EQ(::cfgetospeed(&after), ::cfgetospeed(&before));
#ifdef TIOCGEXCL
    // Where the system can say (qemu-user cannot pass the question on); the
    // reopen below, as an ordinary user, shows it everywhere else.
    int exclusive = 1;
    if (::ioctl(slave, TIOCGEXCL, &exclusive) == 0) {
        EXPECT_EQ(exclusive, 0) << "the exclusive mark outlived the port";
    }
#endif
    ::close(slave);

    // And once more, as the next session on the same port would.
    PosixSerialPort next;
    EXPECT_EQ(open(next, device), 0) << next.lastError();
}

// Another reader on the line (opened before the port, which the exclusive
// mark does not stop) may take a byte the port was woken for: that is not
// an unplugged device, only a byte the port did not get.
TEST_F(PosixSerialPortTest, AByteTakenByAnotherReaderIsNoHangUp) {
    const int other = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(other, 0);
    PosixSerialPort port;
    ASSERT_EQ(open(port, device), 0);
    std::atomic<bool> stop{false};
    std::thread thief([&] {
        char b;
        while (!stop) {
            pollfd p{other, POLLIN, 0};
            if (::poll(&p, 1, 5) > 0) (void)!::read(other, &b, 1);
        }
    });
    int hangUps = 0;
    for (int i = 0; i < 40; ++i) {
        ASSERT_EQ(::write(master, "x", 1), 1);
        char b = 0;
        int got = 0;
        int timeout = 20;
        if (port.read(&b, 1, got, timeout) == SerialPortError::HungUp) ++hangUps;
    }
    stop = true;
    thief.join();
    ::close(other);
    EXPECT_EQ(hangUps, 0);
}

// Every wait ends soon after the program is asked to stop, with a code of
// its own, so that the caller can halt the focuser and go.
TEST_F(PosixSerialPortTest, AStopRequestEndsAWaitAtOnce) {
    static std::atomic<bool> stopNow{false};
    stopNow = false;
    PosixSerialPort port([] { return stopNow.load(); });
    ASSERT_EQ(open(port, device), 0);
    std::thread asker([] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        stopNow = true;
    });
    const auto start = std::chrono::steady_clock::now();
    char b = 0;
    int got = 0;
    int timeout = 10000;
    EXPECT_EQ(port.read(&b, 1, got, timeout), SerialPortError::Interrupted);
    EXPECT_LT(millisSince(start), 1000);
    asker.join();
}

}  // namespace
