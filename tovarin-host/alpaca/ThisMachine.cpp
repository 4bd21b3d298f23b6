/*
 * Gathers the machine's names and addresses from the system and reduces them to lists without
 * repeats. For names, the host name goes to a query that differs by platform, and its raw answers
 * go to one common step that normalises and combines them. Addresses are collected from the
 * system, then filtered by family and reordered. A system call that fails is not reported: it
 * leaves the result shorter or empty.
 */
#include "alpaca/ThisMachine.h"

#include <algorithm>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/host_name.hpp>

#include <fstream>
#include <iterator>
#include <sstream>

#ifdef _WIN32
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
// After Asio, which brings in winsock2.h before windows.h.
#include <iphlpapi.h>

#include "services/Win32Text.h"
#else
#include <ifaddrs.h>
#include <netdb.h>
#include <netinet/in.h>
#endif

namespace net = boost::asio;

namespace {

// Changes ASCII letters only, whatever the locale, so the bytes of a UTF-8 character outside ASCII
// stay as they are.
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
    // With an error code passed, neither call throws: a name that does not resolve gives an empty
    // range and the loop adds nothing.
    for (const auto& entry : resolver.resolve(net::ip::host_name(failed), "", failed)) {
        found.push_back(entry.endpoint().address());
    }
    // The machine's own name need not resolve to loopback, so it is added here; should it be there
    // already, addresses() drops the repeat.
    found.push_back(net::ip::address_v4::loopback());
#else
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return found;
    for (const ifaddrs* i = list; i != nullptr; i = i->ifa_next) {
        // An interface without an address is still listed, with a null pointer here.
        if (i->ifa_addr == nullptr) continue;
        if (i->ifa_addr->sa_family == AF_INET) {
            const auto* v4 = reinterpret_cast<const sockaddr_in*>(i->ifa_addr);
            net::ip::address_v4::bytes_type bytes;
            // The bytes are copied in network order, which is the order bytes_type holds, so
            // nothing is swapped.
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

// A name as the resolver may give it: lower case, without the root's dot.
std::string plain(std::string name) {
    // "Pi.LAN." becomes "pi.lan", and "." becomes empty, which namesFrom() leaves out.
    name = lower(std::move(name));
    while (!name.empty() && name.back() == '.') name.pop_back();
    return name;
}

#ifdef _WIN32
std::string computerName(COMPUTER_NAME_FORMAT format) {
    wchar_t name[256];
    // Counted in characters, not bytes. On success the call sets it to the length without the
    // closing null, which is what the wstring below needs.
    DWORD size = sizeof name / sizeof name[0];
    if (!::GetComputerNameExW(format, name, &size)) return "";
    return Win32Text::utf8(std::wstring(name, size));
}

// The machine's own DNS name, and the suffix each network gave it (the
// router's "lan", say), as its resolver completes names with them.
void askTheSystem(const std::string&, std::vector<std::string>& fullNames,
                  std::vector<std::string>& domains) {
    fullNames.push_back(computerName(ComputerNameDnsFullyQualified));
    domains.push_back(computerName(ComputerNameDnsDomain));
    // Kept outside the loop because a call that finds the buffer too small writes the size it
    // needs here, and the next attempt allocates that much. The adapters can change between two
    // calls, so one retry may not be enough; after three attempts the adapters' suffixes are left
    // out.
    ULONG size = 16 * 1024;
    for (int attempt = 0; attempt < 3; ++attempt) {
        std::vector<unsigned char> buffer(size);
        auto* list = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data());
        // Only each adapter's own record is wanted, for its state and suffix, so the address and
        // server lists are skipped.
        const ULONG flags = GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST |
                            GAA_FLAG_SKIP_DNS_SERVER | GAA_FLAG_SKIP_UNICAST;
        const ULONG rc = ::GetAdaptersAddresses(AF_UNSPEC, flags, nullptr, list, &size);
        if (rc == ERROR_BUFFER_OVERFLOW) continue;
        if (rc != NO_ERROR) return;
        for (const IP_ADAPTER_ADDRESSES* a = list; a != nullptr; a = a->Next) {
            if (a->OperStatus == IfOperStatusUp && a->DnsSuffix != nullptr) {
                // The text is copied here, since the list lives in a buffer that goes with this
                // attempt. An empty suffix may be added too; namesFrom() drops it.
                domains.push_back(Win32Text::utf8(a->DnsSuffix));
            }
        }
        return;
    }
}
#else
// The canonical name the resolver gives for the host name (what `hostname
// -f` says), and the domains it completes names with.
void askTheSystem(const std::string& hostName, std::vector<std::string>& fullNames,
                  std::vector<std::string>& domains) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    // One socket type, or the resolver could list each address once per type.
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_CANONNAME;
    addrinfo* found = nullptr;
    if (::getaddrinfo(hostName.c_str(), nullptr, &hints, &found) == 0) {
        // The canonical name is set on the first entry only, so the rest of the list is not
        // walked.
        if (found != nullptr && found->ai_canonname != nullptr) {
            fullNames.push_back(found->ai_canonname);
        }
        ::freeaddrinfo(found);
    }
    // A file that cannot be opened reads as empty text, which gives no domains.
    std::ifstream file("/etc/resolv.conf");
    const std::string text((std::istreambuf_iterator<char>(file)),
                           std::istreambuf_iterator<char>());
    domains = ThisMachine::resolverDomains(text);
}
#endif

}  // namespace

std::vector<std::string> ThisMachine::names() {
    boost::system::error_code failed;
    const std::string hostName = net::ip::host_name(failed);
    // Every other name is built on the host name's label, so without it there is nothing to ask
    // for.
    if (failed || hostName.empty()) return {};
    std::vector<std::string> fullNames;
    std::vector<std::string> domains;
    askTheSystem(hostName, fullNames, domains);
    return namesFrom(hostName, fullNames, domains);
}

std::vector<std::string> ThisMachine::namesFrom(const std::string& hostName,
                                                const std::vector<std::string>& fullNames,
                                                const std::vector<std::string>& domains) {
    const std::string host = plain(hostName);
    if (host.empty()) return {};
    // Without a dot, find() gives npos and substr() takes the whole name: "pi.lan" and "pi" both
    // give "pi".
    const std::string label = host.substr(0, host.find('.'));
    std::vector<std::string> out;
    // Keeps the order in which names are first added; a repeat is dropped. The names must already
    // be normalised, as they are compared exactly.
    auto add = [&](const std::string& name) {
        if (!name.empty() && std::find(out.begin(), out.end(), name) == out.end()) {
            out.push_back(name);
        }
    };
    // Host "Pi.lan", full name "pi.lan." and domains "lan" and "local" give "pi.lan", "pi" and
    // "pi.local": the full name and the first domain only repeat the host, and "local" is passed
    // over.
    add(host);
    add(label);
    add(label + ".local");
    for (const auto& n : fullNames) add(plain(n));
    for (const auto& d : domains) {
        const std::string domain = plain(d);
        if (!domain.empty() && domain != "local") add(label + "." + domain);
    }
    return out;
}

std::vector<std::string> ThisMachine::resolverDomains(const std::string& resolvConf) {
    std::vector<std::string> domains;
    std::istringstream lines(resolvConf);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        std::string keyword;
        // A blank line leaves the keyword empty, so the test below skips it.
        words >> keyword;
        if (keyword != "domain" && keyword != "search") continue;
        for (std::string d; words >> d;) {
            // A word that was read has at least one character, so d[0] exists. A comment sign ends
            // the line: "search lan home # old" gives "lan" and "home".
            if (d[0] == '#' || d[0] == ';') break;
            // The root alone ("search .") completes nothing.
            if (d != ".") domains.push_back(d);
        }
    }
    return domains;
}

std::vector<std::string> ThisMachine::addresses(bool ipv4, bool ipv6) {
    std::vector<net::ip::address> chosen;
    for (const auto& a : everyAddress()) {
        // The family picks which flag decides; with both false, the result is empty.
        if ((a.is_v4() ? ipv4 : ipv6) &&
            std::find(chosen.begin(), chosen.end(), a) == chosen.end()) {
            chosen.push_back(a);
        }
    }
    // Stable, so the system's order holds within each group: loopback, wired, wireless becomes
    // wired, wireless, loopback.
    std::stable_partition(chosen.begin(), chosen.end(),
                          [](const net::ip::address& a) { return !a.is_loopback(); });
    std::vector<std::string> out;
    for (const auto& a : chosen) out.push_back(a.to_string());
    return out;
}
