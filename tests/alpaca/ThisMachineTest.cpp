/*
 * Checks how a machine's names are put together and how domains are read from resolver
 * configuration text. Both functions are given their input as plain values, so the results do not
 * depend on the machine that runs the tests.
 */
#include "alpaca/ThisMachine.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Names = std::vector<std::string>;

TEST(ThisMachineTest, ItsNamesAreItsHostNameItsFullNamesAndTheNameInEachOfItsDomains) {
    struct Case {
        const char* what;
        std::string hostName;
        Names fullNames;
        Names domains;
        Names want;
    };
    // Order counts, since whole lists are compared. Names come out in lower case, without a
    // trailing dot and without repeats: "Dome.Example.Org" yields its short name and dome.local as
    // well, while example.org adds nothing new. Without a host name the list is empty, whatever
    // else is known.
    const Case cases[] = {
        {"a Pi whose router names it pi.lan", "pi", {"pi"}, {"lan"}, {"pi", "pi.local", "pi.lan"}},
        {"a host name in capitals", "Pi", {}, {}, {"pi", "pi.local"}},
        {"a fully qualified host name",
         "Dome.Example.Org",
         {"dome.example.org"},
         {"example.org"},
         {"dome.example.org", "dome", "dome.local"}},
        {"a canonical name from the hosts file",
         "pi",
         {"pi.home.arpa."},
         {"lan", "home.arpa"},
         {"pi", "pi.local", "pi.home.arpa", "pi.lan"}},
        {"mDNS's own domain once", "pi", {}, {"local", "LAN."}, {"pi", "pi.local", "pi.lan"}},
        {"an empty answer of the resolver", "pi", {""}, {"", "."}, {"pi", "pi.local"}},
        {"no host name", "", {"x.example"}, {"lan"}, {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ThisMachine::namesFrom(c.hostName, c.fullNames, c.domains), c.want) << c.what;
    }
}

TEST(ThisMachineTest, TheResolversDomainsAreThoseOfItsDomainAndSearchLines) {
    struct Case {
        const char* text;
        Names want;
    };
    // The keyword has to be a whole word, so "searching" is passed over. Blanks before it, a tab
    // after it and a carriage return at the end do no harm, and a lone dot is no domain.
    const Case cases[] = {
        {"nameserver 192.168.1.1\nsearch lan example.org\n", {"lan", "example.org"}},
        {"domain lan\nnameserver 192.168.1.1\n", {"lan"}},
        {"  search\tlan\r\n", {"lan"}},
        {"search . lan # the router's\n", {"lan"}},
        {"# search commented.example\n; domain also.example\n", {}},
        {"searching nothing.example\n", {}},
        {"nameserver 127.0.0.53\noptions edns0 trust-ad\n", {}},
        {"", {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ThisMachine::resolverDomains(c.text), c.want) << c.text;
    }
}

}  // namespace
