#include "alpaca/AlpacaApi.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstring>
#include <limits>
#include <optional>

#include "alpaca/FocusPanel.h"
#include "alpaca/FormFields.h"
#include "alpaca/SetupPage.h"
#include "services/StatusText.h"
#include "services/Utf8Text.h"

namespace {

using Json = nlohmann::ordered_json;

constexpr char DevicePrefix[] = "/api/v1/";
constexpr char FocuserPrefix[] = "/api/v1/focuser/0/";
constexpr char ManagementPrefix[] = "/management/";

// A target this far beyond the limits is as far as any other: the nearer limit.
constexpr long long FarBeyondEveryLimit = 1'000'000'000'000LL;

class Call;
using Handler = void (*)(Call&);

// What a member takes besides the ids: nothing, or one PUT parameter.
enum class Takes { Nothing, Bool, Steps };
// What a member needs before it can answer.
enum class Needs { Nothing, Link };

// One member and one method: everything the protocol says of it.
struct Member {
    // After /api/v1/focuser/0/, or a whole /management/ path.
    const char* name;
    const char* method;
    Needs needs;
    // The parameter it takes, and its name (case-sensitive, as PUT parameters are).
    Takes takes;
    const char* parameter;
    // GET: the Value an error answer carries, as JSON (strict clients expect one).
    const char* neutral;
    Handler answer;
};

extern const Member Members[];
extern const std::size_t MemberCount;

bool startsWith(const std::string& text, const char* prefix) {
    return text.compare(0, std::strlen(prefix), prefix) == 0;
}

HttpResponse plain(int status, std::string text) {
    HttpResponse r;
    r.status = status;
    r.contentType = "text/plain; charset=utf-8";
    r.body = Utf8Text::repaired(text) + "\n";
    return r;
}

HttpResponse wrongMethod(const std::string& method, const std::string& path,
                         const std::string& allowed) {
    HttpResponse r = plain(405, method + " is not answered at " + path + ": use " + allowed);
    r.headers.emplace_back("Allow", allowed);
    return r;
}

// A whole unsigned 32-bit decimal and nothing else: no sign, no blanks.
bool parseUint32(const std::string& text, std::uint32_t& out) {
    if (text.empty() || text.size() > 10) return false;
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    if (value > std::numeric_limits<std::uint32_t>::max()) return false;
    out = static_cast<std::uint32_t>(value);
    return true;
}

// A whole decimal, optionally signed; one too large for an int is a number
// all the same, kept as FarBeyondEveryLimit with its sign.
bool parseSteps(const std::string& text, long long& out) {
    std::size_t i = text.empty() || (text[0] != '-' && text[0] != '+') ? 0 : 1;
    if (i == text.size()) return false;
    long long value = 0;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        if (c < '0' || c > '9') return false;
        value = std::min(value * 10 + (c - '0'), FarBeyondEveryLimit);
    }
    out = text[0] == '-' ? -value : value;
    return true;
}

std::optional<bool> parseBool(const std::string& text) {
    std::string lower;
    for (char c : text) lower += c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
    if (lower == "true") return true;
    if (lower == "false") return false;
    return std::nullopt;
}

FocuserWork work(FocuserWork::Kind kind, int target = 0, std::string port = "") {
    FocuserWork w;
    w.kind = kind;
    w.target = target;
    w.port = std::move(port);
    return w;
}

// Text from port names, the settings file or the device may be any bytes:
// invalid UTF-8 becomes U+FFFD rather than an exception.
std::string dumped(const Json& j) { return j.dump(-1, ' ', false, Json::error_handler_t::replace); }

std::string body(const Json* value, std::uint32_t client, std::uint32_t server, int number,
                 const std::string& message) {
    Json j;
    if (value != nullptr) j["Value"] = *value;
    j["ClientTransactionID"] = client;
    j["ServerTransactionID"] = server;
    j["ErrorNumber"] = number;
    j["ErrorMessage"] = message;
    return dumped(j);
}

std::string notConnectedMessage(const FocuserSnapshot& f) {
    std::string m =
        f.connecting ? "the focuser is still connecting" : "the focuser is not connected";
    if (!f.linkNote.empty()) m += ": " + f.linkNote;
    return m;
}

// One request that reached a member: what it asked, what the answer is made
// of, and how to give it.
class Call {
public:
    Call(const HttpRequest& request, const Member& member, const AlpacaApi::Identity& identity,
         const FocuserSnapshot& focuser, const AlpacaApi::Moment& moment, AlpacaApi::Reply& reply)
        : identity(identity),
          focuser(focuser),
          moment(moment),
          reply(reply),
          member(member),
          isGet(request.method == "GET"),
          fields(FormFields::parse(isGet ? request.query : request.body)),
          peer(request.peer) {
        reply.serverTransactionId = moment.serverTransactionId;
    }

    // Checks the ids, the parameter and what the member needs, then answers.
    void run() {
        if (!readId("ClientID", clientId) ||
            !readId("ClientTransactionID", reply.clientTransactionId) || !readParameter()) {
            return;
        }
        if (member.needs == Needs::Link && !focuser.connected) {
            return error(AlpacaApi::Error::NotConnected, notConnectedMessage(focuser));
        }
        member.answer(*this);
    }

    void value(const Json& v) { answer(&v, 0, ""); }
    void done() { answer(nullptr, 0, ""); }
    void error(int number, const std::string& message) {
        if (!isGet) return answer(nullptr, number, message);
        const Json neutral = Json::parse(member.neutral);
        answer(&neutral, number, message);
    }
    void hand(FocuserWork w) {
        w.client = peer.empty() ? "a client" : peer;
        if (clientId != 0) w.client += " (ClientID " + std::to_string(clientId) + ")";
        reply.work = std::move(w);
        done();
    }
    // Answered once the link is as asked (Connected is set synchronously).
    void handAndSettle(FocuserWork w) {
        reply.settleLink = true;
        hand(std::move(w));
    }

    const AlpacaApi::Identity& identity;
    const FocuserSnapshot& focuser;
    const AlpacaApi::Moment& moment;
    // The parameter, read.
    bool flag = false;
    long long steps = 0;

private:
    bool readId(const char* name, std::uint32_t& out) {
        auto text = fields.find(name, isGet);
        if (!text || parseUint32(*text, out)) return true;
        badRequest(std::string(name) + " must be a whole number from 0 to 4294967295, not '" +
                   *text + "'");
        return false;
    }

    bool readParameter() {
        if (member.takes == Takes::Nothing) return true;
        const auto text = fields.find(member.parameter, isGet);
        if (!text) {
            badRequest(std::string("the parameter ") + member.parameter +
                       " is missing (names of PUT parameters are case-sensitive)");
            return false;
        }
        if (member.takes == Takes::Bool) {
            const auto on = parseBool(*text);
            if (on) flag = *on;
            if (!on)
                badRequest(std::string(member.parameter) + " must be true or false, not '" + *text +
                           "'");
            return on.has_value();
        }
        if (!parseSteps(*text, steps)) {
            badRequest(std::string(member.parameter) + " must be a whole number of steps, not '" +
                       *text + "'");
            return false;
        }
        return true;
    }

    void badRequest(const std::string& why) { reply.response = plain(400, why); }

    void answer(const Json* v, int number, const std::string& message) {
        reply.response.status = 200;
        reply.response.contentType = "application/json";
        reply.response.body =
            body(v, reply.clientTransactionId, reply.serverTransactionId, number, message);
    }

    AlpacaApi::Reply& reply;
    const Member& member;
    const bool isGet;
    const FormFields fields;
    std::uint32_t clientId = 0;
    const std::string peer;
};

}  // namespace

AlpacaApi::AlpacaApi(Identity identity, Guard guard)
    : identity(std::move(identity)), guard(std::move(guard)), browsers(this->guard.hostNames) {}

bool AlpacaApi::needsSerialPorts(const HttpRequest& request) {
    // A form the page refuses is answered with the page again, ports and all.
    return (request.method == "GET" || request.method == "POST") &&
           (request.path == "/setup" || request.path == SetupPage::Path);
}

std::string AlpacaApi::driverErrorMessage(int code) { return statusText(code); }

void AlpacaApi::linkSettled(Reply& reply, const FocuserSnapshot& focuser) {
    const bool wanted = reply.work.kind == FocuserWork::Kind::Connect;
    if (focuser.connected == wanted) return;
    const int number =
        focuser.linkFault != 0 ? Error::DriverErrorBase + focuser.linkFault : Error::NotConnected;
    const std::string message = !wanted                    ? "the link is still open"
                                : focuser.linkNote.empty() ? "the focuser did not connect"
                                                           : focuser.linkNote;
    reply.response.body =
        body(nullptr, reply.clientTransactionId, reply.serverTransactionId, number, message);
}

AlpacaApi::Reply AlpacaApi::handle(const HttpRequest& request, const FocuserSnapshot& focuser,
                                   const Moment& moment) const {
    Reply reply;
    const std::string& path = request.path;

    const std::string refused = browsers.refusal(request);
    if (!refused.empty()) {
        reply.response = plain(403, refused);
        return reply;
    }
    if (path == "/") {
        reply.response = plain(302, "the setup page is at /setup");
        reply.response.headers.emplace_back("Location", "/setup");
        return reply;
    }
    if (path == "/setup" || path == SetupPage::Path) {
        reply.response = setupForm(request, focuser, moment, reply.work);
        return reply;
    }

    std::string name;
    if (startsWith(path, FocuserPrefix)) {
        name = path.substr(std::strlen(FocuserPrefix));
    } else if (startsWith(path, ManagementPrefix)) {
        name = path;
    } else if (startsWith(path, DevicePrefix)) {
        reply.response =
            plain(404, "no such device at " + path + ": this server has focuser 0 only");
        return reply;
    } else {
        reply.response = plain(404, "nothing is served at " + path);
        return reply;
    }
    const Member* const end = Members + MemberCount;
    const Member* found = std::find_if(Members, end, [&](const Member& m) {
        return name == m.name && request.method == m.method;
    });
    if (found == end) {
        std::string allowed;
        for (const Member* m = Members; m != end; ++m) {
            if (name == m->name) allowed += (allowed.empty() ? "" : ", ") + std::string(m->method);
        }
        if (!allowed.empty()) {
            reply.response = wrongMethod(request.method, path, allowed);
        } else if (startsWith(path, ManagementPrefix)) {
            reply.response = plain(404, "no such management request: " + path);
        } else {
            reply.response =
                plain(404, "a focuser has no member at " + path + " (the path is lower case)");
        }
        return reply;
    }
    Call(request, *found, identity, focuser, moment, reply).run();
    return reply;
}

HttpResponse AlpacaApi::setupForm(const HttpRequest& request, const FocuserSnapshot& focuser,
                                  const Moment& moment, FocuserWork& handed) const {
    const std::string& path = request.path;
    const std::string& token = guard.formToken;
    if (request.method == "GET") {
        return SetupPage::render(focuser, moment.serialPorts, "", token, moment.now);
    }
    if (request.method != "POST") return wrongMethod(request.method, path, "GET, POST");
    const FormFields form = FormFields::parse(request.body);
    const std::string action = form.find("action", false).value_or("");
    const std::string port = form.find("port", false).value_or("");
    int status = 409;
    std::string refusal;
    if (form.find(SetupPage::TokenField, false).value_or("") != token) {
        // A page from before a restart, or from another site.
        status = 403;
        refusal =
            "That form was not this page's (the server has restarted since?): nothing was "
            "done. Try again.";
    } else if (action == "store") {
        const std::string doubt = guard.portRefusal ? guard.portRefusal(port) : "";
        if (focuser.connected || focuser.connecting) {
            refusal = "Disconnect first: the port can change only while the link is closed.";
        } else if (port.empty()) {
            refusal = "Give the name of a serial port to store.";
        } else if (!doubt.empty()) {
            refusal = "Not stored: " + doubt + ".";
        } else {
            handed = work(FocuserWork::Kind::StorePort, 0, port);
        }
    } else if (action == "connect") {
        handed.kind = FocuserWork::Kind::Connect;
    } else if (action == "disconnect") {
        handed.kind = FocuserWork::Kind::Disconnect;
    } else if (FocusPanel::answers(action)) {
        refusal = FocusPanel::read(action, form, focuser, handed);
    } else {
        refusal = "The form asked for nothing this page does.";
    }
    handed.client = "the setup page" + (request.peer.empty() ? "" : " (" + request.peer + ")");
    if (!refusal.empty()) {
        HttpResponse page =
            SetupPage::render(focuser, moment.serialPorts, refusal, token, moment.now);
        page.status = status;
        return page;
    }
    // Back to the page, so that reloading it does not send the form again.
    HttpResponse r = plain(303, "done: see " + path);
    r.headers.emplace_back("Location", path);
    return r;
}

namespace {

void moveTo(Call& c) {
    // A compensating move of the server's own gives way: the client's move is
    // taken as soon as it ends, and compensation counts afresh from there.
    if (c.focuser.moving && !c.focuser.compensating) {
        return c.error(AlpacaApi::Error::InvalidOperation,
                       "a move is under way: halt it, or wait until IsMoving is false");
    }
    // Beyond a limit is a move to that limit, as clients expect.
    const long long target = std::clamp<long long>(c.steps, 0, c.focuser.maxStep);
    c.hand(work(FocuserWork::Kind::Move, static_cast<int>(target)));
}

void temperature(Call& c) {
    if (c.focuser.haveTemperature) return c.value(c.focuser.temperature);
    if (c.focuser.noSensor) {
        return c.error(AlpacaApi::Error::NotImplemented,
                       "the focuser has no temperature sensor: it answers that it has no reading");
    }
    c.error(AlpacaApi::Error::ValueNotSet, "the focuser has given no temperature reading yet");
}

void deviceState(Call& c) {
    const FocuserSnapshot& f = c.focuser;
    Json state = Json::array({{{"Name", "IsMoving"}, {"Value", f.moving}}});
    // As the members answer: a Position that fails is no number here.
    if (f.motionFault == 0) state.push_back({{"Name", "Position"}, {"Value", f.position}});
    if (f.haveTemperature) state.push_back({{"Name", "Temperature"}, {"Value", f.temperature}});
    state.push_back({{"Name", "TimeStamp"}, {"Value", c.moment.timeStamp}});
    c.value(state);
}

void position(Call& c) {
    const int fault = c.focuser.motionFault;
    if (fault == 0) return c.value(c.focuser.position);
    c.error(AlpacaApi::Error::DriverErrorBase + fault, AlpacaApi::driverErrorMessage(fault));
}

void maxIncrement(Call& c) {
    const int largest = c.identity.largestMove;
    const int maxStep = c.focuser.maxStep;
    c.value(largest > 0 && largest < maxStep ? largest : maxStep);
}

// Compensation follows the focuser's own sensor: one that has given a reading.
bool compensationAvailable(const FocuserSnapshot& f) { return f.haveTemperature; }

void setTempComp(Call& c) {
    if (c.flag && !compensationAvailable(c.focuser)) {
        return c.error(AlpacaApi::Error::NotImplemented,
                       "this focuser has no temperature sensor, so no temperature compensation "
                       "(TempCompAvailable is false)");
    }
    FocuserWork w = work(FocuserWork::Kind::TempComp);
    w.on = c.flag;
    c.hand(std::move(w));
}

void noRawCommands(Call& c) {
    c.error(AlpacaApi::Error::NotImplemented, "this focuser takes no raw commands");
}

using K = FocuserWork::Kind;
constexpr Needs Any = Needs::Nothing;
constexpr Needs Link = Needs::Link;
constexpr Takes None = Takes::Nothing;

const Member Members[] = {
    // Known without the link: identity and capabilities.
    {"connected", "GET", Any, None, "", "false", [](Call& c) { c.value(c.focuser.connected); }},
    {"connected", "PUT", Any, Takes::Bool, "Connected", "",
     [](Call& c) { c.handAndSettle(work(c.flag ? K::Connect : K::Disconnect)); }},
    {"connect", "PUT", Any, None, "", "", [](Call& c) { c.hand(work(K::Connect)); }},
    {"disconnect", "PUT", Any, None, "", "", [](Call& c) { c.hand(work(K::Disconnect)); }},
    {"connecting", "GET", Any, None, "", "false", [](Call& c) { c.value(c.focuser.connecting); }},
    {"name", "GET", Any, None, "", "\"\"", [](Call& c) { c.value(c.identity.name); }},
    {"description", "GET", Any, None, "", "\"\"", [](Call& c) { c.value(c.identity.description); }},
    {"driverinfo", "GET", Any, None, "", "\"\"", [](Call& c) { c.value(c.identity.driverInfo); }},
    {"driverversion", "GET", Any, None, "", "\"\"",
     [](Call& c) { c.value(c.identity.driverVersion); }},
    {"interfaceversion", "GET", Any, None, "", "0",
     [](Call& c) { c.value(AlpacaApi::InterfaceVersion); }},
    {"supportedactions", "GET", Any, None, "", "[]", [](Call& c) { c.value(Json::array()); }},
    {"action", "PUT", Any, None, "", "",
     [](Call& c) {
         c.error(AlpacaApi::Error::ActionNotImplemented, "this focuser has no actions");
     }},
    {"commandblind", "PUT", Any, None, "", "", noRawCommands},
    {"commandbool", "PUT", Any, None, "", "", noRawCommands},
    {"commandstring", "PUT", Any, None, "", "", noRawCommands},
    {"absolute", "GET", Any, None, "", "false", [](Call& c) { c.value(true); }},
    {"tempcompavailable", "GET", Any, None, "", "false",
     [](Call& c) { c.value(compensationAvailable(c.focuser)); }},
    {"tempcomp", "GET", Any, None, "", "false",
     [](Call& c) { c.value(c.focuser.tempComp && compensationAvailable(c.focuser)); }},
    {"tempcomp", "PUT", Link, Takes::Bool, "TempComp", "", setTempComp},
    {"stepsize", "GET", Any, None, "", "0",
     [](Call& c) {
         c.error(AlpacaApi::Error::NotImplemented,
                 "the focuser does not say how far one step moves");
     }},
    // The focuser's state, which only the link gives.
    {"devicestate", "GET", Link, None, "", "[]", deviceState},
    {"ismoving", "GET", Link, None, "", "false", [](Call& c) { c.value(c.focuser.moving); }},
    {"maxincrement", "GET", Link, None, "", "0", maxIncrement},
    {"maxstep", "GET", Link, None, "", "0", [](Call& c) { c.value(c.focuser.maxStep); }},
    {"position", "GET", Link, None, "", "0", position},
    {"temperature", "GET", Link, None, "", "0", temperature},
    {"halt", "PUT", Link, None, "", "", [](Call& c) { c.hand(work(K::Halt)); }},
    {"move", "PUT", Link, Takes::Steps, "Position", "", moveTo},
    // The management API.
    {"/management/apiversions", "GET", Any, None, "", "[]",
     [](Call& c) { c.value(Json::array({1})); }},
    {"/management/v1/description", "GET", Any, None, "", "{}",
     [](Call& c) {
         const AlpacaApi::Identity& id = c.identity;
         c.value({{"ServerName", id.serverName},
                  {"Manufacturer", id.manufacturer},
                  {"ManufacturerVersion", id.manufacturerVersion},
                  {"Location", id.location}});
     }},
    {"/management/v1/configureddevices", "GET", Any, None, "", "[]",
     [](Call& c) {
         c.value(Json::array({{{"DeviceName", c.identity.name},
                               {"DeviceType", "Focuser"},
                               {"DeviceNumber", AlpacaApi::DeviceNumber},
                               {"UniqueID", c.identity.uniqueId}}}));
     }},
};
const std::size_t MemberCount = sizeof Members / sizeof Members[0];

}  // namespace
