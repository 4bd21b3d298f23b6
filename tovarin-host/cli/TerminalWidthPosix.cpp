/*
 * Caches the terminal's width and asks the system again only after a resize: the signal handler
 * just sets a flag, and columns does the work at its next call.
 */
#include <sys/ioctl.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>

#include "cli/TerminalWidth.h"

namespace {

// Starts set, so the first call of columns asks too.
volatile std::sig_atomic_t resized = 1;
int known = TerminalWidth::Fallback;

extern "C" void noteResize(int) { resized = 1; }

}  // namespace

bool TerminalWidth::stdoutIsTerminal() { return ::isatty(STDOUT_FILENO) == 1; }

void TerminalWidth::install() {
    struct sigaction action {};
    action.sa_handler = noteResize;
    sigemptyset(&action.sa_mask);
    // A resize is no reason for a wait on the serial line to end.
    action.sa_flags = SA_RESTART;
    sigaction(SIGWINCH, &action, nullptr);
}

int TerminalWidth::columns() {
    if (resized != 0) {
        // Cleared before the size is read: a resize arriving in between sets it again and is
        // picked up next time.
        resized = 0;
        winsize size{};
        const int window = ::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 ? size.ws_col : 0;
        known = choose(window, std::getenv("COLUMNS"));
    }
    return known;
}
