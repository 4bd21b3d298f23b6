/*
 * Checks the text AlpacaServer::eventOf makes from one piece of finished work and the snapshots
 * taken before and after it. Small builders make the work and the snapshots, a table pairs them
 * with the expected line, and one loop at the end runs the table. No server, port or focuser is
 * started, so a row depends on nothing but its own three inputs. A new event needs only a new row,
 * plus a prepared snapshot above the table if the builders cannot express it.
 */
#include <gtest/gtest.h>

#include <string>

#include "alpaca/AlpacaServer.h"

namespace {

using Kind = FocuserWork::Kind;

// The client text is fixed because expected lines open with it word for word. The target keeps its
// default of 0 for kinds of work that move nothing.
FocuserWork asked(Kind kind, int target = 0) {
    FocuserWork w;
    w.kind = kind;
    w.target = target;
    w.client = "127.0.0.1 (ClientID 3)";
    return w;
}

// A note here lands in linkNote, the text a failed connect or a lost link is reported with. The
// stored port is set even when disconnected, since the connect and store lines name it.
FocuserSnapshot at(bool connected, int position, const std::string& note = "") {
    FocuserSnapshot s;
    s.connected = connected;
    s.position = position;
    s.linkNote = note;
    s.storedPort = "/dev/ttyUSB0";
    return s;
}

struct EventCase {
    const char* what;
    FocuserWork done;
    FocuserSnapshot before;
    FocuserSnapshot after;
    // What the line says; "" for no line at all.
    const char* says;
};

// The owner's account of how a move ended, from 30000.
FocuserSnapshot ended(int position, MoveEnding::Cause cause, int target,
                      MoveEnding::Halt halt = MoveEnding::Halt::None) {
    // The position doubles as the place the move ended, so ended(32000, HaltAsked, 40000) is a
    // focuser standing at 32000 on its way from 30000 to 40000. The note is made by MoveEnding
    // itself, which keeps it in step with the fields.
    FocuserSnapshot s = at(true, position);
    MoveEnding e;
    e.cause = cause;
    e.halt = halt;
    e.from = 30000;
    e.target = target;
    e.at = e.seenAt = position;
    e.stands = true;
    s.lastMove = e;
    s.moveNote = e.note();
    return s;
}

TEST(ServerEventTest, OneLineForEachEventAPersonShouldHearOfAndNoneForTheRest) {
    using Cause = MoveEnding::Cause;
    const FocuserSnapshot overshot = ended(45000, Cause::Overshot, 40000);
    const FocuserSnapshot onItsOwn = ended(31000, Cause::OnItsOwn, 31000);
    // The move arrived, which alone gives no line; the approach note is what makes this one worth
    // telling.
    FocuserSnapshot cut = ended(30, Cause::Arrived, 30);
    cut.approachNote = "the backlash approach to 30 was cut to 30 of 80 steps at the limit 0";
    FocuserWork on = asked(Kind::TempComp);
    on.on = true;
    // The flag is what sets this apart from a client's move: the same arrival is silent for a
    // client but is reported here, with the averaged temperature, 11.4, printed as 11.40.
    FocuserWork compensating = asked(Kind::Move, 30012);
    compensating.compensating = true;
    compensating.client = "temperature compensation";
    FocuserSnapshot warmer = ended(30012, Cause::Arrived, 30012);
    warmer.averagedTemperature = 11.4;
    FocuserSnapshot unkept = at(true, 30000);
    unkept.optionsNote = "not kept in /etc/settings.ini: read-only";
    // The rows differ as little as they can: onItsOwn is news when it first appears in the
    // snapshot after, and silent once the snapshot before holds it too.
    const EventCase cases[] = {
        {"a connect", asked(Kind::Connect), at(false, 0), at(true, 30000),
         "127.0.0.1 (ClientID 3) connected on /dev/ttyUSB0, at 30000"},
        {"a failed connect", asked(Kind::Connect), at(false, 0),
         at(false, 0, "could not connect on /dev/ttyUSB0 (error 302)"),
         "127.0.0.1 (ClientID 3) could not connect on /dev/ttyUSB0 (error 302)"},
        {"a failed connect without a note", asked(Kind::Connect), at(false, 0), at(false, 0),
         "127.0.0.1 (ClientID 3) could not connect"},
        {"a disconnect", asked(Kind::Disconnect), at(true, 30000), at(false, 30000),
         "127.0.0.1 (ClientID 3) disconnected"},
        {"a disconnect of nothing", asked(Kind::Disconnect), at(false, 0), at(false, 0), ""},
        {"gone in an idle read", FocuserWork{}, at(true, 30000),
         at(false, 30000, "the focuser went away (error 304)"), "The focuser went away"},
        {"gone in a move", asked(Kind::Move, 40000), at(true, 30000),
         at(false, 31000, "the focuser went away (error 304)"), "The focuser went away"},
        {"an idle read", FocuserWork{}, at(true, 30000), at(true, 30000), ""},
        {"a move that arrived", asked(Kind::Move, 40000), at(true, 30000),
         ended(40000, Cause::Arrived, 40000), ""},
        {"a move halted", asked(Kind::Move, 40000), at(true, 30000),
         ended(32000, Cause::HaltAsked, 40000, MoveEnding::Halt::Held),
         "The move to 40000 was stopped at 32000"},
        {"a halt the focuser ignored", asked(Kind::Move, 40000), at(true, 30000),
         ended(33000, Cause::HaltAsked, 40000, MoveEnding::Halt::Ignored),
         "The move to 40000 ended: a halt was asked for at 33000; the halt went out, but"},
        {"a move that went wrong", asked(Kind::Move, 40000), at(true, 30000), overshot,
         "The move to 40000 ended: the focuser went past its target 40000 to 45000"},
        {"moving on its own", FocuserWork{}, at(true, 30000), onItsOwn,
         "The focuser moved on its own"},
        {"said once", FocuserWork{}, onItsOwn, onItsOwn, ""},
        {"a port stored", asked(Kind::StorePort), at(false, 0), at(false, 0),
         "127.0.0.1 (ClientID 3) stored the port /dev/ttyUSB0"},
        {"a move whose approach a limit cut", asked(Kind::Move, 30), at(true, 30000), cut,
         "The backlash approach to 30 was cut"},
        {"compensation turned on", on, at(true, 30000), at(true, 30000),
         "127.0.0.1 (ClientID 3) turned temperature compensation on"},
        {"a compensating move", compensating, at(true, 30000), warmer,
         "Temperature compensation moved the focuser from 30000 to 30012 for 11.40 °C"},
        {"a compensating move halted", compensating, at(true, 30000),
         ended(30005, Cause::HaltAsked, 30012, MoveEnding::Halt::Held),
         "The compensating move to 30012 was stopped at 30005"},
        {"options stored", asked(Kind::StoreOptions), at(true, 30000), at(true, 30000),
         "127.0.0.1 (ClientID 3) stored the focuser's options"},
        {"options not kept", asked(Kind::StoreOptions), at(true, 30000), unkept,
         "127.0.0.1 (ClientID 3) stored the focuser's options, but they were not kept in"},
    };
    for (const auto& c : cases) {
        const std::string line = AlpacaServer::eventOf(c.done, c.before, c.after);
        if (*c.says == '\0') {
            EXPECT_EQ(line, "") << c.what;
        } else {
            // Searching backwards from index 0 can match only at the start, so this is a prefix
            // test: a row may leave out the tail of a long line, and what follows the prefix goes
            // unchecked.
            EXPECT_EQ(line.rfind(c.says, 0), 0u) << c.what << ": " << line;
        }
    }
}

}  // namespace
