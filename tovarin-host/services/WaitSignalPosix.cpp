#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "services/WaitSignal.h"

namespace {

bool nonBlockingAndPrivate(int fd) {
    const int status = ::fcntl(fd, F_GETFL);
    return status >= 0 && ::fcntl(fd, F_SETFL, status | O_NONBLOCK) == 0 &&
           ::fcntl(fd, F_SETFD, FD_CLOEXEC) == 0;
}

}  // namespace

// A pipe rather than an eventfd: macOS has no eventfd, and a pipe is as cheap here.
WaitSignal::WaitSignal() {
    int ends[2];
    if (::pipe(ends) != 0) return;
    if (!nonBlockingAndPrivate(ends[0]) || !nonBlockingAndPrivate(ends[1])) {
        ::close(ends[0]);
        ::close(ends[1]);
        return;
    }
    readEnd = ends[0];
    writeEnd = ends[1];
}

WaitSignal::~WaitSignal() {
    if (readEnd >= 0) ::close(readEnd);
    if (writeEnd >= 0) ::close(writeEnd);
}

// A full pipe already polls readable: a write that would block is not needed.
void WaitSignal::ring() noexcept {
    if (writeEnd < 0) return;
    const int saved = errno;
    const char byte = 1;
    while (::write(writeEnd, &byte, 1) < 0 && errno == EINTR) {
    }
    errno = saved;
}

void WaitSignal::hush() noexcept {
    if (readEnd < 0) return;
    char taken[64];
    for (;;) {
        const ssize_t n = ::read(readEnd, taken, sizeof taken);
        if (n > 0) continue;
        if (n < 0 && errno == EINTR) continue;
        return;
    }
}
