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
// from the state the owner of the device it addresses published, and its
// work handed to that owner (a halt goes straight to the owner's halt
// thread). A request for one focuser reads no other's state (only the
// setup pages read every one's, for the ports they mark), so one focuser's
// trouble reaches no other's answers. No network thread calls the plug-in
// or waits for the wire. Safe from any number of network threads. The
// owners outlive it.
class AlpacaService {
public:
    // The machine's serial ports as the setup pages show them, each marked
    // with the focusers whose stored port (by number, in `stored`) it is.
    using PortLister =
        std::function<std::vector<SetupPage::Port>(const std::vector<std::string>& stored)>;

    // `owners` by focuser number, as the API numbers them.
    AlpacaService(AlpacaApi api, std::vector<FocuserOwner*> owners, PortLister listPorts);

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
    const std::vector<FocuserOwner*> owners;
    const PortLister listPorts;
    std::atomic<std::uint32_t> transactions{0};
};
