#pragma once

#include <string>
#include <vector>

#include "cli/Command.h"

// serve: the focuser as an Alpaca device for other astronomy programs, with
// the management API, the setup page and discovery, until stopped. It loads
// the plug-in as the host does; one owner thread holds the driver.
class ServeCommand : public Command {
public:
    static constexpr char DefaultListen[] = "127.0.0.1:11111";
    // Alpaca's own discovery port, where clients ask.
    static constexpr int DiscoveryPort = 32227;

    struct Listen {
        std::string address;
        unsigned short port = 0;
        bool loopback = true;
    };
    // "ADDR:PORT", "[IPv6]:PORT"; false with `error` set when it is neither.
    static bool parseListen(const std::string& text, Listen& out, std::string& error);

    void addOptions(CLI::App& command) override;
    std::string refusal() const override;
    std::string examples() const override {
        return "tovarin-host serve\ntovarin-host serve --listen 0.0.0.0:11111\n";
    }
    ExitStatus run(CommandContext& context) override;
    // What to do when the server could not listen `where`.
    static std::string listenAdvice(const Listen& where);
    // How to halt the focuser through the serve that `process`, with the
    // command line `words`, is; "" when it is no tovarin-host serve.
    static std::string haltThroughIt(int process, const std::vector<std::string>& words);

private:
    std::string listen = DefaultListen;
    std::vector<std::string> allowedHosts;
    int discoveryPort = DiscoveryPort;
    bool quiet = false;
    // The focuser's options for this run, each in place of the stored one
    // until the setup page stores another ("" when not given).
    std::string backlash;
    std::string coefficient;
    std::string deadBand;
};
