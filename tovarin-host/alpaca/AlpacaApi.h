#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "alpaca/BrowserGuard.h"
#include "alpaca/FocuserSnapshot.h"
#include "alpaca/FocuserWork.h"
#include "alpaca/HttpMessage.h"
#include "alpaca/SetupPage.h"

// The Alpaca protocol for one focuser (device 0), the management API and the
// setup page, as a function from a request and the focuser's last known
// state to the answer and the work to hand to the owner of the driver. It
// keeps no state and does no I/O of its own, so any thread may call it, and
// tests and the fuzzer run it without sockets.
class AlpacaApi {
public:
    static constexpr int InterfaceVersion = 4;
    static constexpr int DeviceNumber = 0;

    // Alpaca's error numbers; the driver's own codes travel as DriverErrorBase + code.
    struct Error {
        enum : int {
            NotImplemented = 0x400,
            InvalidValue = 0x401,
            ValueNotSet = 0x402,
            NotConnected = 0x407,
            InvalidOperation = 0x40B,
            ActionNotImplemented = 0x40C,
            DriverErrorBase = 0x500,
        };
    };

    // Who answers: the plug-in's identity, read once without device I/O,
    // and the server's.
    struct Identity {
        std::string name;
        std::string description;
        std::string driverInfo;
        std::string driverVersion;
        std::string uniqueId;
        std::string serverName = "Tovarin Alpaca server";
        std::string manufacturer = "Tovarin";
        std::string manufacturerVersion;
        std::string location;
        // The largest single move the driver takes.
        int largestMove = 0;
    };

    // Who may ask: what keeps other sites' pages away from the focuser.
    struct Guard {
        // The names besides address literals and `localhost` that requests
        // may address the server by: this machine's, and any configured.
        std::vector<std::string> hostNames;
        // Carried by every setup form; a post without it is refused.
        std::string formToken;
        // Why a port name may not be stored from the setup page ("" when
        // it may): the rule `tovarin-host port` applies. Null: any name.
        std::function<std::string(const std::string&)> portRefusal;
    };

    // What a request is answered with besides the focuser's state.
    struct Moment {
        // The server's count of requests, never 0.
        std::uint32_t serverTransactionId = 1;
        // Now, ISO 8601 UTC, for DeviceState.
        std::string timeStamp;
        // The machine's serial ports, for the setup page (see needsSerialPorts).
        std::vector<SetupPage::Port> serialPorts;
        // Now on the owner's clock: the right edge of the setup page's plot.
        Clock::TimePoint now{};
    };

    struct Reply {
        HttpResponse response;
        FocuserWork work;
        // Answer only once the link is as `work` asks (setting Connected is
        // synchronous): see linkSettled.
        bool settleLink = false;
        // Kept to answer again once the link has settled.
        std::uint32_t clientTransactionId = 0;
        std::uint32_t serverTransactionId = 0;
    };

    explicit AlpacaApi(Identity identity, Guard guard = {});

    Reply handle(const HttpRequest& request, const FocuserSnapshot& focuser,
                 const Moment& moment) const;
    // The setup page lists the serial ports, also when it answers a form it
    // refuses; other requests need no listing.
    static bool needsSerialPorts(const HttpRequest& request);
    // The answer to setting Connected once the link has settled: an error
    // when it is not as asked.
    static void linkSettled(Reply& reply, const FocuserSnapshot& focuser);
    // "error 209 (ReplyTimeout): ..." as the driver's codes are explained everywhere.
    static std::string driverErrorMessage(int code);

private:
    HttpResponse setupForm(const HttpRequest& request, const FocuserSnapshot& focuser,
                           const Moment& moment, FocuserWork& handed) const;

    const Identity identity;
    const Guard guard;
    const BrowserGuard browsers;
};
