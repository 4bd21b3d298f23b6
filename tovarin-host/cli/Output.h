#pragma once

#include <chrono>
#include <functional>
#include <iosfwd>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

// What a command reports: aligned lines on `out` (stdout) for people, or one
// JSON object for programs, with numbers as numbers and null for what is
// absent. Failures and warnings go to `err` (stderr) as well, naming the code.
class Output {
public:
    // Keys keep the order they were given in.
    using Json = nlohmann::ordered_json;
    // The width of the terminal `out` shows on, in columns; empty when `out`
    // is not a terminal, and progress then comes as a plain line now and then.
    using Columns = std::function<int()>;

    Output(bool json, std::ostream& out, std::ostream& err, Columns columns = nullptr);

    void field(const std::string& key, const std::string& label, const std::string& value);
    void field(const std::string& key, const std::string& label, const char* value);
    void field(const std::string& key, const std::string& label, int value);
    void field(const std::string& key, const std::string& label, bool value);
    // A number shown to people as `text`.
    void field(const std::string& key, const std::string& label, double value,
               const std::string& text);
    // Something the focuser does not have or did not say: null for programs.
    void absent(const std::string& key, const std::string& label, const std::string& text);
    // Structured data, for programs only.
    void data(const std::string& key, Json value);
    // A line for people only.
    void note(const std::string& text);
    // Text as it is, whatever the format (help).
    void plain(const std::string& text);

    // Where a move has got to: on a terminal a line redrawn in place that
    // fits its width (the parts that matter least shortened or left out
    // first), otherwise a plain line now and then; with the target, the
    // speed so far and the time left.
    void progress(int from, int now, int to, double seconds);
    // The progress line for a terminal `width` columns wide, from the
    // fullest of `figures` that fits, with as much of the bar as fits.
    static std::string fitted(int width, double share, int percent,
                              const std::vector<std::string>& figures);
    // Ends the bar's line, so that whatever is written next starts on its own.
    void endProgress();

    // Reports a failure and gives the exit status for it.
    int failure(int code, const std::string& message, int status = 1);
    int badArgument(const std::string& message);
    // A failure with no status code: the plug-in or a file would not load.
    int error(const std::string& message, int status = 1);
    // A warning for people, on stderr; kept in the JSON object's "warnings".
    void warn(const std::string& message);
    // Prints the JSON object, if any, and gives `status` back.
    int finish(int status);

    const Json& document() const { return object; }

private:
    void plainFailure(const std::string& message);
    void printField(const std::string& label, const std::string& value);

    bool json;
    std::ostream& out;
    std::ostream& err;
    Columns columns;
    bool barShown = false;
    std::size_t shownLength = 0;
    bool finished = false;
    std::chrono::steady_clock::time_point lastLine{};
    Json object = Json::object();
};
