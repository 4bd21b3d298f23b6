#pragma once

#include <memory>
#include <string>

#include "alpaca/AlpacaServer.h"
#include "simulator/PtyFocuser.h"

class FocuserSession;
class TemporaryFolder;

// The whole Alpaca server as `tovarin-host serve` runs it (the built
// plug-in, its real serial port, and the server object) over the simulated
// focuser on a pseudo-terminal, listening on a free port of 127.0.0.1,
// without discovery. For the load test
// and the benchmarks, which drive it only through HTTP.
class ServedFocuser {
public:
    struct Options {
        std::string pluginPath;
        // The focuser and the time its bytes spend on the wire.
        PtyFocuser::Options line;
        HttpServer::Limits limits;
        FocuserOwner::Timing timing;
    };

    explicit ServedFocuser(Options options);
    ~ServedFocuser();
    ServedFocuser(const ServedFocuser&) = delete;
    ServedFocuser& operator=(const ServedFocuser&) = delete;

    // Starts it all and connects the focuser through PUT connect; false
    // with `error` set when any part fails.
    bool start(std::string& error);
    // Stops the server (which halts a move and closes the link), then the focuser.
    void stop();

    unsigned short port() const;
    PtyFocuser& focuser() { return *line; }
    const FocuserOwner::Timing& timing() const { return options.timing; }

private:
    Options options;
    std::unique_ptr<TemporaryFolder> folder;
    std::unique_ptr<PtyFocuser> line;
    std::unique_ptr<FocuserSession> session;
    std::unique_ptr<AlpacaServer> server;
};
