/*
 * Runs a serial line over termios on a non-blocking descriptor: read() and write() move what they
 * can and do their waiting in poll(), under a time limit. open() has to succeed first; before it
 * and after close() fd is -1 and the other operations return NotOpen. Each operation returns 0 or
 * a SerialPortError code, and fail() and failFromErrno() keep the matching text in lastFailure.
 * open() also records whether the line is a pseudo-terminal, which clearBuffers() needs to choose
 * what it may flush.
 */
#include "PosixSerialPort.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#if defined(__linux__)
#include <sys/sysmacros.h>
#endif
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "SerialPortError.h"

namespace {

// B0 serves as the answer for an unsupported rate. To termios it means "hang up", so open() has to
// refuse it before it reaches the line settings.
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

// Error numbers that mean the device itself has vanished; failFromErrno() reports them as HungUp
// instead of SystemError.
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

}  // namespace

PosixSerialPort::~PosixSerialPort() { close(); }

int PosixSerialPort::open(const char* portName, std::uint32_t& baudRate, int& parity,
                          const char* options) {
    // An earlier port is given up first, even when the new settings are then refused.
    close();
    const speed_t speed = speedFor(baudRate);
    if (portName == nullptr || speed == B0 || parity != 0) {
        return fail(SerialPortError::BadArgument, "unsupported line settings");
    }
    // Non-blocking, so that a modem-control line held low cannot hang the open.
    fd = ::open(portName, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        lastFailure = std::string(portName) + ": " + std::strerror(errno);
        return SerialPortError::OpenFailed;
    }
    termios tio{};
    // This doubles as the test for a terminal device, since it fails on an ordinary file. The
    // settings it reads are the base for the changes below.
    if (::tcgetattr(fd, &tio) != 0) {
        lastFailure = std::string(portName) + " is not a serial device";
        close();
        return SerialPortError::ConfigureFailed;
    }
    if (::ioctl(fd, TIOCEXCL) != 0) {
        lastFailure =
            std::string(portName) + ": cannot take it for ourselves: " + std::strerror(errno);
        close();
        return SerialPortError::OpenFailed;
    }
    ::cfmakeraw(&tio);
    // CSIZE is a mask of several bits, so it must be cleared before CS8 is set. CLOCAL ignores the
    // modem status lines and CREAD turns the receiver on.
    tio.c_cflag &= ~static_cast<tcflag_t>(CSTOPB | PARENB | CSIZE | CRTSCTS);
    tio.c_cflag |= CS8 | CLOCAL | CREAD;
    tio.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
    // With both at zero a read returns at once with whatever is there, which leaves the waiting to
    // poll().
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
    if (::cfsetispeed(&tio, speed) != 0 || ::cfsetospeed(&tio, speed) != 0 ||
        ::tcsetattr(fd, TCSANOW, &tio) != 0) {
        // The message is made before close(), which could change errno.
        failFromErrno("cannot set 9600 8N1 raw");
        close();
        return SerialPortError::ConfigureFailed;
    }
    if (options != nullptr && std::strstr(options, "-DTR_CONTROL 1") != nullptr) {
        // A pseudo-terminal has no modem lines; there is nothing to assert then.
        int dtr = TIOCM_DTR;
        ::ioctl(fd, TIOCMBIS, &dtr);
    }
    pseudoTerminal = isPseudoTerminal(fd);
    lastFailure.clear();
    return 0;
}

int PosixSerialPort::close() {
    // Calling this twice does no harm, because fd is reset; open() and the destructor rely on
    // that.
    if (fd >= 0) ::close(fd);
    fd = -1;
    return 0;
}

int PosixSerialPort::drainOutput() {
    if (fd < 0) return fail(SerialPortError::NotOpen, "port not open");
    if (::tcdrain(fd) != 0) return failFromErrno("cannot drain output");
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
    // A flush succeeds on a line whose far end has gone; a look at the line tells.
    pollfd p{fd, POLLIN, 0};
    // A zero time-out only looks and does not wait. Input that is merely waiting is no failure, so
    // the hang-up bits are tested separately.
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
    // One deadline covers the whole request: with a time-out of 500 ms and a first byte after 200
    // ms, the remaining bytes have 300 ms.
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (bytesRead < count) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        pollfd p{fd, POLLIN, 0};
        // Past the deadline poll() still looks once without waiting, so bytes that have already
        // arrived are not lost to a time-out.
        int ready = ::poll(&p, 1, left > 0 ? static_cast<int>(left) : 0);
        if (ready < 0) {
            if (errno == EINTR) continue;
            return failFromErrno("cannot wait for input");
        }
        if (ready == 0) return 0;  // time-out: not an error, bytesRead says how far it got
        // POLLIN is tested rather than POLLHUP, so data still queued when the far end hangs up is
        // read first.
        if ((p.revents & POLLIN) == 0) return fail(SerialPortError::HungUp, "the device has gone");
        ssize_t n = ::read(fd, buffer + bytesRead, static_cast<std::size_t>(count - bytesRead));
        if (n > 0) {
            bytesRead += static_cast<int>(n);
        } else if (n == 0) {
            // Readable yet empty: the other end has gone.
            return fail(SerialPortError::HungUp, "the device has gone");
        } else if (errno != EAGAIN && errno != EINTR) {
            return failFromErrno("cannot read");
        }
    }
    return 0;
}

int PosixSerialPort::write(const char* data, int& length, int& bytesWritten) {
    bytesWritten = 0;
    if (fd < 0) return fail(SerialPortError::NotOpen, "port not open");
    if (length < 0 || data == nullptr) return fail(SerialPortError::BadArgument, "bad write");
    while (bytesWritten < length) {
        ssize_t n =
            ::write(fd, data + bytesWritten, static_cast<std::size_t>(length - bytesWritten));
        if (n > 0) {
            bytesWritten += static_cast<int>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EAGAIN) return failFromErrno("cannot write");
        // Reached when the output queue is full. The limit applies to each wait, so a slow line
        // that keeps taking bytes may need longer than WriteTimeLimitMs for the whole call.
        pollfd p{fd, POLLOUT, 0};
        int ready = ::poll(&p, 1, WriteTimeLimitMs);
        if (ready == 0) return fail(SerialPortError::WriteStalled, "output stalled");
        if (ready > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL))) {
            return fail(SerialPortError::HungUp, "the device has gone");
        }
    }
    return 0;
}

int PosixSerialPort::fail(int code, const char* what) {
    lastFailure = what;
    return code;
}

int PosixSerialPort::failFromErrno(const char* what) {
    // Copied first, because building the message may itself change errno.
    const int error = errno;
    lastFailure = std::string(what) + ": " + std::strerror(error);
    return isHangUp(error) ? SerialPortError::HungUp : SerialPortError::SystemError;
}
