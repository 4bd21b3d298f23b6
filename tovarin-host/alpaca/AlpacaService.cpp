/*
 * Answers a request in a loop: handle() numbers and stamps it, lets the API decide on the
 * snapshots the owners have published, and passes resulting work to the addressed owner. If the
 * owner does not take the work, the decision is made afresh on new snapshots. An answer that waits
 * for the link is sent later, from a callback left with the owner. An exception on the way becomes
 * a plain-text 500.
 */
#include "alpaca/AlpacaService.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <exception>

#include "alpaca/FocuserOwner.h"

AlpacaService::AlpacaService(AlpacaApi api, std::vector<FocuserOwner*> owners, PortLister listPorts)
    : api(std::move(api)), owners(std::move(owners)), listPorts(std::move(listPorts)) {}

void AlpacaService::handle(const HttpRequest& request, const HttpRespond& respond) {
    try {
        AlpacaApi::Moment moment;
        moment.serverTransactionId = nextTransaction();
        moment.timeStamp = timeStamp();
        moment.now = Clock::steady().now();
        // Decided on the state as published; decided again on a newer one
        // published meanwhile, so that no work is handed over on a stale view.
        AlpacaApi::Reply reply;
        // Kept outside the loop, so a request decided several times lists the ports only once.
        bool listed = false;
        std::vector<FocuserOwner::Snapshot> seen(owners.size());
        // Only the snapshots the answer needs are read.
        const AlpacaApi::States states = [&](std::size_t n) -> const FocuserSnapshot& {
            // Read once per pass, so a decision sees one state of a focuser throughout and hand()
            // gets the very snapshot it rested on.
            if (!seen[n]) seen[n] = owners[n]->snapshot();
            return *seen[n];
        };
        for (;;) {
            std::fill(seen.begin(), seen.end(), nullptr);
            if (listPorts && !listed && AlpacaApi::needsSerialPorts(request)) {
                std::vector<std::string> stored;
                for (std::size_t n = 0; n < owners.size(); ++n)
                    stored.push_back(states(n).storedPort);
                moment.serialPorts = listPorts(stored);
                listed = true;
            }
            reply = api.handle(request, states, moment);
            if (reply.work.kind == FocuserWork::Kind::None) break;
            FocuserOwner& owner = *owners.at(reply.device);
            // Fills seen[reply.device] in case the API decided without reading it; hand() would
            // otherwise be given a null snapshot.
            states(reply.device);
            if (owner.hand(reply.work, seen[reply.device])) break;
        }
        if (!reply.settleLink) return respond(std::move(reply.response));
        owners.at(reply.device)
            ->whenLinkSettled([reply, respond](const FocuserSnapshot& focuser) mutable {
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
    // From the same `now` as the seconds, so both parts belong to one instant: 1700000000123 ms
    // leaves 123.
    const auto millis = duration_cast<milliseconds>(now.time_since_epoch()).count() % 1000;
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900,
                  utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec,
                  static_cast<int>(millis));
    return text;
}

// The atomic increment gives concurrent requests different numbers; after 4294967295 comes 0,
// which the loop skips to return 1.
std::uint32_t AlpacaService::nextTransaction() {
    // Counting on past 2^32 - 1 comes round to 0, which a client may take for "none".
    std::uint32_t id = ++transactions;
    while (id == 0) id = ++transactions;
    return id;
}
