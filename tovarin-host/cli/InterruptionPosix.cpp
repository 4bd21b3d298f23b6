#include <csignal>
#include <initializer_list>

#include "cli/Interruption.h"

extern "C" void tovarinNoteSignal(int signal);

void Interruption::install() {
    struct sigaction action {};
    action.sa_handler = tovarinNoteSignal;
    sigemptyset(&action.sa_mask);
    // No SA_RESTART: a wait on the serial line wakes up and sees the request.
    for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaction(signal, &action, nullptr);
    // A session whose terminal has gone must still halt the focuser, not die writing to it.
    std::signal(SIGPIPE, SIG_IGN);
}

int Interruption::exitStatus() {
    const int signal = noted();
    return 128 + (signal != 0 ? signal : SIGINT);
}

extern "C" void tovarinNoteSignal(int signal) { Interruption::note(signal); }
