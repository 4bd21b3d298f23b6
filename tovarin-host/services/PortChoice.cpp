/*
 * Sorts a port name into refused, doubtful or storable, and adds a stored port to a list that
 * lacks it. Both rest on what SerialPortList says of a name. A verdict carries the name as given
 * until the last branch, where a terminal device gets the system's spelling.
 */
#include "services/PortChoice.h"

#include <algorithm>

#include "TovarinDriver.h"

// One less than the driver's buffer, which leaves room for the terminating zero.
const std::size_t PortChoice::LongestName = TovarinDriver::PortNameBufferSize - 1;

PortChoice::Verdict PortChoice::judge(const std::string& name) {
    Verdict v;
    v.name = name;
    if (name.size() > LongestName) {
        v.refusal = "the port name is longer than the " + std::to_string(LongestName) +
                    " characters the driver reads";
        return v;
    }
    // A line break would end the settings file's line early.
    const bool control = std::any_of(name.begin(), name.end(), [](char c) {
        // Where char is signed, the bytes of a UTF-8 letter are negative and would count as
        // control characters without the cast.
        return static_cast<unsigned char>(c) < 0x20 || c == '\x7F';
    });
    if (control) {
        v.refusal = "a port name cannot hold control characters (a line break, say)";
        return v;
    }
    const SerialPortList::Kind kind = SerialPortList::kindOf(name);
    if (kind.reserved) {
        v.refusal = name + " is " + kind.what + ", not a serial port";
    } else if (name.empty()) {
        v.doubt = "the port name is empty";
    } else if (kind.what.empty()) {
        v.doubt = name + " does not exist (yet?)";
        v.absent = true;
    } else if (!kind.terminal) {
        v.doubt = name + " is " + kind.what + ", not a serial port";
    } else {
        v.name = SerialPortList::entryFor(name).name;
    }
    return v;
}

std::vector<SerialPortList::Port> PortChoice::withStored(std::vector<SerialPortList::Port> ports,
                                                         const std::string& stored) {
    const bool listed = std::any_of(ports.begin(), ports.end(), [&](const auto& p) {
        return SerialPortList::names(stored, p);
    });
    // A stored name that is not a terminal device now, an unplugged adapter's say, is not added.
    if (!listed && !stored.empty() && SerialPortList::kindOf(stored).terminal) {
        ports.push_back(SerialPortList::entryFor(stored));
    }
    return ports;
}
