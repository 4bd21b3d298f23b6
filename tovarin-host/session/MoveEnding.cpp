/*
 * Turns the figures of a followed move into a cause, and the cause and the halt's outcome into
 * sentences. causeOf() and callsForHalt() work on a MoveFollower::Move alone, while the other
 * methods read the fields of a MoveEnding that its maker has filled in. note() joins reason() and
 * haltWords() into the full account.
 */
#include "session/MoveEnding.h"

#include <cstdio>

#include "services/SerialPortError.h"
#include "services/StatusText.h"

namespace {

using Ending = MoveFollower::Ending;
using Cause = MoveEnding::Cause;
using Halt = MoveEnding::Halt;

std::string seconds(double s) {
    char text[32];
    std::snprintf(text, sizeof text, "%.0f s", s);
    return text;
}

std::string number(int n) { return std::to_string(n); }

}  // namespace

bool MoveEnding::callsForHalt(const MoveFollower::Move& m) {
    switch (m.ending) {
        case Ending::Overshot:
        case Ending::WrongWay:
        case Ending::Stalled:
        case Ending::GaveUp:
            return true;
        case Ending::Failed:
            // A move the driver refused never went out, and a focuser that
            // went away takes no halt.
            return m.sent && m.code != SerialPortError::HungUp;
        case Ending::UnderWay:
        case Ending::Arrived:
        case Ending::Missed:
        case Ending::Stopped:
            break;
    }
    return false;
}

MoveEnding::Cause MoveEnding::causeOf(const MoveFollower::Move& m) {
    switch (m.ending) {
        case Ending::UnderWay:
            return Cause::UnderWay;
        case Ending::Arrived:
            return Cause::Arrived;
        case Ending::Missed:
            return Cause::Missed;
        case Ending::Overshot:
            return Cause::Overshot;
        case Ending::WrongWay:
            return Cause::WrongWay;
        case Ending::Stalled:
            return Cause::Stalled;
        case Ending::GaveUp:
            return Cause::GaveUp;
        case Ending::Failed:
            // The same code that makes callsForHalt() refuse a halt, so a move told as WentAway is
            // never one that calls for a halt.
            return m.code == SerialPortError::HungUp ? Cause::WentAway : Cause::Failed;
        case Ending::Stopped:
            return Cause::HaltAsked;
    }
    return Cause::Failed;
}

bool MoveEnding::wentAway() const {
    // The second test catches a focuser lost while it was watched after a halt, when `cause` still
    // tells how the move itself ended.
    return cause == Cause::WentAway || watchCode == SerialPortError::HungUp;
}

std::string MoveEnding::reason() const {
    // `seenAt` is where the ending was noticed, `at` the last position read, and a focuser runs on
    // a little before a halt takes hold. With target 31000, seenAt 31204 and at 31260, this says
    // it went past 31000 to 31204, and haltWords() that it was halted at 31260.
    const std::string where = number(seenAt);
    const std::string aim = number(target);
    switch (cause) {
        case Cause::UnderWay:
            return "under way at " + number(at) + ", target " + aim;
        case Cause::Arrived:
            return "arrived at " + number(at);
        case Cause::Missed:
            return "the focuser said the move was over at " + where + ", not at its target " + aim;
        case Cause::Overshot:
            return "the focuser went past its target " + aim + " to " + where;
        case Cause::WrongWay:
            // Quotes the last leg, not the whole run, because the two can point opposite ways: an
            // inward run from 5000 to 4000 with a backlash of 200 goes to 3800 first, and its last
            // leg is then asked to go outward from 3800 to 4000.
            return "the focuser went the wrong way: from " + number(last.from) + " to " + where +
                   ", asked for " + number(last.target);
        case Cause::Stalled:
            return "the focuser stopped making progress at " + where +
                   " without saying the move was over (" + seconds(stallSeconds) +
                   " without a step)";
        case Cause::GaveUp:
            return "the move was still under way at " + where + " after " + seconds(last.seconds);
        case Cause::Failed:
        case Cause::WentAway:
            return "the move failed at " + where + ": " + statusText(code);
        case Cause::HaltAsked:
            // While the halt is in doubt the sentence claims only that it was asked for, and
            // note() adds what became of it.
            return haltInDoubt() ? "a halt was asked for at " + where
                                 : "the move was stopped at " + number(at);
        case Cause::OnItsOwn:
            return "the focuser moved on its own, from " + number(from) + " to " + number(at) +
                   " (no client here asked it to: perhaps a program stopped mid-move)";
    }
    return "";
}

std::string MoveEnding::haltReason() const {
    switch (cause) {
        case Cause::Overshot:
            return "it went past its target";
        case Cause::WrongWay:
            return "it went the wrong way";
        case Cause::Stalled:
            return "it stalled";
        case Cause::GaveUp:
            return "it went on too long";
        case Cause::HaltAsked:
            return "a halt was asked for";
        case Cause::OnItsOwn:
            return "it moved on its own";
        // Serves Failed, and also UnderWay, Arrived, Missed and WentAway, endings for which
        // callsForHalt() asks for no halt.
        default:
            return "the move failed";
    }
}

std::string MoveEnding::haltWords(const std::string& codeText) const {
    switch (halt) {
        case Halt::None:
            return "";
        case Halt::Held:
            return "halted at " + number(at);
        case Halt::Ignored:
            return "the halt went out, but the focuser moved on from " + number(movedOnFrom) +
                   " to " + number(at);
        case Halt::Failed:
            return "the halt did not go out (" + codeText + ")";
        case Halt::Unwatched:
            return "the halt went out";
    }
    return "";
}

std::string MoveEnding::note() const {
    if (cause == Cause::UnderWay || cause == Cause::Arrived) return "";
    const std::string halted = haltWords(statusText(haltCode));
    // A halt asked for that held is the whole story in one clause.
    if (cause == Cause::HaltAsked && !haltInDoubt()) return reason();
    // haltWords() is empty when no halt was sent, and the joining semicolon is then left out.
    return halted.empty() ? reason() : reason() + "; " + halted;
}
