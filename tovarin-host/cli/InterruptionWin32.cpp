#include <windows.h>

#include "cli/Interruption.h"

namespace {

// The system ends the program once the handler of a console close, a logoff
// or a shutdown returns (or after about 5 s): the handler holds on while the
// command halts the focuser, closes the link and returns from main, which
// ends the process, this thread with it.
constexpr DWORD HoldForShutdownMs = 10000;

BOOL WINAPI noteConsoleEvent(DWORD event) {
    Interruption::note(static_cast<int>(event) + 1);
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT) ::Sleep(HoldForShutdownMs);
    return TRUE;
}

}  // namespace

void Interruption::install() { ::SetConsoleCtrlHandler(noteConsoleEvent, TRUE); }

// What Windows itself gives a console program stopped by Ctrl-C or Ctrl-Break,
// and what a command line shows for one (-1073741510 in cmd.exe).
int Interruption::exitStatus() { return static_cast<int>(STATUS_CONTROL_C_EXIT); }
