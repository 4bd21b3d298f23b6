#pragma once

#include <string>
#include <vector>

#include "alpaca/HttpMessage.h"

// The usual defences of a server on this machine or its network that any web
// page the user visits can reach. A request whose Host is a name other than
// this machine's (DNS rebinding: an attacker's name resolved to 127.0.0.1) is
// refused, and so is a request that would change something when its Origin
// (or, without one, its Referer) is another site. Client programs send no
// Origin and address the server by an address or the machine's name, so
// they are never refused.
class BrowserGuard {
public:
    // `names`: the names besides address literals and `localhost` that the
    // server answers to (this machine's, and any configured), in any case.
    explicit BrowserGuard(std::vector<std::string> names);

    // Why the request is refused ("" when it is not).
    std::string refusal(const HttpRequest& request) const;
    // The name a request is addressed by when the server does not answer to
    // it, in lower case without a port ("" when its Host is fine).
    std::string foreignName(const HttpRequest& request) const;
    // Which option lets `name` in: "--allow-host NAME" with the name itself
    // when it is a host name that can be typed as it stands.
    static std::string allowOption(const std::string& name);

    // Letters, digits, '-' and '_' in dot-separated labels, none starting
    // with '-': a DNS name, and no option or shell word in disguise.
    static bool isHostName(const std::string& name);
    // True for an IPv4 literal in dotted decimal or an IPv6 literal in brackets.
    static bool isAddressLiteral(const std::string& host);
    // "host:port" in lower case without a trailing dot or the default port
    // 80; "" when `authority` is none.
    static std::string normalised(const std::string& authority);

private:
    bool allowedHost(const std::string& host) const;

    std::vector<std::string> names;
};
