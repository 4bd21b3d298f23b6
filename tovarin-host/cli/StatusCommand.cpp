#include "cli/StatusCommand.h"

#include "FocuserGotoInterface2.h"
#include "LinkInterface.h"
#include "cli/CommandContext.h"
#include "session/FocuserSession.h"
#include "session/MotionWatch.h"

ExitStatus StatusCommand::run(CommandContext& context) {
    if (!context.startSession()) return ExitStatus::failed();
    if (auto failure = context.openLink()) return failure;
    FocuserSession& session = context.session();
    context.out().field("linked", "Linked", session.link().linkIsOpen());
    int position = 0;
    int maximum = 0;
    const auto firstRead = Clock::steady().now();
    if (auto status = context.showPositionAndTemperature(position, maximum)) return status;
    // A fresh link starts standing still in the driver, so a move that a
    // program killed mid-move left running shows only in the position
    // changing from one read to the next.
    MotionWatch watch(session.motion());
    if (int rc = watch.look()) return context.failed(rc, "cannot read the position");
    Clock::steady().sleepUntil(firstRead + Clock::seconds(MotionWatch::StandingSeconds));
    if (int rc = watch.look()) return context.failed(rc, "cannot read the position");
    const bool moving = watch.moving() || watch.movedAtAll() || watch.firstPosition() != position;
    context.out().field("moving", "Moving", moving);
    if (moving) {
        context.out().warn("the focuser is moving (" + std::to_string(position) + " to " +
                           std::to_string(watch.position()) +
                           "), though no move was started here: 'tovarin-host halt' stops it");
    }
    return context.closeAndFinish(ExitStatus::success());
}
