#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "alpaca/AlpacaServer.h"
#include "simulator/PtyFocuser.h"

class FocuserSession;
class TemporaryFolder;

// The whole Alpaca server as `tovarin-host serve` runs it (the built
// plug-in, its real serial port, and the server object) over simulated
// focusers, each on a pseudo-terminal of its own and an instance of the
// plug-in of its own (`serve --focuser A --focuser B`), listening on a free
// port of 127.0.0.1, without discovery. For the load test, the end-to-end
// tests of several focusers and the benchmarks, which drive it only through
// HTTP.
class ServedFocuser {
public:
    struct Options {
        std::string pluginPath;
        // The focuser and the time its bytes spend on the wire.
        PtyFocuser::Options line;
        HttpServer::Limits limits;
        FocuserOwner::Timing timing;
        // Focusers 0, 1, ..., each on a line of its own with `line`'s options.
        std::size_t focusers = 1;
        // The settings file as it stands before the server starts ("": none).
        std::string settings;
    };

    explicit ServedFocuser(Options options);
    ~ServedFocuser();
    ServedFocuser(const ServedFocuser&) = delete;
    ServedFocuser& operator=(const ServedFocuser&) = delete;

    // Starts it all and connects every focuser through PUT connect; false
    // with `error` set when any part fails.
    bool start(std::string& error);
    // Stops the server (which halts a move and closes the link), then the focuser.
    void stop();

    unsigned short port() const;
    PtyFocuser& focuser(std::size_t number = 0) { return *lines.at(number); }
    // The path its port is opened by: a link to the line's pseudo-terminal.
    std::string linkPath(std::size_t number = 0) const;
    AlpacaServer& server() { return *alpaca; }
    const FocuserOwner::Timing& timing() const { return options.timing; }
    // The settings file as it is now.
    std::string settingsText() const;

private:
    Options options;
    std::unique_ptr<TemporaryFolder> folder;
    std::vector<std::unique_ptr<PtyFocuser>> lines;
    std::vector<std::unique_ptr<FocuserSession>> sessions;
    std::unique_ptr<AlpacaServer> alpaca;
};
