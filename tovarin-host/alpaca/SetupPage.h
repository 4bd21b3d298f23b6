#pragma once

#include <string>
#include <vector>

#include "alpaca/FocuserSnapshot.h"
#include "alpaca/HttpMessage.h"
#include "services/Clock.h"

// The setup page a person opens in a browser: the stored serial port, the
// machine's serial ports, the link and the position, with forms to store
// another port and to connect or disconnect; then the focuser's backlash
// and temperature compensation, its last hours and its focus points (see
// FocusPanel). Plain HTML: no script, so any
// browser, however old or locked down, can use it. Every form carries the
// server's token, so that no other site's page can post one.
class SetupPage {
public:
    // Where Alpaca clients open it (and /setup, where people do).
    static constexpr char Path[] = "/setup/v1/focuser/0/setup";
    // The form field that carries the token.
    static constexpr char TokenField[] = "token";

    // One of the machine's serial ports as `tovarin-host ports` lists it.
    struct Port {
        std::string name;
        // The device node it is, when the name is a link to it.
        std::string device;
        bool usb = false;
        bool stored = false;
    };

    // `notice`, when not empty, heads the page (why a form was refused);
    // `now`, on the owner's clock, is the right edge of the plot.
    static HttpResponse render(const FocuserSnapshot& focuser, const std::vector<Port>& ports,
                               const std::string& notice, const std::string& token,
                               Clock::TimePoint now);
};
