#pragma once

#include <string>

// What the owner of the driver last knew of the focuser: published by the
// owner's thread after every driver call, read by requests, which therefore
// never wait for the wire.
struct FocuserSnapshot {
    bool connected = false;
    // A connect handed to the owner and not yet done.
    bool connecting = false;
    // From the moment a move is accepted until the focuser is seen standing;
    // also while the focuser moves on its own.
    bool moving = false;
    int position = 0;
    int maxStep = 0;
    bool haveTemperature = false;
    double temperature = 0;
    // The focuser, standing, answered that it has no reading: no sensor.
    bool noSensor = false;
    // The driver's code from the last failed position read or move, 0 once a
    // position read has gone well again.
    int motionFault = 0;
    // How the last move ended when it did not arrive (passed its target,
    // stalled, went the wrong way, failed), a halt that did not go out, or a
    // focuser found moving on its own: a sentence for the setup page and the
    // server's output ("" after a move that arrived, and at each connect).
    std::string moveNote;
    // Why the link is closed when it closed on its own or would not open
    // ("" when the user closed it or it was never opened).
    std::string linkNote;
    // The driver's code from the last connect that failed (0 when it went well).
    int linkFault = 0;
    // The serial port the driver opens at the next connect.
    std::string storedPort;
};
