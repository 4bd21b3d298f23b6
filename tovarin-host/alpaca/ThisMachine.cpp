#include "alpaca/ThisMachine.h"

#include <algorithm>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/host_name.hpp>

#ifdef _WIN32
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#else
#include <ifaddrs.h>
#include <netinet/in.h>
#endif

namespace net = boost::asio;

namespace {

std::string lower(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    }
    return text;
}

// Every address of every interface that is up (Windows: as the machine's
// own name resolves).
std::vector<net::ip::address> everyAddress() {
    std::vector<net::ip::address> found;
#ifdef _WIN32
    boost::system::error_code failed;
    net::io_context io;
    net::ip::tcp::resolver resolver(io);
    for (const auto& entry : resolver.resolve(net::ip::host_name(failed), "", failed)) {
        found.push_back(entry.endpoint().address());
    }
    found.push_back(net::ip::address_v4::loopback());
#else
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return found;
    for (const ifaddrs* i = list; i != nullptr; i = i->ifa_next) {
        if (i->ifa_addr == nullptr) continue;
        if (i->ifa_addr->sa_family == AF_INET) {
            const auto* v4 = reinterpret_cast<const sockaddr_in*>(i->ifa_addr);
            net::ip::address_v4::bytes_type bytes;
            std::copy_n(reinterpret_cast<const unsigned char*>(&v4->sin_addr), 4, bytes.begin());
            found.emplace_back(net::ip::address_v4(bytes));
        } else if (i->ifa_addr->sa_family == AF_INET6) {
            const auto* v6 = reinterpret_cast<const sockaddr_in6*>(i->ifa_addr);
            net::ip::address_v6::bytes_type bytes;
            std::copy_n(reinterpret_cast<const unsigned char*>(&v6->sin6_addr), 16, bytes.begin());
            // A link-local address needs its interface named: no use in a banner.
            net::ip::address_v6 address(bytes);
            if (!address.is_link_local()) found.emplace_back(address);
        }
    }
    ::freeifaddrs(list);
#endif
    return found;
}

}  // namespace

std::vector<std::string> ThisMachine::names() {
    boost::system::error_code failed;
    const std::string full = lower(net::ip::host_name(failed));
    if (failed || full.empty()) return {};
    const std::string label = full.substr(0, full.find('.'));
    std::vector<std::string> out = {full};
    if (label != full) out.push_back(label);
    out.push_back(label + ".local");
    return out;
}

std::vector<std::string> ThisMachine::addresses(bool ipv4, bool ipv6) {
    std::vector<net::ip::address> chosen;
    for (const auto& a : everyAddress()) {
        if ((a.is_v4() ? ipv4 : ipv6) &&
            std::find(chosen.begin(), chosen.end(), a) == chosen.end()) {
            chosen.push_back(a);
        }
    }
    std::stable_partition(chosen.begin(), chosen.end(),
                          [](const net::ip::address& a) { return !a.is_loopback(); });
    std::vector<std::string> out;
    for (const auto& a : chosen) out.push_back(a.to_string());
    return out;
}
