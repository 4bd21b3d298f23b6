#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "alpaca/AlpacaApi.h"
#include "alpaca/HttpMessage.h"

class FocuserOwner;

// The handler the HTTP server calls: each request answered by AlpacaApi
// from the state the owner published, and its work handed to the owner (a
// halt goes straight to the owner's halt thread). No network thread calls
// the plug-in or waits for the wire. Safe from any number of network
// threads. The owner outlives it.
class AlpacaService {
public:
    // The machine's serial ports as the setup page shows them, the stored one marked.
    using PortLister = std::function<std::vector<SetupPage::Port>(const std::string& stored)>;

    AlpacaService(AlpacaApi api, FocuserOwner& owner, PortLister listPorts);

    // Answers through `respond`: at once, or (setting Connected) once the
    // owner has opened or closed the link.
    void handle(const HttpRequest& request, const HttpRespond& respond);
    HttpDeferringHandler handler() {
        return [this](const HttpRequest& r, const HttpRespond& respond) { handle(r, respond); };
    }

    // Now as ISO 8601 UTC with milliseconds, as DeviceState's TimeStamp.
    static std::string timeStamp();

private:
    std::uint32_t nextTransaction();

    const AlpacaApi api;
    FocuserOwner& owner;
    const PortLister listPorts;
    std::atomic<std::uint32_t> transactions{0};
};
