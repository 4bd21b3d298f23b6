#include "session/MoveEnding.h"

#include <cstdio>

#include "services/SerialPortError.h"
#include "services/StatusText.h"

namespace {

using Ending = MoveFollower::Ending;

std::string seconds(double s) {
    char text[32];
    std::snprintf(text, sizeof text, "%.0f s", s);
    return text;
}

}  // namespace

bool MoveEnding::arrived(const MoveFollower::Move& m) { return m.ending == Ending::Arrived; }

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

std::string MoveEnding::reason(const MoveFollower::Move& m, double stallSeconds) {
    const std::string at = std::to_string(m.to);
    const std::string target = std::to_string(m.target);
    switch (m.ending) {
        case Ending::UnderWay:
            return "under way at " + at + ", target " + target;
        case Ending::Arrived:
            return "arrived at " + at;
        case Ending::Missed:
            return "the focuser said the move was over at " + at + ", not at its target " + target;
        case Ending::Overshot:
            return "the focuser went past its target " + target + " to " + at;
        case Ending::WrongWay:
            return "the focuser went the wrong way: from " + std::to_string(m.from) + " to " + at +
                   ", asked for " + target;
        case Ending::Stalled:
            return "the focuser stopped making progress at " + at +
                   " without saying the move was over (" + seconds(stallSeconds) +
                   " without a step)";
        case Ending::GaveUp:
            return "the move was still under way at " + at + " after " + seconds(m.seconds);
        case Ending::Failed:
            return "the move failed at " + at + ": " + statusText(m.code);
        case Ending::Stopped:
            return "the move was stopped at " + at;
    }
    return "";
}
