#pragma once

#include <iosfwd>
#include <string>
#include <vector>

#include "SimulatedFocuser.h"

namespace CLI {
class App;
}

// What the user asked of tovarin-host: the options every command takes, the
// command, and what that command was given.
struct Options {
    std::string port;
    bool portGiven = false;
    std::string settingsPath;
    std::string pluginPath;
    bool trace = false;
    bool json = false;

    std::string command;
    // The one argument of port, move, goto and help, as typed.
    std::string argument;
    bool argumentGiven = false;
    bool force = false;
    bool quick = false;
    int tolerance = 0;

    // The simulated focuser, for simulate and demo: slow enough by default
    // for a move's progress to be seen.
    SimulatedFocuser::Options focuser = [] {
        SimulatedFocuser::Options o;
        o.stepsPerSecond = 500;
        return o;
    }();
    std::string linkPath;
    bool paced = false;
};

// The command line, parsed against a table of commands: each entry gives a
// command's name, its one-line synopsis and the options that belong to it,
// and from the table come parsing, the overview, and each command's help.
class CommandLine {
public:
    struct Command {
        const char* name;
        const char* synopsis;
        void (*addOptions)(CLI::App& command, Options& options);
    };
    enum class Outcome { Run, Done, Bad };

    CommandLine(const Command* begin, const Command* end, Options& options);
    ~CommandLine();
    CommandLine(const CommandLine&) = delete;
    CommandLine& operator=(const CommandLine&) = delete;

    // Run: `options` holds a command to run. Done: help or the version was
    // asked for and printed. Bad: the line makes no sense; `error` says why.
    Outcome parse(int argc, const char* const* argv, std::string& error);
    // The overview, or one command's help ("" when there is no such command).
    std::string help(const std::string& command = "") const;

    // Option sets that several commands share.
    static void addForce(CLI::App& command, Options& options, const char* what);
    static void addSimulatorOptions(CLI::App& command, Options& options);

private:
    CLI::App* app;
    Options& options;
};

// A whole decimal int, and nothing else.
enum class Number { Whole, NotANumber, OutOfRange };
Number parseInt(const std::string& text, int& value);
