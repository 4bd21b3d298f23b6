/*
 * Runs the Alpaca server for a set of focuser sessions. start() builds an owner for each session
 * and puts the service and web server in front of them. It opens the web port before the owners
 * run, and answers discovery last. Finished work comes back through observe(), where eventOf()
 * compares the snapshots before and after it and words a line for the events callback. stop()
 * takes things down from the outside in: discovery, web server, then owners. The sessions are held
 * by plain pointer and captured by reference, so they must outlive the running server.
 */
#include "alpaca/AlpacaServer.h"

#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/host_name.hpp>
#include <cctype>
#include <cstdio>
#include <memory>
#include <mutex>
#include <set>

#include "FocuserDriverInterface.h"
#include "TovarinDriver.h"
#include "alpaca/AlpacaService.h"
#include "alpaca/FocusPointFile.h"
#include "alpaca/ThisMachine.h"
#include "alpaca/UniqueId.h"
#include "services/DeviceSettings.h"
#include "services/IniSettingsStore.h"
#include "services/PortChoice.h"
#include "services/StdHostString.h"
#include "services/Utf8Text.h"
#include "session/FocuserSession.h"
#include "session/PlugInLibrary.h"

namespace {

// Adapts the driver's getters, which fill a string they are handed, to return a std::string, so
// identityOf() can use them inside expressions.
template <typename Getter>
std::string text(Getter get) {
    StdHostString s;
    get(s);
    return s.str();
}

// "1.0" for 1.00, "1.25" for 1.25: the plug-in's version as people write it.
std::string versionText(double version) {
    char digits[32];
    std::snprintf(digits, sizeof digits, "%.2f", version);
    std::string s = digits;
    while (s.size() > 3 && s.back() == '0') s.pop_back();
    return s;
}

// Read from the plug-in without device I/O, once.
AlpacaApi::Identity identityOf(FocuserSession& session) {
    FocuserDriverInterface& d = session.driver();
    AlpacaApi::Identity id;
    id.name = text([&](HostString& s) { d.deviceShortName(s); });
    id.description = text([&](HostString& s) { d.deviceDescription(s); });
    id.driverInfo =
        session.plugIn().displayName() + ", " + text([&](HostString& s) { d.driverDetails(s); });
    id.driverVersion = versionText(d.driverVersion());
    id.manufacturerVersion = TOVARIN_VERSION;
    // With an error code host_name() reports failure instead of throwing, so a machine without a
    // readable name still starts and just leaves the location empty.
    boost::system::error_code failed;
    const std::string host = boost::asio::ip::host_name(failed);
    if (!failed) id.location = host;
    id.largestMove = TovarinDriver::MaxMoveSteps;
    return id;
}

// The line for a move asked for that did not arrive ("" for one that did).
std::string moveLine(int target, const std::optional<MoveEnding>& ending,
                     const char* which = "the move") {
    // An empty result covers three cases: no ending recorded, arrived, and not ended yet. A caller
    // that wants to report an arrival must therefore check arrived() itself, as eventOf() does for
    // compensating moves.
    if (!ending || ending->arrived() || !ending->ended()) return "";
    const std::string to = which + std::string(" to ") + std::to_string(target);
    // A halt that is in doubt falls through to the note. For a target of 5000 halted at 1200
    // without doubt the line is "the move to 5000 was stopped at 1200".
    if (ending->cause == MoveEnding::Cause::HaltAsked && !ending->haltInDoubt()) {
        return to + " was stopped at " + std::to_string(ending->at);
    }
    return to + " ended: " + ending->note();
}

// Passes every request on, and tells a person once of each name that
// requests were refused for, with the option that lets it in: a client
// program given the machine's DNS name would otherwise fail without a word.
HttpDeferringHandler tellingRefusedNames(HttpDeferringHandler inner, BrowserGuard guard,
                                         std::function<void(const std::string&)> events) {
    // Enough for the names a network gives one machine; a flood of made-up
    // names says no more than that.
    constexpr std::size_t Named = 16;
    // Held through a shared pointer because a mutex cannot be copied; copies of the handler then
    // share one lock and one set of names.
    struct Told {
        std::mutex lock;
        std::set<std::string> names;
    };
    auto told = std::make_shared<Told>();
    return [inner = std::move(inner), guard = std::move(guard), events = std::move(events), told](
               const HttpRequest& request, const HttpRespond& respond) {
        const std::string name = guard.foreignName(request);
        if (!name.empty()) {
            std::unique_lock<std::mutex> hold(told->lock);
            // The size is tested before inserting, so the set stops growing at 16. The 16th new
            // name is both fresh and last and gives two lines; a 17th gives none, and neither does
            // a name already in the set.
            const bool fresh = told->names.size() < Named && told->names.insert(name).second;
            const bool last = fresh && told->names.size() == Named;
            // Unlocked before the callback runs, so a slow one does not hold up other requests at
            // this lock.
            hold.unlock();
            if (fresh) events(AlpacaServer::refusedNameLine(name));
            if (last) events("Further names refused are not said here.");
        }
        // The request goes on whether or not its name was foreign: this wrapper only reports, and
        // refusing is left to the inner handler.
        inner(request, respond);
    };
}

}  // namespace

std::string AlpacaServer::refusedNameLine(const std::string& name) {
    const std::string option = "serve " + BrowserGuard::allowOption(name);
    if (!BrowserGuard::isHostName(name)) {
        return "Refused a request for a name that is not this machine's; " + option +
               " lets a name in";
    }
    return "Refused a request for " + name +
           ", which is not a name of this machine. If it is one, " + option +
           " lets it in; otherwise a page of another site may be trying to reach the "
           "focuser.";
}

std::string AlpacaServer::deviceLine(std::size_t device, const std::string& line) {
    return "Focuser " + std::to_string(device) + ": " + line;
}

std::string AlpacaServer::deviceName(const std::string& name, std::size_t number,
                                     std::size_t count) {
    // One focuser named "X" stays "X"; two become "X 0" and "X 1", matching the numbers they are
    // addressed by.
    return count == 1 ? name : name + " " + std::to_string(number);
}

AlpacaServer::AlpacaServer(std::vector<FocuserSession*> sessions, Options options)
    : sessions(std::move(sessions)), options(std::move(options)) {}

AlpacaServer::AlpacaServer(FocuserSession& session, Options options)
    : AlpacaServer(std::vector<FocuserSession*>{&session}, std::move(options)) {}

AlpacaServer::~AlpacaServer() { stop(); }

// Returns false with `error` filled when a step that serving depends on fails, and leaves `http`
// null then unless the server was already running, so a later call can try again. Unsound options,
// unread focus points and a failed discovery do not prevent the start; they go to `problems` and
// `discoveryError`.
bool AlpacaServer::start(std::string& error) {
    if (http) {
        error = "the server is already running";
        return false;
    }
    if (sessions.empty()) {
        error = "the server has no focuser to serve";
        return false;
    }
    // Reset here because stop() leaves it true, which would silence the observers of a second run.
    stopping = false;
    problems.clear();
    // Every instance is of the one plug-in: the first says who they are.
    id = identityOf(*sessions.front());
    listed.clear();
    served.clear();
    std::vector<FocuserOwner*> owners;
    for (std::size_t n = 0; n < sessions.size(); ++n) {
        FocuserSession& session = *sessions[n];
        AlpacaApi::Device device;
        device.name = deviceName(id.name, n, sessions.size());
        device.uniqueId = UniqueId::kept(session.deviceSettings(), error);
        // Clients rely on the id staying the same across restarts, so without a kept one nothing
        // is served. Owners already built for earlier focusers are dropped; none has been started
        // yet.
        if (device.uniqueId.empty()) {
            error += " " + session.settings().path() + ": " + session.settings().lastError();
            served.clear();
            return false;
        }
        listed.push_back(device);
        // Each focuser's own options and focus points, in its own places.
        const std::string whose =
            sessions.size() > 1 ? "focuser " + std::to_string(n) + ": " : std::string();
        std::vector<std::string> unsound;
        const FocuserOptions stored = FocuserOptions::read(session.deviceSettings(), unsound);
        for (const auto& p : unsound) problems.push_back(whose + p);
        // An empty string means stored, otherwise the text is the reason. eventOf() puts "but they
        // were " before the options note, which the "not kept in" wording fits.
        auto keep = [&session](const FocuserOptions& now, const FocuserOptions& before) {
            if (now.write(session.deviceSettings(), before) == 0) return std::string();
            return "not kept in " + session.settings().path() + ": " +
                   session.settings().lastError();
        };
        // The focuser's number is passed along with the settings path, so the order of the
        // sessions matters for finding the same focus points in the next run.
        const std::string pointsPath =
            FocusPointFile::besideSettings(session.settings().path(), static_cast<unsigned>(n));
        std::vector<FocusPoint> points;
        std::string unread;
        FocusPointFile::load(pointsPath, points, unread);
        if (!unread.empty()) problems.push_back(whose + unread);
        // The path is captured by value because this callback outlives the loop pass that made it.
        auto keepPoints = [pointsPath](const std::vector<FocusPoint>& all) {
            std::string failure;
            return FocusPointFile::save(pointsPath, all, failure) ? std::string() : failure;
        };
        // Allocated on its own so that its address holds while `served` grows; observe() keeps a
        // reference to it.
        auto focuser = std::make_unique<Served>();
        focuser->session = &session;
        focuser->owner = std::make_unique<FocuserOwner>(
            FocuserOwner::Driver{session.link(),
                                 session.motion(),
                                 session.temperature(),
                                 session.port(),
                                 [&session] { return session.serialFailure(); },
                                 // Every halt, a compensating move's too, goes
                                 // through the session, which ends a wait under way.
                                 [&session] { return session.halt(); },
                                 keep,
                                 keepPoints,
                                 {},
                                 [&session] { return session.settings().lastError(); }},
            options.timing, stored);
        // Handed over before start(), so the owner has its stored points from the beginning.
        focuser->owner->keep(std::move(points));
        owners.push_back(focuser->owner.get());
        served.push_back(std::move(focuser));
    }
    AlpacaApi::Guard guard;
    // The same list goes to the API's guard and to the wrapper that reports refused names, so the
    // two agree on which names are foreign.
    guard.hostNames = ThisMachine::names();
    guard.hostNames.insert(guard.hostNames.end(), options.allowedHosts.begin(),
                           options.allowedHosts.end());
    // Made anew at each start: a setup page loaded before a restart carries the earlier token, and
    // its form is refused.
    guard.formToken = UniqueId::fresh();
    guard.portRefusal = [](const std::string& name) { return PortChoice::judge(name).reason(); };
    // Copied so that the callback below holds its own function rather than reaching into this
    // object.
    auto listPorts = options.listPorts;
    service = std::make_unique<AlpacaService>(
        AlpacaApi(id, listed, guard), owners, [listPorts](const std::vector<std::string>& stored) {
            // Without a port lister the list begins empty, and only the stored names can add to
            // it.
            auto machine = listPorts ? listPorts() : std::vector<SerialPortList::Port>{};
            for (const auto& s : stored) machine = PortChoice::withStored(machine, s);
            std::vector<SetupPage::Port> shown;
            for (const auto& p : machine) {
                SetupPage::Port port{p.name, p.device, p.usb, {}};
                // The index into `stored` serves as the focuser's number, so the names must come
                // in that order. Two focusers storing the same port give it storedBy {0, 1}.
                for (std::size_t n = 0; n < stored.size(); ++n) {
                    if (SerialPortList::names(stored[n], p)) port.storedBy.push_back(n);
                }
                shown.push_back(port);
            }
            return shown;
        });
    // Observers are attached before the owners start, so the first piece of work is reported too.
    if (options.events) {
        for (std::size_t n = 0; n < served.size(); ++n) observe(n);
    }
    HttpServer::Options web;
    web.address = options.address;
    web.port = options.port;
    web.limits = options.limits;
    http = std::make_unique<HttpServer>(
        web, options.events ? tellingRefusedNames(service->handler(), BrowserGuard(guard.hostNames),
                                                  options.events)
                            : service->handler());
    // Opening the port comes before the owners start, so a failure here returns without having
    // started them. The web server goes first because its handler leads into the service, which in
    // turn was given pointers to the owners.
    if (!http->start(error)) {
        http.reset();
        service.reset();
        served.clear();
        return false;
    }
    for (auto& focuser : served) focuser->owner->start();

    discoveryError.clear();
    if (options.discovery) {
        // The port announced is the one the running web server reports, not the one in the
        // options.
        discovery = std::make_unique<DiscoveryResponder>(
            discoveryFor(options.address, http->port(), options.discoveryPort));
        // Dropping the responder makes discoverable() answer false, while clients given the
        // address can still connect.
        if (!discovery->start(discoveryError)) discovery.reset();
    }
    return true;
}

void AlpacaServer::observe(std::size_t device) {
    Served& focuser = *served[device];
    // `before` lives inside the callback and carries the last snapshot from one call to the next,
    // which is why the lambda is mutable. The first call compares with a default snapshot.
    focuser.owner->observe([this, device, &focuser, before = FocuserSnapshot{}](
                               const FocuserWork& done, const FocuserSnapshot& after) mutable {
        // Worded before `before` is overwritten; the other way round the two snapshots would be
        // equal and no change would show.
        const std::string line = eventOf(done, before, after);
        before = after;
        // Once stopping, stop() says what became of the focuser.
        const bool told = stopping || (options.stopRequested && options.stopRequested());
        // Remembered for stop(): the move may already be over when stop() takes its snapshot,
        // which then no longer says moving.
        if (told && done.kind == FocuserWork::Kind::Move) focuser.moveCutShort = true;
        if (!line.empty() && !told) options.events(deviceLine(device, line));
    });
}

// The order of the branches decides what is told. A lost link comes first, so a move during which
// the link dropped is reported as the link closing and not as a move that ended. An empty result
// means there is nothing to tell.
std::string AlpacaServer::eventOf(const FocuserWork& done, const FocuserSnapshot& before,
                                  const FocuserSnapshot& after) {
    using Kind = FocuserWork::Kind;
    const std::string who = done.client.empty() ? "a client" : done.client;
    const std::string note = Utf8Text::repaired(after.linkNote);
    std::string line;
    if (before.connected && !after.connected && done.kind != Kind::Disconnect) {
        // Gone on its own: a hang-up in an idle read or in a move.
        line = note.empty() ? "the link closed" : note;
    } else if (done.kind == Kind::Connect) {
        // A failed connect's note says that it could not connect, and on what.
        line = after.connected ? who + " connected on " + Utf8Text::repaired(after.storedPort) +
                                     ", at " + std::to_string(after.position)
               : note.empty() ? who + " could not connect"
                              : who + " " + note;
    } else if (done.kind == Kind::Disconnect && before.connected) {
        // A disconnect with no link open skips this branch and reaches the last one, which speaks
        // only if the move's note has changed.
        line = who + " disconnected";
    } else if (done.kind == Kind::StorePort) {
        line = after.portNote.empty()
                   ? who + " stored the port " + Utf8Text::repaired(after.storedPort)
                   : who + " could not store the port: " + Utf8Text::repaired(after.portNote);
    } else if (done.kind == Kind::Move && done.compensating) {
        line = moveLine(done.target, after.lastMove, "the compensating move");
        // moveLine() is also empty for a move with no ending, so the arrival is checked again.
        // Going from 12000 to 11950 at an average of 4.5 gives "from 12000 to 11950 for 4.50 °C";
        // without an average the temperature is left out.
        if (line.empty() && after.lastMove && after.lastMove->arrived()) {
            char celsius[32] = "";
            if (after.averagedTemperature) {
                std::snprintf(celsius, sizeof celsius, " for %.2f °C", *after.averagedTemperature);
            }
            line = "temperature compensation moved the focuser from " +
                   std::to_string(after.lastMove->from) + " to " +
                   std::to_string(after.lastMove->at) + celsius;
        }
    } else if (done.kind == Kind::Move) {
        line = moveLine(done.target, after.lastMove);
        // A move that arrived is reported only when its approach left a note.
        if (line.empty()) line = after.approachNote;
    } else if (done.kind == Kind::TempComp) {
        line = who + " turned temperature compensation " + (done.on ? "on" : "off");
    } else if (done.kind == Kind::StoreOptions) {
        line = who + " stored the focuser's options" +
               (after.optionsNote.empty() ? "" : ", but they were " + after.optionsNote);
    } else {
        // Not from a move asked for: the focuser moving on its own, a halt
        // that did not go out.
        const std::string note = after.lastMove ? after.lastMove->note() : "";
        // The last move stays in later snapshots, so its note is compared with the earlier one;
        // otherwise each following piece of work would repeat it.
        const std::string was = before.lastMove ? before.lastMove->note() : "";
        if (note != was) line = note;
    }
    // The cast to unsigned char is needed because toupper() is undefined for negative values, and
    // a line may begin with a byte of a UTF-8 sequence.
    if (!line.empty())
        line[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(line[0])));
    return line;
}

DiscoveryResponder::Options AlpacaServer::discoveryFor(const std::string& address,
                                                       unsigned short httpPort,
                                                       unsigned short udpPort) {
    DiscoveryResponder::Options d;
    d.alpacaPort = httpPort;
    d.port = udpPort;
    boost::system::error_code bad;
    const auto served = boost::asio::ip::make_address(address, bad);
    // An address that does not parse keeps the responder's default families and reach; only the
    // ports are set.
    if (bad) return d;
    // Every address of both families ("::", served dual-stack), or one family.
    const bool both = served.is_v6() && served.is_unspecified();
    d.ipv4 = served.is_v4() || both;
    d.ipv6 = served.is_v6();
    d.loopbackOnly = served.is_loopback();
    return d;
}

// May be called repeatedly, and the destructor does so: once `served` is empty and the pointers
// are null, nothing is left to do or report.
void AlpacaServer::stop() {
    // Set before anything closes, so the observers keep quiet about the halts and closed links
    // that follow and the lines below speak for them.
    stopping = true;
    if (discovery) discovery->stop();
    if (http) http->stop();
    for (std::size_t n = 0; n < served.size(); ++n) {
        FocuserOwner& owner = *served[n]->owner;
        // Copied before shutdown(), which ends the move and the link that this snapshot is asked
        // about; the position is read afterwards, to tell where the focuser came to rest.
        const FocuserSnapshot last = *owner.snapshot();
        owner.shutdown();
        const std::string at = std::to_string(owner.snapshot()->position);
        if (options.events && (last.moving || served[n]->moveCutShort)) {
            options.events(deviceLine(
                n, "Stopped: the move under way was halted near " + at + ", and the link closed"));
        } else if (options.events && last.connected) {
            options.events(deviceLine(n, "Stopped: the link is closed"));
        }
    }
    // Released users first: the web server calls the service, and the service holds pointers to
    // the owners in `served`. A null `http` also lets start() run again.
    discovery.reset();
    http.reset();
    service.reset();
    served.clear();
}

unsigned short AlpacaServer::port() const { return http ? http->port() : 0; }

bool AlpacaServer::discoverable() const { return discovery != nullptr; }

// Returns a copy; a number out of range, or a server that is not running, gets a default snapshot.
FocuserSnapshot AlpacaServer::snapshot(std::size_t device) const {
    return device < served.size() ? *served[device]->owner->snapshot() : FocuserSnapshot{};
}
