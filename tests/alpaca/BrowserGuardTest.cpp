/*
 * Checks the guard that compares a request's host with the names this machine goes by. One table
 * covers which hosts pass and which name is reported as foreign, the other the wording of the
 * refusal. Both use the same guard and requests that differ only in their host.
 */
#include "alpaca/BrowserGuard.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// This machine is "pi", which its router's DNS calls "pi.lan".
BrowserGuard piGuard() { return BrowserGuard({"pi", "pi.local", "pi.lan"}); }

HttpRequest addressedTo(const std::string& host) {
    HttpRequest r;
    r.method = "GET";
    r.path = "/api/v1/focuser/0/position";
    r.host = host;
    return r;
}

TEST(BrowserGuardTest, TheMachinesOwnNamesPassAndAnyOtherIsNamedAsRefused) {
    struct Case {
        const char* host;
        // The name refused, "" when the request passes.
        const char* foreign;
    };
    // Port, letter case and a final dot do not count: "PI.LAN.:11111" is compared as "pi.lan". An
    // IP address or an empty host passes. The match is on the whole name, so neither "lan" nor
    // "xpi.lan" gets through.
    const Case cases[] = {
        {"pi.lan:11111", ""},
        {"PI.LAN.:11111", ""},
        {"pi.lan", ""},
        {"pi", ""},
        {"Pi.Local:11111", ""},
        {"192.168.1.20:11111", ""},
        {"", ""},
        {"pi.lan.attacker.example:11111", "pi.lan.attacker.example"},
        {"other.lan", "other.lan"},
        {"lan", "lan"},
        {"Attacker.Example:80", "attacker.example"},
        {"xpi.lan", "xpi.lan"},
    };
    const BrowserGuard guard = piGuard();
    for (const auto& c : cases) {
        const HttpRequest r = addressedTo(c.host);
        EXPECT_EQ(guard.foreignName(r), c.foreign) << c.host;
        // The two calls have to agree: a refusal text exists exactly when a foreign name does.
        EXPECT_EQ(guard.refusal(r).empty(), *c.foreign == '\0') << c.host;
    }
}

TEST(BrowserGuardTest, TheRefusalSaysWhichOptionLetsTheNameIn) {
    struct Case {
        const char* host;
        const char* option;
    };
    const Case cases[] = {
        {"nas.lan:11111", "--allow-host nas.lan"},
        {"Telescope.Example.Org.", "--allow-host telescope.example.org"},
        {"dome_pc", "--allow-host dome_pc"},
        // Nothing that would read as another option or a shell word.
        {"-rf", "--allow-host NAME"},
        {"a;reboot", "--allow-host NAME"},
        {"$(id)", "--allow-host NAME"},
        {"caf\xc3\xa9.example", "--allow-host NAME"},
        {"a..b", "--allow-host NAME"},
    };
    const BrowserGuard guard = piGuard();
    for (const auto& c : cases) {
        const std::string why = guard.refusal(addressedTo(c.host));
        // The words after the option pin down where it ends, so a port or final dot left on the
        // name would fail the search.
        EXPECT_NE(why.find(std::string("tovarin-host serve ") + c.option + " lets it in"),
                  std::string::npos)
            << c.host << ": " << why;
    }
}

}  // namespace
