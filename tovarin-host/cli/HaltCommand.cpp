#include "cli/HaltCommand.h"

#include "FocuserGotoInterface2.h"
#include "cli/CommandContext.h"
#include "session/FocuserSession.h"
#include "session/MotionWatch.h"

ExitStatus HaltCommand::run(CommandContext& context) {
    if (!context.startSession()) return ExitStatus::failed();
    if (auto failure = context.openLink(
            "Another program holds the port: a move followed in another terminal halts with "
            "Ctrl-C there, and 'tovarin-host serve' through its clients' Halt.")) {
        return failure;
    }
    FocuserGotoInterface2& motion = context.session().motion();
    // Sent whether or not this link started a move: the focuser may be
    // running one that a program killed mid-move left behind.
    if (int rc = motion.abortMove()) return context.failed(rc, "the halt failed");
    // Sent is not obeyed: the focuser is called standing only once it is seen to.
    MotionWatch watch(motion);
    const bool stands = watch.untilStanding(CommandContext::HaltWatchSeconds);
    if (watch.code() != 0) return context.failed(watch.code(), "cannot read the position");
    context.out().field("position", stands ? "Halted at" : "Position", watch.position());
    context.out().field("moving", "Moving", !stands);
    if (!stands) {
        return context.closeAndFinish(context.out().error(
            "the halt went out, but the focuser moved on from " +
                std::to_string(watch.firstPosition()) + " to " + std::to_string(watch.position()),
            ExitStatus::failed(), CommandContext::HaltAgainAdvice));
    }
    return context.closeAndFinish(ExitStatus::success());
}
