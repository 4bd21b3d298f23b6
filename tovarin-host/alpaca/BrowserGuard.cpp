/*
 * Decides from a request's Host, Origin and Referer whether it is refused, and words the reason.
 * refusal() first checks the Host for every method, then compares the page's site with the Host
 * for methods that may change something. Both checks work on the form normalised() gives, so names
 * must pass through it before they are compared.
 */
#include "alpaca/BrowserGuard.h"

#include <algorithm>

namespace {

// ASCII only and independent of the locale: 'A' (65) becomes 'a' (97), other bytes stay.
std::string lower(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    }
    return text;
}

// The host part of "host", "host:port", "[v6]" or "[v6]:port".
std::string hostOf(const std::string& authority) {
    // Brackets come first because an IPv6 address has colons of its own: "[::1]:80" gives "[::1]".
    // Without a closing bracket the whole text is returned, which then passes for no address.
    if (!authority.empty() && authority[0] == '[') {
        const std::size_t close = authority.find(']');
        return close == std::string::npos ? authority : authority.substr(0, close + 1);
    }
    return authority.substr(0, authority.find(':'));
}

// The "host:port" of an Origin ("http://host:port") or a Referer
// ("http://host:port/path?query"); "" for "null" or anything unreadable.
std::string authorityOfUrl(const std::string& url) {
    const std::size_t scheme = url.find("://");
    if (scheme == std::string::npos) return "";
    const std::size_t begin = scheme + 3;
    const std::size_t end = url.find_first_of("/?#", begin);
    return url.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
}

// Every method but these two counts as a change, unknown ones included.
bool changesSomething(const std::string& method) { return method != "GET" && method != "HEAD"; }

}  // namespace

BrowserGuard::BrowserGuard(std::vector<std::string> givenNames) {
    for (auto& n : givenNames) names.push_back(normalised(n));
}

std::string BrowserGuard::refusal(const HttpRequest& request) const {
    const std::string foreign = foreignName(request);
    if (!foreign.empty()) {
        return "refused: '" + foreign +
               "' is not a name or an address of this machine, so the request may come from "
               "another site's page; if it names this machine, tovarin-host serve " +
               allowOption(foreign) + " lets it in";
    }
    if (!changesSomething(request.method)) return "";
    // The Referer counts only when there is no Origin; with neither, the request passes.
    const std::string& from = !request.origin.empty() ? request.origin : request.referer;
    if (from.empty()) return "";
    const std::string site = normalised(authorityOfUrl(from));
    // The test for empty is needed: an Origin of "null" gives "", which would equal the normalised
    // form of a missing Host.
    if (site.empty() || site != normalised(request.host)) {
        return "refused: a page from another site (" + from + ") may not change the focuser";
    }
    return "";
}

std::string BrowserGuard::foreignName(const HttpRequest& request) const {
    // No Host at all is no browser's request: HTTP/1.0 tools, scripts.
    if (request.host.empty()) return "";
    const std::string host = hostOf(normalised(request.host));
    // A Host such as ":8080" normalises to nothing, so the raw text is returned; an empty result
    // would mean the Host is fine.
    return allowedHost(host) ? "" : host.empty() ? request.host : host;
}

std::string BrowserGuard::allowOption(const std::string& name) {
    return "--allow-host " + (isHostName(name) ? name : std::string("NAME"));
}

bool BrowserGuard::isHostName(const std::string& name) {
    if (name.empty() || name.size() > 253) return false;
    std::size_t begin = 0;
    // `<=` lets a trailing dot be seen as an empty last label, so "a." is turned down.
    while (begin <= name.size()) {
        std::size_t end = name.find('.', begin);
        if (end == std::string::npos) end = name.size();
        const std::size_t length = end - begin;
        if (length == 0 || length > 63 || name[begin] == '-') return false;
        for (std::size_t i = begin; i < end; ++i) {
            const char c = name[i];
            const bool fits = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                              (c >= '0' && c <= '9') || c == '-' || c == '_';
            if (!fits) return false;
        }
        begin = end + 1;
    }
    return true;
}

// In brackets only the characters are checked, not the grouping. Otherwise exactly four numbers up
// to 255 are required, so "127.1" is no literal here.
bool BrowserGuard::isAddressLiteral(const std::string& host) {
    if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
        return std::all_of(host.begin() + 1, host.end() - 1, [](char c) {
            return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') ||
                   c == ':' || c == '.';
        });
    }
    int parts = 0;
    std::size_t begin = 0;
    while (begin <= host.size()) {
        std::size_t end = host.find('.', begin);
        if (end == std::string::npos) end = host.size();
        const std::string part = host.substr(begin, end - begin);
        // Emptiness, length and digits are tested before stoi, which would throw on an empty part
        // or a huge number.
        if (part.empty() || part.size() > 3 ||
            !std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; }) ||
            std::stoi(part) > 255) {
            return false;
        }
        ++parts;
        begin = end + 1;
    }
    return parts == 4;
}

std::string BrowserGuard::normalised(const std::string& authority) {
    std::string text = lower(authority);
    std::string host = hostOf(text);
    // Cut off before the trailing dots go, while the host's length still matches `text`:
    // "Box.:8080" becomes "box:8080", and "Box.:80" becomes "box".
    std::string port = text.substr(host.size());
    if (port == ":80" || port == ":") port.clear();
    while (!host.empty() && host.back() == '.') host.pop_back();
    return host.empty() ? "" : host + port;
}

// Expects a host already normalised and without its port, since the comparison is exact.
bool BrowserGuard::allowedHost(const std::string& host) const {
    if (host == "localhost" || isAddressLiteral(host)) return true;
    return std::find(names.begin(), names.end(), host) != names.end();
}
