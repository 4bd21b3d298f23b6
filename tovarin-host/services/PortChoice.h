#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "services/SerialPortList.h"

// Choosing the focuser's serial port, the one way `tovarin-host port`,
// `tovarin-host ports` and the setup page all do it: the machine's ports with
// the stored one among them, and the rule a name must meet to be stored.
// Judged from what the system says of a name, never by opening the device:
// opening one resets some focuser controllers.
class PortChoice {
public:
    // The longest port name the driver reads.
    static const std::size_t LongestName;

    struct Verdict {
        // Why the name cannot be stored at all ("" when it can): longer than
        // the driver reads, holding control characters, or a name the system
        // keeps for a device of its own (Windows's NUL, AUX).
        std::string refusal;
        // Why it should not be ("" when it is a serial port or a
        // pseudo-terminal): empty, missing, or not a terminal device. The
        // command line stores it all the same when told to; the setup page
        // never does.
        std::string doubt;
        // The doubt is that nothing is there by that name: the focuser may
        // be unplugged, not the name mistyped.
        bool absent = false;
        // The name to store and to open: the system's own for a serial port
        // given otherwise (COM9 for com9:, //./COM9), else the name as given.
        std::string name;
        bool storable() const { return refusal.empty() && doubt.empty(); }
        // The refusal, else the doubt.
        const std::string& reason() const { return refusal.empty() ? doubt : refusal; }
    };
    static Verdict judge(const std::string& name);

    // `ports` with the stored port added when it is a terminal device
    // outside the usual names (a pseudo-terminal, a board's own UART).
    static std::vector<SerialPortList::Port> withStored(std::vector<SerialPortList::Port> ports,
                                                        const std::string& stored);
};
