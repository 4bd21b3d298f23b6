#include "cli/Interruption.h"

#include <csignal>
#include <initializer_list>

namespace {

volatile std::sig_atomic_t caught = 0;
volatile std::sig_atomic_t shuttingDown = 0;

extern "C" void note(int signal) {
    if (caught == 0) caught = signal;
}

}  // namespace

void Interruption::install() {
    struct sigaction action {};
    action.sa_handler = note;
    sigemptyset(&action.sa_mask);
    // No SA_RESTART: a wait on the serial line wakes up and sees the request.
    for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaction(signal, &action, nullptr);
    // A session whose terminal has gone must still halt the focuser, not die writing to it.
    std::signal(SIGPIPE, SIG_IGN);
}

bool Interruption::requested() { return caught != 0; }

int Interruption::exitStatus() { return 128 + (caught != 0 ? static_cast<int>(caught) : SIGINT); }

void Interruption::beginShutdown() { shuttingDown = 1; }

bool Interruption::giveUp() { return caught != 0 && shuttingDown == 0; }
