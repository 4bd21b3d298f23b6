#include "cli/HaltCommand.h"

#include "FocuserGotoInterface2.h"
#include "cli/CommandContext.h"
#include "session/FocuserSession.h"

int HaltCommand::run(CommandContext& context) {
    if (!context.startSession()) return 1;
    if (int failure = context.openLink(
            "A move followed in another terminal holds the port: Ctrl-C there halts the "
            "focuser.")) {
        return failure;
    }
    FocuserGotoInterface2& motion = context.session().motion();
    if (int rc = motion.abortMove()) return context.failed(rc, "the halt failed");
    int position = 0;
    if (int rc = motion.position(position)) return context.failed(rc, "cannot read the position");
    context.out().field("position", "Halted at", position);
    context.out().field("moving", "Moving", false);
    return context.closeAndFinish(0);
}
