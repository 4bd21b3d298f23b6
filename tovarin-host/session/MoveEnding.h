#pragma once

#include <string>

#include "session/MoveFollower.h"

// How a move ended, as one value: what ended it, what the halt it took did,
// and the figures a person is told. MoveRun makes it; the command line, the
// conformance check and the Alpaca server read it, and tell it in the words
// given here and nowhere else.
struct MoveEnding {
    enum class Cause {
        UnderWay,   // not ended yet
        Arrived,    // the focuser said the move was over, within the tolerance of its target
        Missed,     // the focuser said the move was over, away from its target (a jammed motor)
        Overshot,   // went past its target beyond the tolerance while under way
        WrongWay,   // went against the asked direction beyond the wrong-way steps
        Stalled,    // no progress for the stall time, and no word that the move was over
        GaveUp,     // still under way after the give-up time
        Failed,     // a call failed: `code`
        WentAway,   // the focuser went away (a hang-up): no halt can reach it
        HaltAsked,  // a halt was asked for: by a person, a client, a stop or a disconnect
        OnItsOwn,   // moving though nothing here moved it: a move left running elsewhere
    };
    // What the halt did, once one was sent.
    enum class Halt {
        None,       // none was sent
        Held,       // the focuser was seen standing within the halt's grace
        Ignored,    // the focuser moved on beyond the halt's grace
        Failed,     // the halt did not go out: `haltCode`
        Unwatched,  // sent, and the focuser let go of before it was seen to stand
    };

    Cause cause = Cause::UnderWay;
    Halt halt = Halt::None;
    // The code of the call that failed (Failed, WentAway), of the halt that
    // did not go out, and of the last read of the watch after it that failed.
    int code = 0;
    int haltCode = 0;
    int watchCode = 0;
    // Reads of the watch that went well.
    int watchReads = 0;
    // Where the run began, and where it is meant to end (within the rules'
    // limits); the last position read, and where the ending was seen (just
    // before a halt went out).
    int from = 0;
    int target = 0;
    int at = 0;
    int seenAt = 0;
    // Where the watch after a halt first read the focuser, when it moved on from there.
    int movedOnFrom = 0;
    // Seen standing at the end: every read over the standing window the same,
    // or the focuser's own word that the move was over.
    bool stands = false;
    // Legs the driver took (a move of no steps sends none).
    int legs = 0;
    // The figures of the last leg followed, for the check's rows.
    MoveFollower::Move last;
    // The stall time the move was judged by, for the words.
    double stallSeconds = MoveFollower::StallSeconds;

    bool arrived() const { return cause == Cause::Arrived; }
    bool ended() const { return cause != Cause::UnderWay; }
    // The focuser went away: in the move, or while it was watched after.
    bool wentAway() const;
    // Whether a halt was sent and is not known to hold.
    bool haltInDoubt() const { return halt == Halt::Ignored || halt == Halt::Failed; }

    // A focuser that passed its target, went the wrong way, stalled, went on
    // too long or could not be followed may still be moving, and is halted
    // at once. One that said it was done stands, one that went away takes
    // no halt, and a halt asked for is sent as it is asked.
    static bool callsForHalt(const MoveFollower::Move& move);
    static Cause causeOf(const MoveFollower::Move& move);

    // What ended the move, in a sentence without its full stop: "the focuser
    // went past its target 31000 to 31204".
    std::string reason() const;
    // Why a halt was sent, in the few words "Halted (...)" takes: "it went
    // past its target".
    std::string haltReason() const;
    // What the halt did ("" when none was sent), a code told as `codeText`
    // says: "the halt did not go out (error 306 ...)".
    std::string haltWords(const std::string& codeText) const;
    // The whole account, for the setup page and the server's output: "" for
    // a move that arrived and for one still under way.
    std::string note() const;
};
