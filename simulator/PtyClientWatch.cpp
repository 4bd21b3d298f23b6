#include "simulator/PtyClientWatch.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>
#if defined(__linux__)
#include <sys/inotify.h>
#endif

PtyClientWatch::~PtyClientWatch() { stop(); }

#if defined(__linux__)

namespace {

void makeRaw(int fd) {
    termios tio{};
    if (::tcgetattr(fd, &tio) != 0) return;
    ::cfmakeraw(&tio);
    ::tcsetattr(fd, TCSANOW, &tio);
}

}  // namespace

void PtyClientWatch::start(const std::string& device) {
    stop();
    // Opened before the watch begins, so that its own open is not counted.
    slave = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    events = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (slave < 0 || events < 0 ||
        ::inotify_add_watch(events, device.c_str(), IN_OPEN | IN_CLOSE) < 0) {
        stop();
        return;
    }
    // Raw from the start, so nothing sent before a client configures the
    // line is echoed back or translated.
    makeRaw(slave);
}

void PtyClientWatch::check() {
    if (events < 0) return;
    alignas(inotify_event) char buffer[1024];
    bool closed = false;
    for (;;) {
        const ssize_t n = ::read(events, buffer, sizeof buffer);
        if (n <= 0) break;
        for (ssize_t at = 0; at < n;) {
            const auto* e = reinterpret_cast<const inotify_event*>(buffer + at);
            if (e->mask & IN_OPEN) ++clients;
            if ((e->mask & IN_CLOSE) && clients > 0) --clients;
            closed = closed || (e->mask & IN_CLOSE);
            at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
        }
    }
    // A client that came back within the same look keeps its mark.
    if (closed && clients == 0) {
        ::ioctl(slave, TIOCNXCL);
        makeRaw(slave);
    }
}

#else

void PtyClientWatch::start(const std::string&) {}

void PtyClientWatch::check() {}

#endif

void PtyClientWatch::stop() {
    if (events >= 0) ::close(events);
    if (slave >= 0) ::close(slave);
    events = slave = -1;
    clients = 0;
}
