#pragma once

#include <functional>
#include <string>
#include <vector>

#include "services/Clock.h"
#include "session/MoveRun.h"

class FocuserSession;

// A conformance run of a whole focuser setup through the plug-in, driven as
// the host drives it: identity, link, moves both ways, a halt mid-move,
// temperature, polling rate, a move followed at a GUI host's slow pace, and
// the link closed and opened again. It puts the focuser back where it found
// it. A stop request halts the focuser and closes the link at any point. A
// focuser that goes away (hang-up) ends the run with one row that says so.
// A row passes only on what the run saw the focuser do and say: a move
// arrives on the focuser's own "DONE", a halt is of a move seen under way,
// a polling rate counts the polls made while the focuser moved. What the
// focuser's travel or speed leaves no room to see is an `info` row saying
// which rows were left out.
class ConformanceCheck {
public:
    struct Settings {
        bool quick = false;
        // How far from its target a finished move may end, in steps.
        int tolerance = 0;
        // The backlash stored for the focuser (see BacklashPlan): its row
        // tries a move that takes it up.
        int backlash = 0;
    };
    enum class Result { Pass, Fail, Info };
    struct Row {
        std::string name;
        Result result;
        std::string figure;
    };

    enum class Outcome { Passed, Failed, Stopped };
    // Told of every row as it is judged, and asked now and then whether to stop.
    struct Reporter {
        std::function<void(const Row&)> row = [](const Row&) {};
        // Told as each step of the run begins, with what it checks in a few
        // words, so that a long one can be shown under way.
        std::function<void(const std::string&)> began = [](const std::string&) {};
        std::function<bool()> stopRequested = [] { return false; };
        // Told just before the halt that ends a stopped run, so that the
        // waits it needs are not given up.
        std::function<void()> halting = [] {};
    };
    // What the last halt of a stopped run did: 0, or the code it failed with.
    struct Ending {
        // False when the stop came before the link was open: no halt was needed or sent.
        bool linked = false;
        bool halted = false;
        int haltCode = 0;
    };

    // `clock` times every wait and every figure of the run.
    ConformanceCheck(FocuserSession& session, Settings settings, Reporter reporter,
                     Clock& clock = Clock::steady());
    Outcome run();
    const std::vector<Row>& rows() const { return table; }
    const Ending& ending() const { return end; }
    static const char* resultText(Result result);
    // Every row a run can show, in the order it shows them.
    static const std::vector<std::string>& rowNames();

private:
    bool identity();
    bool link(int& start, int& maximum);
    // What the focuser itself said while a move was followed: the wire's
    // counts when it began, and the polls its position reports answered.
    struct Witness {
        long reportsBefore = 0;
        long donesBefore = 0;
        long reportsSeen = 0;
        int legs = 0;
        int polls = 0;
        // When the move went out.
        Clock::TimePoint sent{};
        // Polls answered by a report of the focuser on its way, before any
        // "DONE": the first and the last, when (since `sent`) and where.
        int reported = 0;
        double firstSeconds = 0;
        int firstAt = 0;
        double lastSeconds = 0;
        int lastAt = 0;
    };

    void moves(int maximum);
    // A move against the final direction, past its target and back.
    void backlash(int maximum);
    // A move from where the focuser is, run by MoveRun: halted when its
    // ending calls for it, or for a stop. `witness`, when given, gathers what
    // the focuser said of it.
    MoveEnding follow(int steps, const MoveFollower::Pace& pace = MoveFollower::Pace{},
                      Witness* witness = nullptr);
    Witness beginWitness() const;
    // Adds the poll that `e` ended with to `w`, once each poll.
    void witness(Witness& w, const MoveEnding& e) const;
    // The focuser's own "DONE" came since `w` began.
    bool saidDone(const Witness& w) const;
    // The speed told by the positions the focuser reported, as a clause
    // that follows a comma: "500 steps/s".
    std::string speedText(const Witness& w, const MoveEnding& m) const;
    void halt(int maximum);
    void temperature();
    void pollingRate(int maximum);
    void slowHost(int maximum);
    void reopen();
    void restore(int start);

    void row(const std::string& name, Result result, const std::string& figure);
    // An `info` row for what the run could not see (`why`), naming the rows
    // it leaves out; `steps` is the move it tried, and a short travel says so.
    void leftOut(const std::string& name, const std::string& why, int steps, int usual, int maximum,
                 const std::string& rows);
    // A row that passes when `ok`. `code` is the status a failure came with
    // (0 for none): a hang-up there also ends the run, with one row saying so.
    bool judge(const std::string& name, bool ok, const std::string& figure, int code = 0);
    // Reads the position; a failure is the row `name`'s, and false.
    bool read(const std::string& name, int& position);
    double stallSeconds() const;
    bool interrupted();
    MoveRun::Settings runSettings(const MoveFollower::Pace& pace = MoveFollower::Pace{}) const;
    // `asked` says when to halt besides a stop (empty: only for a stop).
    MoveRun::Hooks runHooks(std::function<bool()> asked = {});
    // Halts the focuser, whatever it is doing, and watches it stand.
    MoveEnding haltAndWatch();
    // Every halt of the run goes through it.
    int sendHalt();

    FocuserSession& session;
    Settings settings;
    Reporter reporter;
    Clock& clock;
    std::vector<Row> table;
    bool stopped = false;
    bool gone = false;
    bool goneReported = false;
    // The link step opened the link.
    bool opened = false;
    // A halt went out for the stop already.
    bool haltedForStop = false;
    Ending end;
};
