/*
 * Reads one temperature over a freshly opened link, prints it and closes the link.
 */
#include "cli/TemperatureCommand.h"

#include "FocuserTemperatureInterface.h"
#include "cli/CommandContext.h"
#include "session/FocuserSession.h"

int TemperatureCommand::run(CommandContext& context) {
    if (!context.startSession()) return 1;
    if (int failure = context.openLink()) return failure;
    double t = 0;
    // A nonzero code ends the run here, so t is shown only after a successful read.
    if (int rc = context.session().temperature().getTemperature(t)) {
        return context.failed(rc, "cannot read the temperature");
    }
    context.showTemperature(t);
    return context.closeAndFinish(0);
}
