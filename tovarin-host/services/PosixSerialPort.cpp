#include "services/PosixSerialPort.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#if defined(__linux__)
#include <sys/sysmacros.h>
#endif
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "services/SerialPortError.h"
#include "services/WaitSignal.h"

namespace {

speed_t speedFor(std::uint32_t baud) {
    switch (baud) {
        case 4800:
            return B4800;
        case 9600:
            return B9600;
        case 19200:
            return B19200;
        case 38400:
            return B38400;
        case 57600:
            return B57600;
        case 115200:
            return B115200;
        default:
            return B0;
    }
}

bool isHangUp(int error) { return error == EIO || error == ENXIO || error == ENODEV; }

// The slave side of a pseudo-terminal (Unix 98 ptys have majors 136 to 143).
bool isPseudoTerminal(int fd) {
#if defined(__linux__)
    struct stat st {};
    return ::fstat(fd, &st) == 0 && S_ISCHR(st.st_mode) && major(st.st_rdev) >= 136 &&
           major(st.st_rdev) <= 143;
#else
    (void)fd;
    return false;
#endif
}

// Whether another opener has marked the device exclusive; false where the
// system cannot say (before Linux 3.8, or under qemu-user).
bool heldExclusively(int fd) {
#ifdef TIOCGEXCL
    int exclusive = 0;
    return ::ioctl(fd, TIOCGEXCL, &exclusive) == 0 && exclusive != 0;
#else
    (void)fd;
    return false;
#endif
}

constexpr char InUse[] = "in use by another program";

SystemSerialPort::Cause causeOfOpenFailure(int error) {
    using Cause = SystemSerialPort::Cause;
    switch (error) {
        case EBUSY:
            return Cause::InUse;
        case EACCES:
        case EPERM:
            return Cause::PermissionDenied;
        case ENOENT:
        case ENODEV:
        case ENXIO:
            return Cause::NoSuchDevice;
        case EISDIR:
        case ENOTDIR:
            return Cause::NotASerialDevice;
        default:
            return Cause::Other;
    }
}

}  // namespace

std::unique_ptr<SystemSerialPort> SystemSerialPort::create(bool (*giveUp)(), WaitSignal* signal) {
    return std::make_unique<PosixSerialPort>(giveUp, signal);
}

PosixSerialPort::~PosixSerialPort() { close(); }

int PosixSerialPort::open(const char* portName, std::uint32_t& baudRate, int& parity,
                          const char* options) {
    close();
    const speed_t speed = speedFor(baudRate);
    if (portName == nullptr || speed == B0 || parity != 0) {
        return fail(SerialPortError::BadArgument, "unsupported line settings");
    }
    // Non-blocking, so that a modem-control line held low cannot hang the open.
    fd = ::open(portName, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        const Cause cause = causeOfOpenFailure(error);
        const std::string held = cause == Cause::InUse ? std::string(InUse) + ": " : "";
        return failToOpen(std::string(portName) + ": " + held + std::strerror(error), cause);
    }
    if (::tcgetattr(fd, &original) != 0) {
        return failToOpen(std::string(portName) + " is not a serial device",
                          Cause::NotASerialDevice, SerialPortError::ConfigureFailed);
    }
    // The mark does not keep root out, so look before taking it: two
    // programs reading one line would each lose the other's replies.
    if (heldExclusively(fd) || ::ioctl(fd, TIOCEXCL) != 0) {
        return failToOpen(std::string(portName) + ": " + InUse, Cause::InUse);
    }
    termios tio = original;
    ::cfmakeraw(&tio);
    tio.c_cflag &= ~static_cast<tcflag_t>(CSTOPB | PARENB | CSIZE | CRTSCTS);
    tio.c_cflag |= CS8 | CLOCAL | CREAD;
    tio.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
    if (::cfsetispeed(&tio, speed) != 0 || ::cfsetospeed(&tio, speed) != 0 ||
        ::tcsetattr(fd, TCSANOW, &tio) != 0) {
        failFromErrno(("cannot set " + std::to_string(baudRate) + " 8N1 raw").c_str());
        const std::string why = lastFailure;
        const Cause cause = failureCause;
        close();
        lastFailure = why;
        failureCause = cause;
        return SerialPortError::ConfigureFailed;
    }
    if (options != nullptr && std::strstr(options, SerialPortHoldDtrOption) != nullptr) {
        // A pseudo-terminal has no modem lines; there is nothing to assert then.
        int dtr = TIOCM_DTR;
        ::ioctl(fd, TIOCMBIS, &dtr);
    }
    pseudoTerminal = isPseudoTerminal(fd);
    text.forget();
    lastFailure.clear();
    failureCause = Cause::None;
    return 0;
}

int PosixSerialPort::close() {
    if (fd < 0) return 0;
    // The exclusive mark outlives the descriptor on a pseudo-terminal, and as
    // an ordinary user every later open would then fail as busy. A device that
    // has gone takes neither call; there is nothing to give back then.
    ::ioctl(fd, TIOCNXCL);
    ::tcsetattr(fd, TCSANOW, &original);
    ::close(fd);
    fd = -1;
    return 0;
}

int PosixSerialPort::drainOutput() {
    if (fd < 0) return fail(SerialPortError::NotOpen, "port not open");
    // tcdrain alone can wait for ever on a wedged adapter: wait for the
    // driver's queue ourselves, with a bound, and let tcdrain see only the
    // last bytes out of the hardware.
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(WriteTimeLimitMs);
    int queued = 0;
    while (::ioctl(fd, TIOCOUTQ, &queued) == 0 && queued > 0) {
        if (askedToStop()) return fail(SerialPortError::Interrupted, "asked to stop");
        if (Clock::now() >= deadline) return fail(SerialPortError::WriteStalled, "output stalled");
        // A byte takes about a millisecond at 9600 baud.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    while (::tcdrain(fd) != 0) {
        if (errno != EINTR) return failFromErrno("cannot drain output");
        if (askedToStop()) return fail(SerialPortError::Interrupted, "asked to stop");
    }
    return 0;
}

int PosixSerialPort::clearBuffers() {
    if (fd < 0) return fail(SerialPortError::NotOpen, "port not open");
    // Written bytes have always been drained by now. On a pseudo-terminal,
    // though, "drained" bytes may not yet have reached the far end, and an
    // output flush would throw them away: clear only the input there.
    if (::tcflush(fd, pseudoTerminal ? TCIFLUSH : TCIOFLUSH) != 0) {
        return failFromErrno("cannot clear buffers");
    }
    text.forget();
    // A flush succeeds on a line whose far end has gone; a look at the line tells.
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL))) {
        return fail(SerialPortError::HungUp, "the device has gone");
    }
    return 0;
}

int PosixSerialPort::read(char* buffer, int count, int& bytesRead, int& timeoutMs) {
    bytesRead = 0;
    if (fd < 0) return fail(SerialPortError::NotOpen, "port not open");
    if (count < 0 || buffer == nullptr) return fail(SerialPortError::BadArgument, "bad read");
    using Clock = std::chrono::steady_clock;
    const auto now = Clock::now();
    const auto deadline = now + std::chrono::milliseconds(timeoutMs);
    const bool look = timeoutMs <= 0;
    const auto endableFrom =
        text.graceFor(look) ? now + std::chrono::milliseconds(TextInFlight::GraceMs) : now;
    while (bytesRead < count) {
        short revents = 0;
        const int ready = waitFor(POLLIN, deadline, revents, endableFrom);
        // A time-out, or a halt's early end: not an error, bytesRead says how far it got.
        if (ready == 0) {
            text.took(buffer, bytesRead, look);
            return 0;
        }
        if (ready != 1) return ready;
        const bool gone = (revents & (POLLHUP | POLLERR | POLLNVAL)) != 0;
        if ((revents & POLLIN) == 0) {
            if (gone) return fail(SerialPortError::HungUp, "the device has gone");
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            continue;
        }
        ssize_t n = ::read(fd, buffer + bytesRead, static_cast<std::size_t>(count - bytesRead));
        if (n > 0) {
            bytesRead += static_cast<int>(n);
        } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
            return failFromErrno("cannot read");  // EIO: the device has gone
        } else if (gone) {
            return fail(SerialPortError::HungUp, "the device has gone");
        } else {
            // Readable, yet someone else on the line took the byte first: it
            // is still there, so keep waiting, without spinning.
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    text.took(buffer, bytesRead, false);
    return 0;
}

int PosixSerialPort::write(const char* data, int& length, int& bytesWritten) {
    bytesWritten = 0;
    if (fd < 0) return fail(SerialPortError::NotOpen, "port not open");
    if (length < 0 || data == nullptr) return fail(SerialPortError::BadArgument, "bad write");
    // Once a stop is asked, nothing more goes out (a retried command, say) until
    // the shutdown begins and lets the halt through.
    if (askedToStop()) return fail(SerialPortError::Interrupted, "asked to stop");
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds(WriteTimeLimitMs);
    while (bytesWritten < length) {
        ssize_t n =
            ::write(fd, data + bytesWritten, static_cast<std::size_t>(length - bytesWritten));
        if (n > 0) {
            bytesWritten += static_cast<int>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EAGAIN) return failFromErrno("cannot write");
        short revents = 0;
        const int ready =
            waitFor(POLLOUT, deadline, revents, std::chrono::steady_clock::time_point::max());
        if (ready == 0) return fail(SerialPortError::WriteStalled, "output stalled");
        if (ready != 1) return ready;
        if (revents & (POLLHUP | POLLERR | POLLNVAL)) {
            return fail(SerialPortError::HungUp, "the device has gone");
        }
    }
    return 0;
}

int PosixSerialPort::waitFor(short events, std::chrono::steady_clock::time_point deadline,
                             short& revents, std::chrono::steady_clock::time_point endableFrom) {
    using namespace std::chrono;
    const int signalled = wake != nullptr ? wake->descriptor() : -1;
    for (;;) {
        if (askedToStop()) return fail(SerialPortError::Interrupted, "asked to stop");
        const auto now = steady_clock::now();
        // Ended for a halt: only what has already come. Within its grace, the
        // wait wakes when the grace is over.
        const bool halting = wake != nullptr && wake->waitsEnded();
        const bool ended = halting && now >= endableFrom;
        long left = ended ? 0 : duration_cast<milliseconds>(deadline - now).count();
        bool graceCut = false;
        if (halting && !ended) {
            const long grace = duration_cast<milliseconds>(endableFrom - now + 999us).count();
            graceCut = grace < left;
            left = std::min(left, grace);
        }
        const long slice = stopRequested == nullptr ? left : std::min<long>(left, WaitSliceMs);
        pollfd p[2] = {{fd, events, 0}, {signalled, POLLIN, 0}};
        const int ready =
            ::poll(p, signalled >= 0 ? 2 : 1, slice > 0 ? static_cast<int>(slice) : 0);
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) return failFromErrno("cannot wait for the device");
        if (p[0].revents != 0) {
            revents = p[0].revents;
            return 1;
        }
        if (ready > 0) {
            // Rung: taken before the next look at why, so that no later ring is lost.
            wake->hush();
            continue;
        }
        if (ended || (!graceCut && left <= slice)) return 0;
    }
}

int PosixSerialPort::fail(int code, const char* what) {
    lastFailure = what;
    failureCause = code == SerialPortError::HungUp ? Cause::Gone : Cause::Other;
    return code;
}

int PosixSerialPort::failFromErrno(const char* what) {
    const int error = errno;
    lastFailure = std::string(what) + ": " + std::strerror(error);
    failureCause = isHangUp(error) ? Cause::Gone : Cause::Other;
    return isHangUp(error) ? SerialPortError::HungUp : SerialPortError::SystemError;
}

int PosixSerialPort::failToOpen(const std::string& why, Cause cause, int code) {
    if (fd >= 0) ::close(fd);
    fd = -1;
    lastFailure = why;
    failureCause = cause;
    return code;
}
