#pragma once

#include <string>
#include <vector>

#include "SimulatedFocuser.h"

// What the user asked of tovarin-host.
struct CommandLine {
    std::string command;
    std::vector<std::string> arguments;
    std::string port;
    std::string settingsPath;
    std::string pluginPath;
    bool trace = false;
    bool json = false;
    bool help = false;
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

    // False, with `error` set, on an option or value that makes no sense.
    static bool parse(int argc, char** argv, CommandLine& out, std::string& error);
    static const char* usage();
};

// A whole decimal int, and nothing else; false when it is not one or does not fit.
bool parseInt(const std::string& text, int& value);
