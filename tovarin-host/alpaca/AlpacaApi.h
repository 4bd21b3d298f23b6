#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "alpaca/BrowserGuard.h"
#include "alpaca/FocuserSnapshot.h"
#include "alpaca/FocuserWork.h"
#include "alpaca/HttpMessage.h"
#include "alpaca/SetupPage.h"

// The Alpaca protocol for the focusers a server offers (numbered from 0),
// the management API and the setup pages, as a function from a request and
// the last known state of the device it addresses to the answer and the work
// to hand to that device's owner. It keeps no state and does no I/O of its
// own, so any thread may call it, and tests and the fuzzer run it without
// sockets.
//
// Its members are rows: those every device has in one table, each device
// type's own in another (the focuser's), the management API in a third.
class AlpacaApi {
public:
    static constexpr int InterfaceVersion = 4;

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
        std::string serverName = "Tovarin Alpaca server";
        std::string manufacturer = "Tovarin";
        std::string manufacturerVersion;
        std::string location;
        // The largest single move the driver takes.
        int largestMove = 0;
    };

    // One device as the server lists it, fixed for the run.
    struct Device {
        // Its DeviceName, and what its `name` member answers.
        std::string name;
        // Stable across restarts: see UniqueId.
        std::string uniqueId;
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

    // The state a focuser last published, by its number, read only as a
    // request needs it: the one device it addresses (every one for the
    // list on /setup, and for the ports a setup page marks). Called during
    // handle(), on its thread.
    using States = std::function<const FocuserSnapshot&(std::size_t number)>;

    struct Reply {
        HttpResponse response;
        // The focuser whose owner takes `work`.
        std::size_t device = 0;
        FocuserWork work;
        // Answer only once the link is as `work` asks (setting Connected is
        // synchronous): see linkSettled.
        bool settleLink = false;
        // Kept to answer again once the link has settled.
        std::uint32_t clientTransactionId = 0;
        std::uint32_t serverTransactionId = 0;
    };

    // `focusers` by number: 0, 1, ...
    AlpacaApi(Identity identity, std::vector<Device> focusers, Guard guard = {});

    Reply handle(const HttpRequest& request, const States& focusers, const Moment& moment) const;
    std::size_t focuserCount() const { return focusers.size(); }
    // The setup pages list the serial ports, also when they answer a form
    // they refuse; other requests need no listing.
    static bool needsSerialPorts(const HttpRequest& request);
    // The answer to setting Connected once the link has settled: an error
    // when it is not as asked.
    static void linkSettled(Reply& reply, const FocuserSnapshot& focuser);
    // "error 209 (ReplyTimeout): ..." as the driver's codes are explained everywhere.
    static std::string driverErrorMessage(int code);

private:
    // A device's page, and the forms posted to it.
    HttpResponse setupForm(const HttpRequest& request, std::size_t device, const States& states,
                           const Moment& moment, FocuserWork& handed) const;
    SetupPage::Shown shown(std::size_t device, const States& states) const;
    // "focuser 0 only", "focusers 0 to 2": what this server has, for a 404.
    std::string served() const;

    const Identity identity;
    const std::vector<Device> focusers;
    const Guard guard;
    const BrowserGuard browsers;
};
