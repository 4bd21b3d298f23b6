/*
 * Reads the temperature once over a newly opened link and shows it; session, link and reading must
 * come in that order, and the first failure ends the command.
 */
#include "cli/TemperatureCommand.h"

#include "FocuserTemperatureInterface.h"
#include "cli/CommandContext.h"
#include "session/FocuserSession.h"

ExitStatus TemperatureCommand::run(CommandContext& context) {
    if (!context.startSession()) return ExitStatus::failed();
    if (auto failure = context.openLink()) return failure;
    double t = 0;
    if (int rc = context.session().temperature().getTemperature(t)) {
        return context.failed(rc, "cannot read the temperature");
    }
    context.showTemperature(t);
    return context.closeAndFinish(ExitStatus::success());
}
