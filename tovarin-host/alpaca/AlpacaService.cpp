#include "alpaca/AlpacaService.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <exception>

#include "alpaca/FocuserOwner.h"

AlpacaService::AlpacaService(AlpacaApi api, FocuserOwner& owner, PortLister listPorts)
    : api(std::move(api)), owner(owner), listPorts(std::move(listPorts)) {}

void AlpacaService::handle(const HttpRequest& request, const HttpRespond& respond) {
    try {
        AlpacaApi::Moment moment;
        moment.serverTransactionId = nextTransaction();
        moment.timeStamp = timeStamp();
        moment.now = Clock::steady().now();
        // Decided on the state as published; decided again on a newer one
        // published meanwhile, so that no work is handed over on a stale view.
        AlpacaApi::Reply reply;
        bool listed = false;
        for (;;) {
            const FocuserOwner::Snapshot seen = owner.snapshot();
            if (listPorts && !listed && AlpacaApi::needsSerialPorts(request)) {
                moment.serialPorts = listPorts(seen->storedPort);
                listed = true;
            }
            reply = api.handle(request, *seen, moment);
            if (owner.hand(reply.work, seen)) break;
        }
        if (!reply.settleLink) return respond(std::move(reply.response));
        owner.whenLinkSettled([reply, respond](const FocuserSnapshot& focuser) mutable {
            AlpacaApi::linkSettled(reply, focuser);
            respond(std::move(reply.response));
        });
    } catch (const std::exception& e) {
        HttpResponse failure;
        failure.status = 500;
        failure.contentType = "text/plain; charset=utf-8";
        failure.body = std::string("the server failed: ") + e.what() + "\n";
        respond(std::move(failure));
    }
}

std::string AlpacaService::timeStamp() {
    using namespace std::chrono;
    const auto now = system_clock::now();
    const std::time_t seconds = system_clock::to_time_t(now);
    const auto millis = duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000;
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900,
                  utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec,
                  static_cast<int>(millis));
    return text;
}

std::uint32_t AlpacaService::nextTransaction() {
    // Counting on past 2^32 - 1 comes round to 0, which a client may take for "none".
    std::uint32_t id = ++transactions;
    while (id == 0) id = ++transactions;
    return id;
}
