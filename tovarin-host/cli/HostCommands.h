#pragma once

#include <memory>
#include <string>

#include "CommandLine.h"
#include "Output.h"

class FocuserSession;

// The commands of tovarin-host, each run once from a parsed command line,
// each giving the program's exit status. Their table (name, synopsis,
// options, handler) is the one place a command is added.
class HostCommands {
public:
    static int main(int argc, const char* const* argv);

    explicit HostCommands(Options options);
    ~HostCommands();
    int run();

private:
    struct Entry;
    static const Entry Table[];
    static std::vector<CommandLine::Command> commandLineTable();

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
    int help();

    // How a move followed to its end came out.
    struct Move {
        int rc = 0;
        int from = 0;
        int to = 0;
        bool stalled = false;
        bool wrongWay = false;
        bool interrupted = false;
    };

    // Loads the plug-in and makes the driver; false after reporting why.
    bool startSession();
    // 0, or the exit status of the failure, already reported.
    int openLink();
    // Reads and shows the position, limits and temperature: 0, or the exit
    // status of the failure, already reported.
    int showPositionAndTemperature(int& position, int& maximum);
    void showTemperature(double celsius);
    // The whole of move (`value` steps from where the focuser is) and goto
    // (`value` as the position): refused outside the limits unless forced,
    // followed, judged, and reported.
    int moveTo(int value, bool relative);
    // Starts a relative move from `from`, where the focuser was just read to
    // be, and follows it by polling the position as the host does, until it
    // ends, stalls, goes the wrong way or is stopped.
    Move follow(int from, int steps, int target);
    // Sends the halt after a failure or a stop, and says whether it went out.
    void haltAfterTrouble(const char* why);
    int closeAndFinish(int status);
    int failed(int code, const std::string& what);

    Options options;
    Output out;
    std::unique_ptr<FocuserSession> session;
};
