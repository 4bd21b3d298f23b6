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
// from the owner's state, its work handed to the owner in the same step, a
// halt sent straight to the driver. Safe from any number of network threads.
class AlpacaService {
public:
    using PortLister = std::function<std::vector<std::string>()>;

    AlpacaService(AlpacaApi api, FocuserOwner& owner, PortLister listPorts);

    HttpResponse handle(const HttpRequest& request);
    HttpHandler handler() {
        return [this](const HttpRequest& r) { return handle(r); };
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
