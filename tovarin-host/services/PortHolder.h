#pragma once

#include <string>
#include <vector>

// Which other program holds a serial port open, as far as the system lets
// this account see: on Linux, a process of its own whose open files include
// the device (another account's are hidden from it). Read from what the
// system lists, never by opening the device. Windows shows no such thing.
class PortHolder {
public:
    struct Holder {
        int process = 0;
        // Its command line, word by word.
        std::vector<std::string> words;
    };

    // Every process but this one seen holding `port` (a path, links
    // followed to the device) open, by process number.
    static std::vector<Holder> of(const std::string& port);
    // The same below another folder than /proc, for tests.
    static std::vector<Holder> of(const std::string& port, const std::string& proc);
};
