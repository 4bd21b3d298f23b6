#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

// tovarin-host run as a program of its own, as a shell runs it (under the
// emulator of a cross build): what it writes on stdout and stderr read as it
// comes, a signal sent to it, its exit status taken.
class HostProgram {
public:
    // Starts the program with `words` after its name.
    explicit HostProgram(const std::vector<std::string>& words);
    // Kills it, if it still runs.
    ~HostProgram();
    HostProgram(const HostProgram&) = delete;
    HostProgram& operator=(const HostProgram&) = delete;

    bool started() const { return child > 0; }
    // Sends `signal` and waits for the end: its exit status, or -1 when a
    // signal ended it.
    int stop(int signal);
    // What it wrote, stdout and stderr as they came; all of it once stopped.
    const std::string& output();

private:
    void read(int waitMs);

    pid_t child = -1;
    int pipe = -1;
    std::string text;
};
