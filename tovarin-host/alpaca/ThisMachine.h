#pragma once

#include <string>
#include <vector>

// What this machine is called and where it can be reached, as the server
// tells people (its banner) and judges requests (their Host).
class ThisMachine {
public:
    // The names clients on this machine and its network call it by, in lower
    // case, each once: its host name, that name's first label, the label with
    // mDNS's `.local`, its fully qualified name, and the label in each of the
    // resolver's domains ("pi.lan" where the router names the Pi so). Empty
    // when the system gives no name. Asks the resolver, which reads its own
    // files first: called once, as the server starts.
    static std::vector<std::string> names();
    // The same from what the system says: its host name, the fully qualified
    // names the resolver gives for it, and the resolver's domains.
    static std::vector<std::string> namesFrom(const std::string& hostName,
                                              const std::vector<std::string>& fullNames,
                                              const std::vector<std::string>& domains);
    // The domains of resolv.conf's "domain" and "search" lines, in order.
    static std::vector<std::string> resolverDomains(const std::string& resolvConf);
    // Its addresses of the families asked, as text without brackets: those
    // other machines can reach first, loopback last.
    static std::vector<std::string> addresses(bool ipv4, bool ipv6);
};
