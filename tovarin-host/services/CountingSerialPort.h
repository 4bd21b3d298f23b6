#pragma once

#include <string>

#include "SerialPortService.h"

// Passes every call to the port it wraps, counting the calls and the bytes
// that cross the wire, and what the focuser said of its moves on its own: the
// position reports it sent unasked and its "DONE". Owns the wrapped port.
class CountingSerialPort : public SerialPortService {
public:
    explicit CountingSerialPort(SerialPortService* inner) : inner(inner) {}
    ~CountingSerialPort() override { delete inner; }
    // A copy would delete the same wrapped port twice.
    CountingSerialPort(const CountingSerialPort&) = delete;
    CountingSerialPort& operator=(const CountingSerialPort&) = delete;

    int open(const char* portName, std::uint32_t& baudRate, int& parity,
             const char* options) override {
        ++made;
        forget();
        return inner->open(portName, baudRate, parity, options);
    }
    int close() override {
        ++made;
        forget();
        return inner->close();
    }
    int drainOutput() override {
        ++made;
        return inner->drainOutput();
    }
    int clearBuffers() override {
        ++made;
        // What was waiting is thrown away unread, and a new exchange begins.
        forget();
        return inner->clearBuffers();
    }
    int read(char* buffer, int count, int& bytesRead, int& timeoutMs) override {
        ++made;
        int rc = inner->read(buffer, count, bytesRead, timeoutMs);
        received += bytesRead;
        for (int i = 0; i < bytesRead; ++i) take(buffer[i]);
        // Nothing at all in a read's time: no answer is coming (a time-out).
        if (bytesRead == 0 && text.empty()) asked = false;
        return rc;
    }
    int write(const char* data, int& length, int& bytesWritten) override {
        ++made;
        int rc = inner->write(data, length, bytesWritten);
        sent += bytesWritten;
        // The next text to come back answers a question; anything else was sent unasked.
        if (bytesWritten > 0 && data[0] == '?') asked = true;
        return rc;
    }

    long bytes() const { return sent + received; }
    long calls() const { return made; }
    // Position reports read that no question asked for.
    long reports() const { return unasked; }
    // Every "DONE" read, as a report or in an answer's place.
    long dones() const { return done; }

private:
    void forget() {
        text.clear();
        asked = false;
    }
    void take(char c) {
        if (c != '#') {
            // Longer than any reply: the rest cannot change what it starts with.
            if (text.size() < 12) text += c;
            return;
        }
        // A "DONE" in an answer's place leaves the answer still to come.
        if (text.compare(0, 4, "DONE") == 0) {
            ++done;
        } else {
            if (!asked && !text.empty() && text[0] == 'P') ++unasked;
            asked = false;
        }
        text.clear();
    }

    SerialPortService* inner;
    long sent = 0;
    long received = 0;
    long made = 0;
    long unasked = 0;
    long done = 0;
    // The text read since the last '#', and whether a question awaits its answer.
    std::string text;
    bool asked = false;
};
