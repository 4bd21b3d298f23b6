#pragma once

#include <string>
#include <vector>

#include "cli/Command.h"

// serve: the focuser as an Alpaca device for other astronomy programs, with
// the management API, the setup page and discovery, until stopped; with
// --focuser PORT again for each, several focusers, numbered 0, 1, ... in
// that order. It loads the plug-in as the host does, an instance for each
// focuser, whose driver an owner thread of its own holds.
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
    // Every option but --device: the focusers are numbered by --focuser.
    unsigned globals() const override { return EveryGlobal & ~DeviceOption; }
    std::string examples() const override {
        return "tovarin-host serve\ntovarin-host serve --listen 0.0.0.0:11111\n"
               "tovarin-host serve --focuser /dev/ttyUSB0 --focuser /dev/ttyUSB1\n";
    }
    ExitStatus run(CommandContext& context) override;
    // What to do when the server could not listen `where`.
    static std::string listenAdvice(const Listen& where);
    // How to halt the focuser on `port` through the serve that `process`,
    // with the command line `words`, is (which of its focusers holds the
    // port, by its --focuser options); "" when it is no tovarin-host serve.
    static std::string haltThroughIt(int process, const std::vector<std::string>& words,
                                     const std::string& port = "");

private:
    std::string listen = DefaultListen;
    std::vector<std::string> allowedHosts;
    // Each focuser's port, for this run: focuser 0, 1, ...
    std::vector<std::string> focusers;
    int discoveryPort = DiscoveryPort;
    bool quiet = false;
    // The focusers' options for this run, each in place of the stored one
    // until the setup page stores another: none given, once for every
    // focuser, or once for each in --focuser's order.
    std::vector<std::string> backlash;
    std::vector<std::string> coefficient;
    std::vector<std::string> deadBand;
};
