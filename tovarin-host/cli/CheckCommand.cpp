/*
 * Runs the conformance check for the command line and reports it twice, as a table for people and
 * as data for programs. The parsed options and the stored backlash become the run's settings.
 * While the run goes on, its callbacks print each row as it is judged, announce a step that has
 * been quiet for a while, and pass an interruption back to the run. Afterwards the collected rows
 * are written as data, and the outcome picks the closing words and the exit status. The helpers
 * that reword and wrap serve the printed table; the data keeps each figure's raw wording.
 */
#include "cli/CheckCommand.h"

#include <CLI/CLI.hpp>

#include <chrono>
#include <climits>
#include <cstdio>

#include "SerialPortParams2Interface.h"
#include "TovarinDriver.h"
#include "check/ConformanceCheck.h"
#include "cli/CommandContext.h"
#include "cli/Interruption.h"
#include "cli/WordWrap.h"
#include "services/Clock.h"
#include "services/StatusText.h"
#include "session/FocuserSession.h"

namespace {

// How long a step runs without a row before the line says what it is doing.
constexpr std::chrono::milliseconds WaitBeforeSaying{500};

}  // namespace

void CheckCommand::addOptions(CLI::App& command) {
    command.add_flag("--quick", quick, "a shorter run: fewer readings, shorter waits");
    // CLI11 keeps a reference to the member and writes it while parsing, so this object must
    // outlive the parse. The default shown in the help is the value the member holds at this call.
    command.add_option("--tolerance", tolerance, "steps a finished move may miss its target by")
        ->capture_default_str()
        ->transform(CommandLine::wholeNumber(0, INT_MAX));
}

ExitStatus CheckCommand::run(CommandContext& context) {
    if (!context.startSession()) return ExitStatus::failed();
    Output& out = context.out();
    ConformanceCheck::Settings settings;
    settings.quick = quick;
    settings.tolerance = tolerance;
    settings.backlash = context.storedOptions().backlash;
    ConformanceCheck::Reporter reporter;
    // The step under way, shown once it has run a while without a row.
    std::string step;
    Clock& clock = Clock::steady();
    auto since = clock.now();
    bool said = false;
    // The callbacks hold references to the locals above, which are declared before the run and so
    // outlive it.
    reporter.began = [&](const std::string& what) {
        step = what;
        since = clock.now();
        said = false;
    };
    reporter.row = [&](const ConformanceCheck::Row& r) {
        out.note(rowText(r.name, ConformanceCheck::resultText(r.result), forPeople(r.figure),
                         out.width()));
        // A row restarts the wait but leaves the step's name, so a step that goes on after a row
        // is announced again once it has been quiet for another 500 ms.
        since = clock.now();
        said = false;
    };
    // Asked again and again while a step runs: the moment to say what it is doing.
    reporter.stopRequested = [&] {
        if (!said && !step.empty() && clock.now() - since >= WaitBeforeSaying) {
            out.waiting("checking " + step + "…");
            said = true;
        }
        return Interruption::requested();
    };
    reporter.halting = [] { Interruption::beginShutdown(); };
    out.note(rowText("Check", "Result", "Figure", out.width()));
    ConformanceCheck run(context.session(), settings, reporter);
    const ConformanceCheck::Outcome outcome = run.run();
    Output::Json rows = Output::Json::array();
    for (const auto& r : run.rows()) {
        // The word for a failure is fixed here for programs, whatever wording the table uses for
        // it.
        const std::string result = r.result == ConformanceCheck::Result::Fail
                                       ? "fail"
                                       : ConformanceCheck::resultText(r.result);
        rows.push_back({{"check", r.name}, {"result", result}, {"figure", r.figure}});
    }
    out.data("checks", rows);
    if (outcome == ConformanceCheck::Outcome::Stopped) {
        const auto& end = run.ending();
        out.data("interrupted", true);
        if (!end.linked) {
            out.note("Interrupted before the link was open: nothing was sent to move the focuser.");
        } else {
            out.note(end.halted
                         ? "Interrupted: the halt went out and the link is closed."
                         : "Interrupted, and the halt did not go out: " +
                               out.inWords(end.haltCode) + ". " + CommandContext::HaltAgainAdvice);
            out.data("halted", end.halted);
        }
        out.field("passed", "Passed", false);
        return out.finish(ExitStatus::stopped());
    }
    // The link failure a user meets first: name the port, the reason and what to do.
    ExitStatus status =
        outcome == ConformanceCheck::Outcome::Passed ? ExitStatus::success() : ExitStatus::failed();
    // Only the last row is looked at, as a failed link leaves nothing further to check. The name
    // is matched as text: if it changes where the row is made, this explanation silently stops
    // appearing.
    if (!run.rows().empty() && run.rows().back().name == "link opens, handshake answers" &&
        run.rows().back().result == ConformanceCheck::Result::Fail) {
        StdHostString name;
        context.session().port().getPortName(name);
        // The row's figure opens with the code the link failed with.
        int code = DriverError::NotLinked;
        // A figure starting "error 5" gives 5; one that starts otherwise leaves the preset code in
        // place. This needs the raw figure, since forPeople puts words in place of the code's
        // table text.
        std::sscanf(run.rows().back().figure.c_str(), "error %d", &code);
        std::string next;
        std::string why = context.linkTrouble(code, next, status);
        // The general texts for the code fill in only what is still empty, so a more specific
        // reason or next step is kept.
        if (why.empty()) why = statusPlainWords(code);
        if (next.empty()) next = statusNextStep(code);
        // A focuser other than 0 may have no port at all.
        const std::string on = name.str().empty() ? "" : " on " + name.str();
        out.note("The link did not open" + on + (why.empty() ? "" : ": " + why) + ".");
        if (!next.empty()) out.note(next);
    }
    out.field("passed", "Passed", outcome == ConformanceCheck::Outcome::Passed);
    return out.finish(status);
}

std::string CheckCommand::forPeople(const std::string& figure) {
    // The first entry in table order whose text occurs in the figure is replaced, once, and the
    // words around it stay. With T as the text of code 5 and P as its plain words, "a T b" becomes
    // "a P (error 5) b".
    for (const StatusMeaning* m = statusBegin(); m != statusEnd(); ++m) {
        const std::string table = statusText(m->code);
        const auto at = figure.find(table);
        if (at == std::string::npos) continue;
        return figure.substr(0, at) + statusPlainWords(m->code) + " (error " +
               std::to_string(m->code) + ")" + figure.substr(at + table.size());
    }
    return figure;
}

std::string CheckCommand::rowText(const std::string& name, const std::string& result,
                                  const std::string& figure, int width) {
    char head[128];
    // The widths are minimums: a longer name is not cut to 36 but pushes the rest of its row to
    // the right.
    std::snprintf(head, sizeof head, "%-*s %-*s ", NameColumns, name.c_str(), ResultColumns,
                  result.c_str());
    const std::string columns = head;
    // Too narrow for the figure's column: it goes below, indented.
    if (WordWrap::columns(columns) + ShortestFigure > width) {
        return name + "  " + result + "\n" + WordWrap::lines("    " + figure, width, 4);
    }
    return WordWrap::column(columns + figure, columns.size(), width);
}
