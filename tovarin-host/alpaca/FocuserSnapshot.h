#pragma once

#include <optional>
#include <string>

#include "alpaca/FocusRecorder.h"
#include "alpaca/TemperatureCompensation.h"
#include "session/FocuserOptions.h"
#include "session/MoveEnding.h"

// What the owner of the driver last knew of the focuser, published whole
// and never changed after: requests read it and therefore never wait for the
// wire. The owner's thread makes a new one at each change of its state, and
// as each piece of work is handed to it (a move taken is IsMoving at once).
struct FocuserSnapshot {
    // What the owner's thread is doing with the focuser.
    enum class Activity {
        Closed,
        Connecting,     // opening the link, and looking whether the focuser moves
        Standing,       // seen standing: nothing under way
        Moving,         // a move under way, in legs where it is long
        Halting,        // a halt going out
        Watching,       // watched until it stands: after a halt, or moving on its own
        Disconnecting,  // halting what moves, and closing the link
    };
    Activity activity = Activity::Closed;

    bool connected = false;
    // A connect or disconnect handed to the owner and not yet done.
    bool connecting = false;
    // From the moment a move is accepted until the focuser is seen standing;
    // also while the focuser moves on its own.
    bool moving = false;
    // The last position the focuser gave: never a target it has not reached.
    int position = 0;
    int maxStep = 0;
    bool haveTemperature = false;
    double temperature = 0;
    // The focuser, standing, answered that it has no reading: no sensor.
    bool noSensor = false;
    // The readings averaged over the options' window: what compensation
    // follows (none before a reading, or once the last is older than the window).
    std::optional<double> averagedTemperature;
    // TempComp as clients set it: the server moves the focuser with the
    // averaged temperature while it stands.
    bool tempComp = false;
    // The move under way is compensation's own, not a client's.
    bool compensating = false;
    // Where compensation counts from while it is on: taken when it is set,
    // and once the focuser stands after each client move (none until then).
    std::optional<TemperatureCompensation::Reference> compensationReference;
    // The driver's code from the last failed position read or move, 0 once a
    // position read has gone well again.
    int motionFault = 0;
    // How the last move ended (or the watch of a focuser found moving on its
    // own, or a halt that did not go out), since the last connect.
    std::optional<MoveEnding> lastMove;
    // lastMove in words, for the setup page and the server's output: "" when
    // there is none, after a move that arrived, and while one is under way
    // (unless its halt did not hold: that is told as it goes on).
    std::string moveNote;
    // Why the link is closed when it closed on its own or would not open
    // ("" when the user closed it or it was never opened).
    std::string linkNote;
    // The driver's code from the last connect that failed (0 when it went well).
    int linkFault = 0;
    // The serial port the driver opens at the next connect, and why the last
    // one asked for was not kept ("" when it was).
    std::string storedPort;
    std::string portNote;
    // The focuser's options as they hold now (the backlash every move takes
    // up, say), and why the last change of them could not be kept ("" when
    // it was).
    FocuserOptions options;
    std::string optionsNote;
    // Said of the last move when its backlash approach was cut short at a
    // limit ("" otherwise).
    std::string approachNote;
    // The last hours' positions and averaged temperatures with their marks,
    // and the focus points kept (never null); why the last change of those
    // could not be kept ("" when it was).
    FocusRecorder::History history;
    FocusRecorder::Points focusPoints;
    std::string focusNote;
};
