#pragma once

// The words for this system's serial ports in help and messages, chosen
// where the program is built: the texts are written once, with these in
// them, so that Windows users read of COM3 and Linux users of /dev/ttyUSB0.
struct PortWords {
#if defined(_WIN32)
    // A focuser's port, as a person types it.
    static constexpr char Example[] = "COM3";
    // The name that stays the same when the adapter is plugged in again.
    static constexpr char Stable[] = "COM3";
    // A port of the machine itself, which is no USB adapter.
    static constexpr char BuiltIn[] = "COM1";
    // What `port --force` stores a name in spite of not being.
    static constexpr char Kind[] = "a serial port";
    // How a port goes away.
    static constexpr char GoneWays[] = "USB unplugged, the adapter's power lost";
#else
    static constexpr char Example[] = "/dev/ttyUSB0";
    static constexpr char Stable[] = "/dev/serial/by-id/usb-FTDI_...-port0";
    static constexpr char BuiltIn[] = "/dev/ttyS0";
    static constexpr char Kind[] = "a terminal device";
    static constexpr char GoneWays[] = "USB unplugged, the far end of a pseudo-terminal closed";
#endif
};
