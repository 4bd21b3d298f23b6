#pragma once

#include <string>
#include <vector>

// The serial devices of this machine, as a person choosing the focuser's port
// sees them: the stable /dev/serial/by-id/ names with the device each points
// to, then the /dev/ttyUSB*, /dev/ttyACM* and /dev/ttyS* that exist and have
// no such name. Listing reads folders and what the system says of each
// device (/sys), never the devices themselves: opening a port resets some
// focuser controllers. Safe to call from any thread.
class SerialPortList {
public:
    struct Port {
        // The name to give the driver: the by-id path when there is one.
        std::string name;
        // The device node it is, e.g. /dev/ttyUSB0.
        std::string device;
        // A USB serial adapter (ttyUSB, ttyACM, or anything under by-id).
        bool usb = false;
    };

    // What a path names, judged from its device numbers and the system's word
    // on them, without opening it.
    struct Kind {
        // A serial port, a USB serial adapter or a pseudo-terminal.
        bool terminal = false;
        // In words, e.g. "a regular file", "a folder", "a character device
        // that is not a terminal (1:3)"; "" when it does not exist.
        std::string what;
        // A name the system keeps for a device of its own in every folder
        // (Windows's NUL, CON, AUX, LPT1): never a port, and never opened as
        // one, since AUX is COM1 and CON the console.
        bool reserved = false;
    };

    // This machine's serial devices; empty when there are none.
    static std::vector<Port> list();
    // The same below other folders, for tests: `dev` for /dev, `sysTty` for
    // /sys/class/tty.
    static std::vector<Port> list(const std::string& dev, const std::string& sysTty);

    static Kind kindOf(const std::string& path);

    // The entry for a name a person gave: the device it leads to, and
    // whether that is a USB serial adapter.
    static Port entryFor(const std::string& name);

    // The name a port is stored by, so that it names the same device from
    // any folder: a relative path made absolute against the working folder,
    // its links kept (a by-id name stays one). Windows' COM names stand as
    // they are.
    static std::string absoluteName(const std::string& name);

    // True when `name` (a device node, a by-id name or another link) is `port`.
    static bool names(const std::string& name, const Port& port);
};
