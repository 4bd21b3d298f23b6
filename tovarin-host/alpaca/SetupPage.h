#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "alpaca/FocuserSnapshot.h"
#include "alpaca/HttpMessage.h"
#include "services/Clock.h"

// The setup pages a person opens in a browser. A focuser's own page shows
// its stored serial port, the machine's serial ports, the link and the
// position, with forms to store another port and to connect or disconnect,
// and then its backlash and temperature compensation, its last hours and
// its focus points (see FocusPanel); a server of several focusers lists
// them on /setup, each linked to its page. Plain HTML: no script, so any
// browser, however old or locked down, can use it. Every form carries the
// server's token, so that no other site's page can post one.
class SetupPage {
public:
    // Focuser 0's page, where Alpaca clients open it (pathOf(N) for the
    // others); /setup, where people go, is that page too on a server of one.
    static constexpr char Path[] = "/setup/v1/focuser/0/setup";
    // The form field that carries the token.
    static constexpr char TokenField[] = "token";

    static std::string pathOf(std::size_t device);

    // One of the machine's serial ports as `tovarin-host ports` lists it.
    struct Port {
        std::string name;
        // The device node it is, when the name is a link to it.
        std::string device;
        bool usb = false;
        // The focusers whose stored port it is, by number.
        std::vector<std::size_t> storedBy;
    };

    // One focuser as the pages show it.
    struct Shown {
        std::size_t number = 0;
        std::string name;
        const FocuserSnapshot* focuser = nullptr;
        // How many focusers the server has: beyond one, pages say which this is.
        std::size_t of = 1;
    };

    // A focuser's page. `notice`, when not empty, heads it (why a form was
    // refused); `now`, on the owner's clock, is the right edge of its plot.
    static HttpResponse render(const Shown& device, const std::vector<Port>& ports,
                               const std::string& notice, const std::string& token,
                               Clock::TimePoint now);
    // The list of a server's focusers, each linked to its page.
    static HttpResponse list(const std::vector<Shown>& devices, const std::vector<Port>& ports);
};
