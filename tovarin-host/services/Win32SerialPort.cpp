#include "services/Win32SerialPort.h"

#include <windows.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "services/SerialPortError.h"
#include "services/WaitSignal.h"
#include "services/Win32Text.h"

namespace {

static_assert(sizeof(DCB) <= 64, "the saved line settings must fit");

bool supportedBaud(std::uint32_t baud) {
    switch (baud) {
        case 4800:
        case 9600:
        case 19200:
        case 38400:
        case 57600:
        case 115200:
            return true;
        default:
            return false;
    }
}

// What Windows answers on a port whose device has gone: a USB adapter
// unplugged, or (under wine) the far end of a pseudo-terminal closed.
bool isHangUp(DWORD error) {
    switch (error) {
        case ERROR_ACCESS_DENIED:
        case ERROR_NOT_READY:
        case ERROR_BAD_COMMAND:
        case ERROR_GEN_FAILURE:
        case ERROR_BROKEN_PIPE:
        case ERROR_PIPE_NOT_CONNECTED:
        case ERROR_OPERATION_ABORTED:
        case ERROR_DEVICE_NOT_CONNECTED:
        case ERROR_DEVICE_REMOVED:
            return true;
        default:
            return false;
    }
}

// Another program has the port: Windows refuses a second opener with 5 or 32,
// and wine a port a Linux program holds with 33.
bool isInUse(DWORD error) {
    return error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION ||
           error == ERROR_LOCK_VIOLATION;
}

constexpr char InUse[] = "in use by another program";
constexpr char Gone[] = "the device has gone";

HANDLE port(void* handle) { return static_cast<HANDLE>(handle); }

}  // namespace

std::unique_ptr<SystemSerialPort> SystemSerialPort::create(bool (*giveUp)(), WaitSignal* signal) {
    return std::make_unique<Win32SerialPort>(giveUp, signal);
}

Win32SerialPort::Win32SerialPort(bool (*giveUp)(), WaitSignal* signal)
    : stopRequested(giveUp), wake(signal), handle(INVALID_HANDLE_VALUE) {}

Win32SerialPort::~Win32SerialPort() { close(); }

std::string Win32SerialPort::deviceName(const std::string& portName) {
    if (portName.size() < 4 || portName.compare(0, 4, "\\\\.\\") == 0) return portName;
    const bool com = (portName[0] == 'C' || portName[0] == 'c') &&
                     (portName[1] == 'O' || portName[1] == 'o') &&
                     (portName[2] == 'M' || portName[2] == 'm') &&
                     std::all_of(portName.begin() + 3, portName.end(),
                                 [](char c) { return c >= '0' && c <= '9'; });
    return com ? "\\\\.\\" + portName : portName;
}

int Win32SerialPort::open(const char* portName, std::uint32_t& baudRate, int& parity,
                          const char* options) {
    close();
    if (portName == nullptr || !supportedBaud(baudRate) || parity != 0) {
        return fail(SerialPortError::BadArgument, "unsupported line settings");
    }
    const std::string name = portName;
    // Shared with no one: two programs reading one line would each lose the
    // other's replies.
    handle = ::CreateFileW(Win32Text::wide(deviceName(name)).c_str(), GENERIC_READ | GENERIC_WRITE,
                           0, nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
    if (port(handle) == INVALID_HANDLE_VALUE) {
        const DWORD error = ::GetLastError();
        if (isInUse(error)) {
            return fail(SerialPortError::OpenFailed, name + ": " + InUse, Cause::InUse);
        }
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) {
            return fail(SerialPortError::OpenFailed, name + ": " + std::strerror(ENOENT),
                        Cause::NoSuchDevice);
        }
        return fail(SerialPortError::OpenFailed, name + ": " + Win32Text::errorMessage(error));
    }
    DCB dcb{};
    dcb.DCBlength = sizeof dcb;
    if (!::GetCommState(port(handle), &dcb)) {
        ::CloseHandle(port(handle));
        handle = INVALID_HANDLE_VALUE;
        return fail(SerialPortError::ConfigureFailed, name + " is not a serial device",
                    Cause::NotASerialDevice);
    }
    std::memcpy(original, &dcb, sizeof dcb);
    haveOriginal = true;
    const bool holdDtr =
        options != nullptr && std::strstr(options, SerialPortHoldDtrOption) != nullptr;
    dcb.BaudRate = baudRate;
    dcb.ByteSize = 8;
    dcb.Parity = NOPARITY;
    dcb.StopBits = ONESTOPBIT;
    dcb.fBinary = TRUE;
    dcb.fParity = FALSE;
    dcb.fOutxCtsFlow = FALSE;
    dcb.fOutxDsrFlow = FALSE;
    dcb.fDtrControl = holdDtr ? DTR_CONTROL_ENABLE : DTR_CONTROL_DISABLE;
    dcb.fDsrSensitivity = FALSE;
    dcb.fTXContinueOnXoff = TRUE;
    dcb.fOutX = FALSE;
    dcb.fInX = FALSE;
    dcb.fErrorChar = FALSE;
    dcb.fNull = FALSE;
    dcb.fRtsControl = RTS_CONTROL_ENABLE;
    dcb.fAbortOnError = FALSE;
    bool set = ::SetCommState(port(handle), &dcb) != 0;
    if (!set && ::GetLastError() == ERROR_NOT_SUPPORTED) {
        // A line without modem controls (wine's pseudo-terminals) takes the
        // rest of the settings all the same.
        dcb.fDtrControl = DTR_CONTROL_DISABLE;
        dcb.fRtsControl = RTS_CONTROL_DISABLE;
        set = ::SetCommState(port(handle), &dcb) != 0;
    }
    readDone = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    writeDone = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!set || readDone == nullptr || writeDone == nullptr) {
        failFromSystem(::GetLastError(),
                       ("cannot set " + std::to_string(baudRate) + " 8N1 raw").c_str());
        const std::string why = lastFailure;
        const Cause cause = failureCause;
        close();
        lastFailure = why;
        failureCause = cause;
        return SerialPortError::ConfigureFailed;
    }
    readTimeoutSet = -1;
    gone = false;
    text.forget();
    lastFailure.clear();
    failureCause = Cause::None;
    return 0;
}

int Win32SerialPort::close() {
    if (port(handle) == INVALID_HANDLE_VALUE) return 0;
    // A device that has gone takes no settings; there is nothing to give back then.
    if (haveOriginal) ::SetCommState(port(handle), reinterpret_cast<DCB*>(original));
    ::CloseHandle(port(handle));
    handle = INVALID_HANDLE_VALUE;
    haveOriginal = false;
    for (void** event : {&readDone, &writeDone}) {
        if (*event != nullptr) ::CloseHandle(static_cast<HANDLE>(*event));
        *event = nullptr;
    }
    return 0;
}

int Win32SerialPort::drainOutput() {
    if (port(handle) == INVALID_HANDLE_VALUE)
        return fail(SerialPortError::NotOpen, "port not open");
    // FlushFileBuffers can wait for ever on a wedged adapter: watch the
    // driver's queue empty instead, with a bound.
    const auto deadline = Clock::now() + std::chrono::milliseconds(WriteTimeLimitMs);
    for (;;) {
        unsigned long queued = 0;
        const int state = lineState(&queued);
        if (state != 0) return state;
        if (queued == 0) return 0;
        if (askedToStop()) return fail(SerialPortError::Interrupted, "asked to stop");
        if (Clock::now() >= deadline) return fail(SerialPortError::WriteStalled, "output stalled");
        // A byte takes about a millisecond at 9600 baud.
        ::Sleep(1);
    }
}

int Win32SerialPort::clearBuffers() {
    if (port(handle) == INVALID_HANDLE_VALUE)
        return fail(SerialPortError::NotOpen, "port not open");
    if (gone) return fail(SerialPortError::HungUp, Gone);
    // Written bytes have always been drained by now: only the input goes.
    if (!::PurgeComm(port(handle), PURGE_RXCLEAR)) {
        return failFromSystem(::GetLastError(), "cannot clear buffers");
    }
    text.forget();
    // A purge succeeds on a line whose device has gone; its state tells.
    return lineState();
}

int Win32SerialPort::read(char* buffer, int count, int& bytesRead, int& timeoutMs) {
    bytesRead = 0;
    if (port(handle) == INVALID_HANDLE_VALUE)
        return fail(SerialPortError::NotOpen, "port not open");
    if (count < 0 || buffer == nullptr) return fail(SerialPortError::BadArgument, "bad read");
    if (gone) return fail(SerialPortError::HungUp, Gone);
    if (askedToStop()) return fail(SerialPortError::Interrupted, "asked to stop");
    if (count == 0) return 0;
    // A silent line and a dead one look the same to ReadFile, which ends
    // either with nothing at its time-out: the line's state tells them apart.
    unsigned long waiting = 0;
    int state = lineState(nullptr, &waiting);
    if (state != 0) return state;
    // No wait: only what has come. (wine's overlapped reads wait for a byte
    // even under the time-outs that mean "return at once".) So too while a
    // halt waits for the lock: the bytes that have come are taken whole, not
    // cancelled on their way in.
    const bool look = timeoutMs <= 0;
    const bool grace = text.graceFor(look);
    const bool noWait = look || (waitsEnded() && !grace);
    if (noWait) {
        if (waiting == 0) {
            text.took(buffer, 0, look);
            return 0;
        }
        count = std::min<int>(count, static_cast<int>(waiting));
    }
    const int waitMs = noWait ? 1 : timeoutMs;
    state = setReadTimeout(waitMs);
    if (state != 0) return state;
    OVERLAPPED io{};
    io.hEvent = static_cast<HANDLE>(readDone);
    ::ResetEvent(io.hEvent);
    DWORD got = 0;
    if (!::ReadFile(port(handle), buffer, static_cast<DWORD>(count), &got, &io)) {
        const DWORD error = ::GetLastError();
        if (error == ERROR_TIMEOUT) {
            text.took(buffer, 0, look);
            return lineState();
        }
        if (error != ERROR_IO_PENDING) return failFromSystem(error, "cannot read");
        // The driver ends the read at its time-out; this bound is for a
        // driver that does not.
        unsigned long transferred = 0;
        const auto now = Clock::now();
        const auto deadline = now + std::chrono::milliseconds(waitMs + 500);
        const auto endableFrom = noWait  ? Clock::time_point::max()
                                 : grace ? now + std::chrono::milliseconds(TextInFlight::GraceMs)
                                         : now;
        const Wait end = await(&io, deadline, transferred, endableFrom);
        got = transferred;
        bytesRead = static_cast<int>(got);
        switch (end) {
            case Wait::Done:
            case Wait::TimedOut:
            case Wait::Ended:
                break;
            case Wait::Stopped:
                return fail(SerialPortError::Interrupted, "asked to stop");
            case Wait::Gone:
                return SerialPortError::HungUp;
            case Wait::Failed:
                return failCode;
        }
    }
    bytesRead = static_cast<int>(got);
    text.took(buffer, bytesRead, look && bytesRead < count);
    if (bytesRead < count) return lineState();  // time-out: not an error, unless the device went
    return 0;
}

int Win32SerialPort::write(const char* data, int& length, int& bytesWritten) {
    bytesWritten = 0;
    if (port(handle) == INVALID_HANDLE_VALUE)
        return fail(SerialPortError::NotOpen, "port not open");
    if (length < 0 || data == nullptr) return fail(SerialPortError::BadArgument, "bad write");
    // Once a stop is asked, nothing more goes out (a retried command, say) until
    // the shutdown begins and lets the halt through.
    if (askedToStop()) return fail(SerialPortError::Interrupted, "asked to stop");
    if (gone) return fail(SerialPortError::HungUp, Gone);
    const auto deadline = Clock::now() + std::chrono::milliseconds(WriteTimeLimitMs);
    while (bytesWritten < length) {
        OVERLAPPED io{};
        io.hEvent = static_cast<HANDLE>(writeDone);
        ::ResetEvent(io.hEvent);
        DWORD sent = 0;
        if (!::WriteFile(port(handle), data + bytesWritten,
                         static_cast<DWORD>(length - bytesWritten), &sent, &io)) {
            const DWORD error = ::GetLastError();
            if (error != ERROR_IO_PENDING) return failFromSystem(error, "cannot write");
            unsigned long transferred = 0;
            const Wait end = await(&io, deadline, transferred, Clock::time_point::max());
            sent = transferred;
            bytesWritten += static_cast<int>(sent);
            switch (end) {
                case Wait::Done:
                    break;
                case Wait::TimedOut:
                case Wait::Ended:  // never for a write: no halt cuts one
                    return fail(SerialPortError::WriteStalled, "output stalled");
                case Wait::Stopped:
                    return fail(SerialPortError::Interrupted, "asked to stop");
                case Wait::Gone:
                    return SerialPortError::HungUp;
                case Wait::Failed:
                    return failCode;
            }
            continue;
        }
        bytesWritten += static_cast<int>(sent);
        if (sent == 0 && Clock::now() >= deadline) {
            return fail(SerialPortError::WriteStalled, "output stalled");
        }
    }
    return 0;
}

Win32SerialPort::Wait Win32SerialPort::await(void* overlapped, Clock::time_point deadline,
                                             unsigned long& transferred,
                                             Clock::time_point endableFrom) {
    using namespace std::chrono;
    auto* io = static_cast<OVERLAPPED*>(overlapped);
    transferred = 0;
    HANDLE events[2] = {io->hEvent, wake != nullptr ? static_cast<HANDLE>(wake->event()) : nullptr};
    const DWORD watched = events[1] != nullptr ? 2 : 1;
    Wait ending = Wait::TimedOut;
    for (;;) {
        const auto now = Clock::now();
        const bool halting = endableFrom != Clock::time_point::max() && waitsEnded();
        if (halting && now >= endableFrom) {
            ending = Wait::Ended;
            break;
        }
        const auto left = duration_cast<milliseconds>(deadline - now).count();
        long slice = std::max<long>(0, std::min<long>(left, WaitSliceMs));
        // Within a halt's grace: woken when it is over.
        if (halting) {
            slice =
                std::min<long>(slice, duration_cast<milliseconds>(endableFrom - now).count() + 1);
        }
        // The I/O first: the lowest of several set events is the one reported.
        const DWORD woke =
            ::WaitForMultipleObjects(watched, events, FALSE, static_cast<DWORD>(slice));
        if (woke == WAIT_OBJECT_0) {
            DWORD n = 0;
            if (::GetOverlappedResult(port(handle), io, &n, FALSE)) {
                transferred = n;
                return Wait::Done;
            }
            transferred = n;
            const DWORD error = ::GetLastError();
            // A read that reaches its time-out: Windows ends it with success
            // and fewer bytes, wine with ERROR_TIMEOUT.
            if (error == ERROR_TIMEOUT) return Wait::Done;
            failFromSystem(error, "cannot complete the transfer");
            return failCode == SerialPortError::HungUp ? Wait::Gone : Wait::Failed;
        }
        // Rung: taken before the next look at why, so that no later ring is lost.
        if (woke == WAIT_OBJECT_0 + 1) wake->hush();
        if (askedToStop()) {
            ending = Wait::Stopped;
            break;
        }
        if (woke == WAIT_OBJECT_0 + 1) continue;
        if (lineState() == SerialPortError::HungUp) {
            ending = Wait::Gone;
            break;
        }
        if (left <= slice) break;
    }
    const std::string why = lastFailure;
    const Cause cause = failureCause;
    ::CancelIoEx(port(handle), io);
    DWORD n = 0;
    ::GetOverlappedResult(port(handle), io, &n, TRUE);
    transferred = n;
    lastFailure = why;
    failureCause = cause;
    return ending;
}

bool Win32SerialPort::waitsEnded() const { return wake != nullptr && wake->waitsEnded(); }

int Win32SerialPort::lineState(unsigned long* queuedOut, unsigned long* queuedIn) {
    DWORD errors = 0;
    COMSTAT stat{};
    if (!::ClearCommError(port(handle), &errors, &stat)) {
        return failFromSystem(::GetLastError(), "cannot read the line's state");
    }
    if (queuedOut != nullptr) *queuedOut = stat.cbOutQue;
    if (queuedIn != nullptr) *queuedIn = stat.cbInQue;
    return 0;
}

// {0, 0, T}: up to T ms for all the bytes asked. No write time-out: writes
// are bounded by their own waits.
int Win32SerialPort::setReadTimeout(int timeoutMs) {
    if (timeoutMs == readTimeoutSet) return 0;
    COMMTIMEOUTS t{};
    t.ReadTotalTimeoutConstant = static_cast<DWORD>(timeoutMs);
    if (!::SetCommTimeouts(port(handle), &t)) {
        return failFromSystem(::GetLastError(), "cannot set the read time-out");
    }
    readTimeoutSet = timeoutMs;
    return 0;
}

int Win32SerialPort::fail(int code, const std::string& what, Cause cause) {
    lastFailure = what;
    failureCause = code == SerialPortError::HungUp ? Cause::Gone : cause;
    failCode = code;
    return code;
}

int Win32SerialPort::failFromSystem(unsigned long error, const char* what) {
    if (isHangUp(error)) {
        gone = true;
        return fail(SerialPortError::HungUp, Gone);
    }
    return fail(SerialPortError::SystemError,
                std::string(what) + ": " + Win32Text::errorMessage(error));
}
