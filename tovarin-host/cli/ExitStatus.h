#pragma once

// The program's exit status, by the one rule every command keeps (rule()
// says it for people): 0 when all went well, 1 when the focuser or the driver
// failed, 2 for what was typed, and when a request to stop ended the run, what
// the system gives a program stopped so.
class ExitStatus {
public:
    static ExitStatus success() { return ExitStatus(0); }
    // The focuser, the driver, the plug-in or a file failed. A port name that
    // names nothing here is one too: the focuser may just be unplugged.
    static ExitStatus failed() { return ExitStatus(1); }
    // What was typed cannot be done as typed: a bad command line, a target
    // outside the focuser's limits, a name that is there but is no serial port.
    static ExitStatus typed() { return ExitStatus(2); }
    // A request to stop ended the run: 128 + the signal, as the shell has it;
    // on Windows what a console program stopped by Ctrl-C ends with.
    static ExitStatus stopped();
    // A call that failed with the driver's `code`: stopped() when a stop
    // request made it give up or came meanwhile, `otherwise` if not.
    static ExitStatus ofFailure(int code, ExitStatus otherwise = failed());

    // The rule in words, for the program's help.
    static const char* rule();

    int code() const { return value; }
    // Anything but success, so that `if (auto failure = step()) return failure;`
    // passes a failure on.
    explicit operator bool() const { return value != 0; }
    bool operator==(const ExitStatus& other) const { return value == other.value; }
    bool operator!=(const ExitStatus& other) const { return value != other.value; }

private:
    explicit ExitStatus(int code) : value(code) {}

    int value;
};
