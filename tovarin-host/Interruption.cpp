#include "Interruption.h"

#include <csignal>

namespace {
volatile std::sig_atomic_t pending = 0;

extern "C" void note(int) { pending = 1; }
}  // namespace

void Interruption::install() {
    struct sigaction action {};
    action.sa_handler = note;
    sigemptyset(&action.sa_mask);
    // No SA_RESTART: a wait on the serial line wakes up and the command sees the request.
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

bool Interruption::requested() { return pending != 0; }
