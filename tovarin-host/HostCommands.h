#pragma once

#include <memory>
#include <string>

#include "CommandLine.h"
#include "Output.h"

class FocuserSession;

// The commands of tovarin-host, each run once from a parsed command line.
// Each returns the program's exit status.
class HostCommands {
public:
    explicit HostCommands(CommandLine line);
    ~HostCommands();
    int run();

private:
    int info();
    int port();
    int status();
    int move();
    int gotoPosition();
    int halt();
    int temperature();
    int simulate();
    int demo();
    int check();

    // Loads the plug-in and makes the driver; false after reporting why.
    bool startSession();
    bool openLink();
    // Reads and shows the position, limits and temperature: 0, or the exit
    // status of the failure, already reported.
    int showPositionAndTemperature(int& position, int& maximum);
    // Starts a relative move and follows it to its end by polling the
    // position as the host does; Ctrl-C halts the focuser. 0 when it ends.
    int follow(int steps, int& finalPosition);
    int closeAndFinish(int status);
    int failed(int code, const std::string& what);

    CommandLine options;
    Output out;
    std::unique_ptr<FocuserSession> session;
};
