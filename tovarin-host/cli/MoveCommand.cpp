/*
 * Turns a relative or an absolute request into one target, then takes both down the same path.
 * run() opens the link, reads the focuser's limits and waits for it to stand; a callback given the
 * first position read works out the target and can refuse it before anything moves. What is left
 * is sent through CommandContext, which follows the move, and the ending is reported before it is
 * judged. An ExitStatus that tests true ends the command at once, so each step hands its status
 * straight back.
 */
#include "cli/MoveCommand.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <climits>

#include "FocuserGotoInterface2.h"
#include "LinkInterface.h"
#include "TovarinDriver.h"
#include "cli/CommandContext.h"
#include "session/FocuserSession.h"

void MoveCommand::addOptions(CLI::App& command) {
    if (kind == Kind::Relative) {
        const int most = TovarinDriver::MaxMoveSteps;
        command
            .add_option("STEPS", value,
                        "steps to move, positive outward (use -- before a negative number if it "
                        "is taken for an option)")
            ->required()
            ->transform(CommandLine::wholeNumber(
                -most, most, "a move is at most " + std::to_string(most) + " steps either way"));
        command.add_flag("--force", force, "move even if the target lies outside 0 to the maximum");
    } else {
        // Any int is taken here, as the focuser's limits are known only once run() has opened the
        // link and read them.
        command.add_option("POSITION", value, "the position to move to")
            ->required()
            ->transform(CommandLine::wholeNumber(INT_MIN, INT_MAX));
        command.add_flag("--force", force, "move even if POSITION lies outside 0 to the maximum");
    }
}

ExitStatus MoveCommand::run(CommandContext& context) {
    if (!context.startSession()) return ExitStatus::failed();
    if (auto failure = context.openLink()) return failure;
    Output& out = context.out();
    FocuserSession& session = context.session();
    const bool relative = kind == Kind::Relative;
    int minimum = 0;
    int maximum = 0;
    session.motion().minimumLimit(minimum);
    session.motion().maximumLimit(maximum);
    // Wider than int, so that adding STEPS to a position cannot overflow before the limits are
    // checked. With a maximum of 50000, 2000 steps from 49000 give 51000: refused, or with --force
    // kept as the target while the expected end becomes 50000.
    long long target = 0;
    // A target outside the limits is refused from the first read; a move is
    // sent only to a focuser seen standing.
    int from = 0;
    const ExitStatus standing = context.standingAt(from, [&](int first) {
        target = relative ? static_cast<long long>(first) + value : value;
        if ((target < minimum || target > maximum) && !force) {
            session.link().closeLink();
            return out.badArgument("the target " + std::to_string(target) + " is outside " +
                                   std::to_string(minimum) + " to " + std::to_string(maximum) +
                                   " (--force moves all the same)");
        }
        return ExitStatus::success();
    });
    if (standing) return standing;
    // A forced move beyond a limit ends at that limit; a longer one than the
    // driver takes goes in legs.
    const int expected = static_cast<int>(
        std::clamp(target, static_cast<long long>(minimum), static_cast<long long>(maximum)));
    out.field("target", "Target", expected);
    if (expected != target) {
        out.warn("the target " + std::to_string(target) + " lies outside " +
                 std::to_string(minimum) + " to " + std::to_string(maximum) +
                 "; the focuser stops at its limit, " + std::to_string(expected));
    }
    // Compares the target asked for, not the clamped one: a focuser at its limit of 50000 that is
    // forced to 60000 is still sent the move.
    if (target == from) {
        out.field("position", "Final position", from);
        out.field("moving", "Moving", false);
        return context.closeAndFinish(ExitStatus::success());
    }
    const int backlash = context.storedOptions().backlash;
    // The move takes an int, so the target is cut to that range; the expected end goes beside it.
    const MoveEnding e =
        context.move(from, static_cast<int>(std::clamp<long long>(target, INT_MIN, INT_MAX)),
                     expected, backlash);
    out.field("position", "Final position", e.at);
    using Cause = MoveEnding::Cause;
    // These three endings leave "moving" out of the report, though the last position is still
    // given.
    if (e.cause != Cause::HaltAsked && e.cause != Cause::Failed && e.cause != Cause::WentAway) {
        out.field("moving", "Moving", !e.stands);
    }
    if (auto status = context.judge(e, expected)) return status;
    return context.closeAndFinish(ExitStatus::success());
}
