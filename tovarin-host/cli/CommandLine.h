#pragma once

#include <memory>
#include <string>
#include <vector>

namespace CLI {
class App;
class ParseError;
class Validator;
}  // namespace CLI

class Command;

// The options every command takes, before or after the command's name.
struct GlobalOptions {
    std::string port;
    bool portGiven = false;
    std::string settingsPath;
    bool settingsGiven = false;
    std::string pluginPath;
    bool pluginGiven = false;
    bool trace = false;
    bool json = false;
    // Whose settings: focuser 0, 1, ... of the settings file.
    unsigned device = 0;
    bool deviceGiven = false;
};

// The command line, parsed against a table of commands: each entry gives a
// command's name, its one-line synopsis and how to make it, and each command
// binds its own typed options; from the table come parsing, the overview, and
// each command's help.
class CommandLine {
public:
    struct Entry {
        const char* name;
        const char* synopsis;
        std::unique_ptr<Command> (*make)();
    };
    enum class Outcome { Run, Done, Bad };

    CommandLine(const Entry* begin, const Entry* end);
    ~CommandLine();
    CommandLine(const CommandLine&) = delete;
    CommandLine& operator=(const CommandLine&) = delete;

    // Run: chosen() is the command to run, with its options. Done: help or
    // the version was asked for, and `text` holds it. Bad: the line makes no
    // sense, and `text` says why.
    Outcome parse(int argc, const char* const* argv, std::string& text);
    // After Done: true for the version, false for help.
    bool versionAsked() const { return version; }
    // The program's version, "1.0.0".
    static const char* versionNumber();
    const GlobalOptions& global() const { return options; }
    Command* chosen() const { return picked; }
    const Entry* chosenEntry() const { return pickedEntry; }
    // The overview, or one command's help ("" when there is no such command).
    std::string help(const std::string& command = "") const;

    // A whole number from `low` to `high`; `range` says the bounds in words
    // when a number falls outside them ("" for "from low to high").
    static CLI::Validator wholeNumber(long long low, long long high, const std::string& range = "");
    // A finite decimal number from `low` to `high`, likewise.
    static CLI::Validator number(double low, double high, const std::string& range = "");

private:
    // CLI11's account of a bad line, in the program's words, with where to read more.
    std::string inOwnWords(const CLI::ParseError& error) const;

    std::unique_ptr<CLI::App> app;
    GlobalOptions options;
    std::vector<std::unique_ptr<Command>> commands;
    Command* picked = nullptr;
    const Entry* pickedEntry = nullptr;
    bool version = false;
};
