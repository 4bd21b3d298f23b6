#pragma once

#include <string>
#include <vector>

#include "alpaca/FocuserSnapshot.h"
#include "alpaca/HttpMessage.h"

// The setup page a person opens in a browser: the stored serial port, the
// machine's serial ports, the link and the position, with forms to store
// another port and to connect or disconnect. Plain HTML: no script, so any
// browser, however old or locked down, can use it.
class SetupPage {
public:
    // Where Alpaca clients open it (and /setup, where people do).
    static constexpr char Path[] = "/setup/v1/focuser/0/setup";

    // `notice`, when not empty, heads the page (why a form was refused).
    static HttpResponse render(const FocuserSnapshot& focuser,
                               const std::vector<std::string>& serialPorts,
                               const std::string& notice);
};
