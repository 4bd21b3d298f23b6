#include "services/WaitNoticeSerialPort.h"

#include "services/WaitSignal.h"

WaitNoticeSerialPort::WaitNoticeSerialPort(std::unique_ptr<SerialPortService> wrapped,
                                           std::function<void()> onWait, const WaitSignal* wake)
    : inner(std::move(wrapped)), waiting(std::move(onWait)), signal(wake) {}

int WaitNoticeSerialPort::open(const char* portName, std::uint32_t& baudRate, int& parity,
                               const char* options) {
    told = false;
    return inner->open(portName, baudRate, parity, options);
}

int WaitNoticeSerialPort::read(char* buffer, int count, int& bytesRead, int& timeoutMs) {
    if (told || !waiting || timeoutMs <= NoticeAfterMs) {
        const int rc = inner->read(buffer, count, bytesRead, timeoutMs);
        if (bytesRead > 0) told = false;
        return rc;
    }
    int first = NoticeAfterMs;
    const int rc = inner->read(buffer, count, bytesRead, first);
    if (rc != 0 || bytesRead == count) return rc;
    // Ended for a halt, which stays waiting for the lock this read's caller holds.
    if (signal != nullptr && signal->waitsEnded()) return rc;
    // The rest of the wait, after a word that it is a wait for the focuser.
    if (bytesRead == 0) {
        told = true;
        waiting();
    }
    const int got = bytesRead;
    int more = 0;
    int rest = timeoutMs - NoticeAfterMs;
    const int restRc = inner->read(buffer + got, count - got, more, rest);
    bytesRead = got + more;
    if (bytesRead > 0) told = false;
    return restRc;
}
