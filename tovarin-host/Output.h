#pragma once

#include <chrono>
#include <string>
#include <utility>
#include <vector>

// What a command reports: aligned lines on stdout for people, or one JSON
// object for programs. Failures go to stderr as well, naming the code.
class Output {
public:
    explicit Output(bool json);

    void field(const std::string& key, const std::string& label, const std::string& value);
    void field(const std::string& key, const std::string& label, int value);
    void field(const std::string& key, const std::string& label, bool value);
    void field(const std::string& key, const std::string& label, double value,
               const std::string& text);
    // A value already in JSON, for programs only.
    void raw(const std::string& key, const std::string& json);
    static std::string jsonString(const std::string& text);
    // A line for people only.
    void note(const std::string& text);
    // Where a move has got to: a bar on a terminal, a line now and then otherwise.
    void progress(int from, int now, int to);
    void endProgress();

    // Reports a failure and gives the exit status for it.
    int failure(int code, const std::string& message);
    int badArgument(const std::string& message);
    // A failure with no status code: the plug-in or a file would not load.
    int error(const std::string& message);
    // Prints the JSON object, if any, and gives `status` back.
    int finish(int status);

private:
    void add(const std::string& key, std::string json);
    void plainFailure(const std::string& message);

    bool json;
    bool terminal;
    bool barShown = false;
    bool finished = false;
    std::chrono::steady_clock::time_point lastLine{};
    std::vector<std::pair<std::string, std::string>> fields;
};
