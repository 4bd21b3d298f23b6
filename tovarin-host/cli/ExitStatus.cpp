/*
 * Settles the statuses that depend on a stop request, and words the rule for people. A stop takes
 * precedence over the failure it caused or overlapped, so a command can pass on a driver code
 * without asking about Ctrl-C itself.
 */
#include "cli/ExitStatus.h"

#include "cli/Interruption.h"
#include "services/SerialPortError.h"

ExitStatus ExitStatus::stopped() { return ExitStatus(Interruption::exitStatus()); }

// Either sign is enough: the driver's Interrupted code, or another failure while a request is
// noted. Without one, ofFailure(code, typed()) gives 2.
ExitStatus ExitStatus::ofFailure(int code, ExitStatus otherwise) {
    return code == SerialPortError::Interrupted || Interruption::requested() ? stopped()
                                                                             : otherwise;
}

// Keep both texts in step with the numbers in success(), failed() and typed().
const char* ExitStatus::rule() {
#if defined(_WIN32)
    return "Exit status: 0 when all went well, 1 when the focuser or the driver failed (a port "
           "that is not there among it), 2 for what was typed (a bad command line, a target "
           "outside the focuser's limits, a name that is there but is no serial port), "
           "0xC000013A (-1073741510 in cmd.exe) when stopped by Ctrl-C, Ctrl-Break, the console "
           "window closing, a logoff or a shutdown.";
#else
    return "Exit status: 0 when all went well, 1 when the focuser or the driver failed (a port "
           "that is not there, say unplugged, among it), 2 for what was typed (a bad command "
           "line, a target outside the focuser's limits, a name that is there but is no serial "
           "port: a folder, a file, /dev/null), 128 + the signal when stopped by one (130 for "
           "Ctrl-C, 129 when the terminal hung up, 131 for SIGQUIT, 143 for SIGTERM).";
#endif
}
