#pragma once

#include <chrono>
#include <functional>
#include <iosfwd>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "cli/ExitStatus.h"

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

    // Text for people is wrapped by words at `width` columns (80 when empty),
    // or at the terminal's when `columns` is given.
    Output(bool json, std::ostream& out, std::ostream& err, Columns columns = nullptr,
           Columns width = nullptr);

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
    // Text as it is (help), wrapped by words for people; for programs it is
    // the value of `key`.
    void plain(const std::string& key, const std::string& text);
    // What the program waits for, once it has waited a while ("waiting for
    // the focuser's answer…"): on a terminal, shown on the line the progress
    // is drawn on until whatever comes next takes its place; otherwise nothing.
    void waiting(const std::string& what);

    // Where a move has got to: on a terminal a line redrawn in place that
    // fits its width (the parts that matter least shortened or left out
    // first), otherwise a plain line now and then; with the target, the
    // speed so far and the time left.
    void progress(int from, int now, int to, double seconds);
    // The progress line for a terminal `width` columns wide, from the
    // fullest of `figures` that fits, with as much of the bar as fits, and
    // room left at the end for the "^C" the terminal echoes on Ctrl-C.
    static std::string fitted(int width, double share, int percent,
                              const std::vector<std::string>& figures);
    // Ends the bar's line, so that whatever is written next starts on its own.
    void endProgress();

    // Reports a failure and gives the exit status for it. A person reads
    // `message`, then `why` (the code's plain words when "") with the code,
    // then `next`, what to do (the code's own advice when ""); a program
    // reads the code, its name and the codes table's meaning.
    ExitStatus failure(int code, const std::string& message,
                       ExitStatus status = ExitStatus::failed(), const std::string& next = "",
                       const std::string& why = "");
    // A code as a person reads it: "the focuser went away (error 304)" the
    // first time it is told in this run, "error 304" after that.
    std::string inWords(int code);
    ExitStatus badArgument(const std::string& message);
    // A failure with no status code (the plug-in or a file would not load, a
    // move that went wrong), and for a person what to do about it ("" for nothing).
    ExitStatus error(const std::string& message, ExitStatus status = ExitStatus::failed(),
                     const std::string& next = "");
    // A warning for people, on stderr; kept in the JSON object's "warnings".
    void warn(const std::string& message);
    // Prints the JSON object, if any, and gives `status` back.
    ExitStatus finish(ExitStatus status);
    // Something a command that runs on after finish() saw happen: for
    // programs `value` as a JSON object on a line of its own, for people `text`.
    void event(const Json& value, const std::string& text);

    const Json& document() const { return object; }

    // The columns text for people is wrapped at.
    int width() const;

private:
    void plainFailure(const std::string& message);
    void printField(const std::string& label, const std::string& value);
    // `line` on the line drawn in place, over whatever it showed before.
    void redraw(const std::string& line);
    // A line for people on `to`, wrapped by words, its continuation lines at `indent`.
    void say(std::ostream& to, const std::string& text, int indent = 0);

    bool json;
    std::ostream& out;
    std::ostream& err;
    Columns columns;
    Columns wrapAt;
    bool barShown = false;
    // What the line drawn in place shows: a progress bar, or a wait's words.
    bool waitShown = false;
    double lastShare = 0;
    int lastPercent = 0;
    // Where the move last stood, and since when (its own seconds).
    int lastFrom = 0;
    int lastNow = 0;
    double stillSince = 0;
    // The columns the line drawn in place takes.
    std::size_t shownLength = 0;
    bool finished = false;
    std::chrono::steady_clock::time_point lastLine{};
    std::vector<int> told;
    Json object = Json::object();
};
