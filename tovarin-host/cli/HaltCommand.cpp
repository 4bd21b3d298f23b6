#include "cli/HaltCommand.h"

#include "cli/CommandContext.h"

ExitStatus HaltCommand::run(CommandContext& context) {
    if (!context.startSession()) return ExitStatus::failed();
    if (auto failure = context.openLink(
            "Another program holds the port: a move followed in another terminal halts with "
            "Ctrl-C there, and 'tovarin-host serve' through its clients' Halt.")) {
        return failure;
    }
    // Sent whether or not this link started a move: the focuser may be
    // running one that a program killed mid-move left behind. Sent is not
    // obeyed: the focuser is called standing only once it is seen to.
    const MoveEnding e = context.haltAndWatch();
    if (e.halt == MoveEnding::Halt::Failed) return context.failed(e.haltCode, "the halt failed");
    if (e.watchCode != 0) return context.failed(e.watchCode, "cannot read the position");
    context.out().field("position", e.stands ? "Halted at" : "Position", e.at);
    context.out().field("moving", "Moving", !e.stands);
    if (!e.stands) {
        const std::string what = e.halt == MoveEnding::Halt::Ignored
                                     ? e.haltWords("")
                                     : "the halt went out, but the focuser was not seen to stand";
        return context.closeAndFinish(
            context.out().error(what, ExitStatus::failed(), CommandContext::HaltAgainAdvice));
    }
    return context.closeAndFinish(ExitStatus::success());
}
