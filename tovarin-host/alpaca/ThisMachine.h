#pragma once

#include <string>
#include <vector>

// What this machine is called and where it can be reached, as the server
// tells people (its banner) and judges requests (their Host).
class ThisMachine {
public:
    // Its host name, that name's first label, and the label with mDNS's
    // `.local`, in lower case; empty when the system gives no name.
    static std::vector<std::string> names();
    // Its addresses of the families asked, as text without brackets: those
    // other machines can reach first, loopback last.
    static std::vector<std::string> addresses(bool ipv4, bool ipv6);
};
