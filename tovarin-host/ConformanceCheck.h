#pragma once

#include <string>
#include <vector>

class FocuserSession;
class Output;

// A conformance run of a whole focuser setup through the plug-in, driven as
// the host drives it: identity, link, moves both ways, a halt mid-move,
// temperature, polling rate, and the link closed and opened again. It puts
// the focuser back where it found it. Ctrl-C halts the focuser and closes the
// link at any point.
class ConformanceCheck {
public:
    struct Settings {
        bool quick = false;
        // How far from its target a finished move may end, in steps.
        int tolerance = 0;
    };
    enum class Result { Pass, Fail, Info };
    struct Row {
        std::string name;
        Result result;
        std::string figure;
    };

    ConformanceCheck(FocuserSession& session, Output& out, Settings settings);
    // 0 when every check passed, 1 when one failed, 130 when interrupted.
    int run();
    const std::vector<Row>& rows() const { return table; }

private:
    struct Move {
        int rc = 0;
        int from = 0;
        int to = 0;
        double seconds = 0;
        bool reportedUnderWay = false;
        bool wrongWay = false;
        bool stalled = false;
    };

    // How a host drives a move: back to back, or as a GUI does, every few
    // hundred milliseconds with a temperature read before each poll.
    struct Pace {
        int pollIntervalMs = 0;
        bool temperatureFirst = false;
        double giveUpSeconds = 0;  // 0: only a stall ends the follow
    };

    bool identity();
    bool link(int& start, int& maximum);
    void moves(int maximum);
    Move follow(int steps);
    Move follow(int steps, const Pace& pace);
    void halt(int maximum);
    void temperature();
    void pollingRate(int maximum);
    void slowHost(int maximum);
    void reopen();
    void restore(int start);

    void row(const std::string& name, Result result, const std::string& figure);
    bool pass(const std::string& name, bool ok, const std::string& figure);
    bool interrupted();
    static void settle();

    FocuserSession& session;
    Output& out;
    Settings settings;
    std::vector<Row> table;
    bool stopped = false;
};
