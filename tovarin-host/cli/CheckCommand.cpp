/*
 * Runs a ConformanceCheck as a command: it starts the session, prints each row as it is judged,
 * then gives the same rows as data and turns the outcome into an exit status. The options are
 * bound to members, so they must be parsed before run() copies them into the settings. A stopped
 * run is answered first and with its own status, since it neither passed nor failed.
 */
#include "cli/CheckCommand.h"

#include <CLI/CLI.hpp>

#include <climits>
#include <cstdio>

#include "SerialPortParams2Interface.h"
#include "check/ConformanceCheck.h"
#include "cli/CommandContext.h"
#include "cli/Interruption.h"
#include "services/StatusText.h"
#include "session/FocuserSession.h"

void CheckCommand::addOptions(CLI::App& command) {
    command.add_flag("--quick", quick, "a shorter run: fewer readings, shorter waits");
    // A negative tolerance is refused because no distance could be within it, and each move would
    // fail.
    command.add_option("--tolerance", tolerance, "steps a finished move may miss its target by")
        ->capture_default_str()
        ->transform(CommandLine::wholeNumber(0, INT_MAX));
}

int CheckCommand::run(CommandContext& context) {
    // startSession() has already reported its error, so just the status is left to give.
    if (!context.startSession()) return 1;
    Output& out = context.out();
    ConformanceCheck::Settings settings;
    settings.quick = quick;
    settings.tolerance = tolerance;
    ConformanceCheck::Reporter reporter;
    // The column widths must match the heading printed below. A row longer than 255 characters is
    // cut in the table but whole in the data.
    reporter.row = [&out](const ConformanceCheck::Row& r) {
        char line[256];
        std::snprintf(line, sizeof line, "%-36s %-7s %s", r.name.c_str(),
                      ConformanceCheck::resultText(r.result), r.figure.c_str());
        out.note(line);
    };
    reporter.stopRequested = [] { return Interruption::requested(); };
    reporter.halting = [] { Interruption::beginShutdown(); };
    out.note("Check                                Result  Figure");
    ConformanceCheck run(context.session(), settings, reporter);
    const ConformanceCheck::Outcome outcome = run.run();
    Output::Json rows = Output::Json::array();
    for (const auto& r : run.rows()) {
        // The table writes a failure in capitals to stand out; the data keeps all results in lower
        // case.
        const std::string result = r.result == ConformanceCheck::Result::Fail
                                       ? "fail"
                                       : ConformanceCheck::resultText(r.result);
        rows.push_back({{"check", r.name}, {"result", result}, {"figure", r.figure}});
    }
    out.data("checks", rows);
    if (outcome == ConformanceCheck::Outcome::Stopped) {
        const auto& end = run.ending();
        out.data("interrupted", true);
        // ending() tells apart a stop before the link opened, where no halt was needed, from a
        // halt that was sent or failed.
        if (!end.linked) {
            out.note("Interrupted before the link was open: nothing was sent to move the focuser.");
        } else {
            out.note(end.halted ? "Interrupted: the halt went out and the link is closed."
                                : "Interrupted, and the halt did not go out (" +
                                      statusText(end.haltCode) + "): check the focuser");
            out.data("halted", end.halted);
        }
        out.field("passed", "Passed", false);
        return out.finish(Interruption::exitStatus());
    }
    // The link failure a user meets first: name the port and the system's reason.
    if (!run.rows().empty() && run.rows().back().name == "link opens, handshake answers" &&
        run.rows().back().result == ConformanceCheck::Result::Fail) {
        // The name compared above is the one ConformanceCheck::link() gives its row, so the two
        // must change together. Looking at the last row is enough, as a link that fails to open
        // ends the run there.
        StdHostString name;
        context.session().port().getPortName(name);
        const std::string why = context.session().serialFailure();
        out.note("The link did not open on " + name.str() + (why.empty() ? "" : " (" + why + ")"));
    }
    out.field("passed", "Passed", outcome == ConformanceCheck::Outcome::Passed);
    return out.finish(outcome == ConformanceCheck::Outcome::Passed ? 0 : 1);
}
