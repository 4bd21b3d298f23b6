/*
 * Forwards each call to the wrapped port and writes what happened as time-stamped lines. Received
 * bytes gather in `received` across reads and come out as one line when a read ends on '#', finds
 * nothing or fails, or when another operation needs its own line first. Results of drain, clear,
 * write and failed reads go through checked(), which flushes those bytes before reporting an
 * error, so replies stay ahead of what followed them.
 */
#include "services/TracingSerialPort.h"

#include <string>

#include "services/WaitSignal.h"

namespace {

std::string escaped(const char* data, int length) {
    std::string s;
    for (int i = 0; i < length; ++i) {
        const unsigned char c = static_cast<unsigned char>(data[i]);
        if (c == '\\') {
            s += "\\\\";
        } else if (c >= 0x20 && c < 0x7f) {
            s += static_cast<char>(c);
        } else {
            char hex[5];
            // Four characters and the terminator fill `hex`: a carriage return becomes \x0d.
            std::snprintf(hex, sizeof hex, "\\x%02x", c);
            s += hex;
        }
    }
    return s;
}

}  // namespace

// Time stamps count from construction, not from open().
TracingSerialPort::TracingSerialPort(std::unique_ptr<SerialPortService> port, std::FILE* stream,
                                     const WaitSignal* wake)
    : inner(std::move(port)), out(stream), signal(wake), start(std::chrono::steady_clock::now()) {}

// Shows a reply still lacking its '#', so `out` must still be open here.
TracingSerialPort::~TracingSerialPort() { flushReceived(); }

int TracingSerialPort::open(const char* portName, std::uint32_t& baudRate, int& parity,
                            const char* options) {
    int rc = inner->open(portName, baudRate, parity, options);
    line("= ", (std::string("open ") + portName + " " + std::to_string(baudRate) + " " + options +
                (rc == 0 ? "" : " -> " + std::to_string(rc)))
                   .c_str());
    return rc;
}

int TracingSerialPort::close() {
    flushReceived();
    line("= ", "close");
    return inner->close();
}

int TracingSerialPort::drainOutput() { return checked("drain", inner->drainOutput()); }

int TracingSerialPort::clearBuffers() { return checked("clear", inner->clearBuffers()); }

int TracingSerialPort::read(char* buffer, int count, int& bytesRead, int& timeoutMs) {
    // The time-out is passed by reference, so the value asked for is kept for the message below.
    const int waited = timeoutMs;
    int rc = inner->read(buffer, count, bytesRead, timeoutMs);
    if (rc != 0) return checked("read", rc);  // shows what came before the failure
    if (bytesRead > 0) {
        received.append(buffer, static_cast<std::size_t>(bytesRead));
        if (received.back() == '#') flushReceived();
    } else {
        flushReceived();
        // A look with no wait (for a report that may be queued) finding
        // nothing is no news; only a wait that ran out is, or one that a halt
        // ended (still waiting for the lock this conversation holds).
        if (signal != nullptr && signal->waitsEnded()) {
            line("< ", "(the wait ended early: a halt is waiting)");
        } else if (waited > 0) {
            line("< ", ("(nothing within " + std::to_string(waited) + " ms)").c_str());
        }
    }
    return rc;
}

int TracingSerialPort::write(const char* data, int& length, int& bytesWritten) {
    // Done before the write, so earlier input gets its line and time stamp ahead of the bytes
    // sent.
    flushReceived();
    int rc = inner->write(data, length, bytesWritten);
    // Written even when the write failed; the "! " line then follows it.
    line("> ", escaped(data, length).c_str());
    return checked("write", rc);
}

void TracingSerialPort::line(const char* direction, const char* text) {
    using namespace std::chrono;
    const double seconds =
        static_cast<double>(duration_cast<microseconds>(steady_clock::now() - start).count()) / 1e6;
    if (beforeLine) beforeLine();
    std::fprintf(out, "%10.6f %s%s\n", seconds, direction, text);
    // Flushed line by line, so the trace is current even if the program dies next.
    std::fflush(out);
}

int TracingSerialPort::checked(const char* call, int rc) {
    flushReceived();
    if (rc != 0) line("! ", (std::string(call) + " failed: " + std::to_string(rc)).c_str());
    return rc;
}

void TracingSerialPort::flushReceived() {
    // With nothing gathered no line appears, so callers may flush freely.
    if (received.empty()) return;
    line("< ", escaped(received.data(), static_cast<int>(received.size())).c_str());
    received.clear();
}
