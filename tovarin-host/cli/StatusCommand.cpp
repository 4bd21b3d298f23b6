/*
 * Opens the link and prints its state, the position and temperature, and whether a move is under
 * way, then closes it. A failure to start, open or read the position ends the run early with a
 * nonzero code.
 */
#include "cli/StatusCommand.h"

#include "FocuserGotoInterface2.h"
#include "LinkInterface.h"
#include "cli/CommandContext.h"
#include "session/FocuserSession.h"

int StatusCommand::run(CommandContext& context) {
    if (!context.startSession()) return 1;
    if (int failure = context.openLink()) return failure;
    FocuserSession& session = context.session();
    context.out().field("linked", "Linked", session.link().linkIsOpen());
    int position = 0;
    int maximum = 0;
    if (int status = context.showPositionAndTemperature(position, maximum)) return status;
    bool complete = true;
    session.motion().isMoveComplete(complete);
    context.out().field("moving", "Moving", !complete);
    return context.closeAndFinish(0);
}
