#include "alpaca/AlpacaApi.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <iterator>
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
constexpr char ManagementPrefix[] = "/management/";
constexpr char SetupPrefix[] = "/setup/v1/";

// A target this far beyond the limits is as far as any other: the nearer limit.
constexpr long long FarBeyondEveryLimit = 1'000'000'000'000LL;

// What a member takes besides the ids: nothing, or one PUT parameter.
enum class Takes { Nothing, Bool, Steps };
// What a member needs before it can answer.
enum class Needs { Nothing, Link };

// One member and one method: everything the protocol says of it. `C` is
// the call of the kind of device it belongs to (see DeviceCall).
template <class C>
struct Member {
    // After /api/v1/TYPE/N/, or a whole /management/ path.
    const char* name;
    const char* method;
    Needs needs;
    // The parameter it takes, and its name (case-sensitive, as PUT parameters are).
    Takes takes;
    const char* parameter;
    // GET: the Value an error answer carries, as JSON (strict clients expect one).
    const char* neutral;
    void (*answer)(C&);
};

// A table of members.
template <class C>
struct Rows {
    const Member<C>* first;
    std::size_t count;
    const Member<C>* begin() const { return first; }
    const Member<C>* end() const { return first + count; }
};

template <class C, std::size_t N>
constexpr Rows<C> rows(const Member<C> (&table)[N]) {
    return {table, N};
}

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
    // Ten digits are enough for 4294967295 and cannot overflow the 64-bit sum. 4294967296 also has
    // ten digits, so the range is checked after the loop.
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
    // Folds ASCII capitals only: "True" and "TRUE" are accepted, while "1" or "yes" gives nullopt.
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
    // The note, when there is one, gives the client the reason along with the refusal.
    if (!f.linkNote.empty()) m += ": " + f.linkNote;
    return m;
}

// A focuser's link, as the members every device has read it.
bool linked(const FocuserSnapshot& f) { return f.connected; }

// One request that reached a member of one device (or of the management
// API): what it asked, what the answer is made of, and how to give it.
// `State` is what that kind of device publishes.
template <class State>
class DeviceCall {
public:
    using StateType = State;

    template <class C>
    DeviceCall(const HttpRequest& request, const Member<C>& member,
               const AlpacaApi::Identity& identity, const AlpacaApi::Device& listed,
               std::size_t number, const State& state, const AlpacaApi::Moment& moment,
               AlpacaApi::Reply& reply)
        : identity(identity),
          listed(listed),
          number(number),
          state(state),
          moment(moment),
          reply(reply),
          isGet(request.method == "GET"),
          fields(FormFields::parse(isGet ? request.query : request.body)),
          peer(request.peer),
          needs(member.needs),
          takes(member.takes),
          parameter(member.parameter),
          neutral(member.neutral) {
        reply.serverTransactionId = moment.serverTransactionId;
    }

    // Checks the ids, the parameter and what the member needs, then answers.
    // `self` is this call as its device's kind has it, which its row's answer takes.
    template <class Self>
    void run(Self& self, void (*answer)(Self&)) {
        if (!readId("ClientID", clientId) ||
            !readId("ClientTransactionID", reply.clientTransactionId) || !readParameter()) {
            return;
        }
        if (needs == Needs::Link && !linked(state)) {
            return error(AlpacaApi::Error::NotConnected, notConnectedMessage(state));
        }
        answer(self);
    }

    void value(const Json& v) { answer(&v, 0, ""); }
    void done() { answer(nullptr, 0, ""); }
    void error(int number, const std::string& message) {
        if (!isGet) return answer(nullptr, number, message);
        const Json neutralValue = Json::parse(neutral);
        answer(&neutralValue, number, message);
    }
    void hand(FocuserWork w) {
        w.client = peer.empty() ? "a client" : peer;
        if (clientId != 0) w.client += " (ClientID " + std::to_string(clientId) + ")";
        reply.device = number;
        reply.work = std::move(w);
        done();
    }
    // Answered once the link is as asked (Connected is set synchronously).
    void handAndSettle(FocuserWork w) {
        reply.settleLink = true;
        hand(std::move(w));
    }

    const AlpacaApi::Identity& identity;
    // The device as the server lists it, and its number.
    const AlpacaApi::Device& listed;
    const std::size_t number;
    const State& state;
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
        if (takes == Takes::Nothing) return true;
        const auto text = fields.find(parameter, isGet);
        if (!text) {
            badRequest(std::string("the parameter ") + parameter +
                       " is missing (names of PUT parameters are case-sensitive)");
            return false;
        }
        if (takes == Takes::Bool) {
            const auto on = parseBool(*text);
            if (on) flag = *on;
            if (!on)
                badRequest(std::string(parameter) + " must be true or false, not '" + *text + "'");
            return on.has_value();
        }
        if (!parseSteps(*text, steps)) {
            badRequest(std::string(parameter) + " must be a whole number of steps, not '" + *text +
                       "'");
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
    const bool isGet;
    const FormFields fields;
    std::uint32_t clientId = 0;
    const std::string peer;
    const Needs needs;
    const Takes takes;
    const char* const parameter;
    const char* const neutral;
};

// A call to one of the focusers.
class Call : public DeviceCall<FocuserSnapshot> {
public:
    using DeviceCall::DeviceCall;
    const FocuserSnapshot& focuser = state;
};

// What the management API answers from: the server's devices.
struct Served {
    const std::vector<AlpacaApi::Device>& focusers;
};
bool linked(const Served&) { return true; }
std::string notConnectedMessage(const Served&) { return ""; }

class ServerCall : public DeviceCall<Served> {
public:
    using DeviceCall::DeviceCall;
};

// One kind of device the server offers: the word in its paths, its name in
// the list of devices, and its own members besides those every device has.
template <class C>
struct DeviceType {
    const char* segment;
    const char* name;
    Rows<C> own;
};

// Answers `name` from the first row of `tables` with its method: 405 when
// only another method has it, 404 (saying `unknown`) when none does.
template <class C>
void dispatch(std::initializer_list<Rows<C>> tables, const std::string& name,
              const HttpRequest& request, const std::string& unknown, AlpacaApi::Reply& reply,
              const AlpacaApi::Identity& identity, const AlpacaApi::Device& listed,
              std::size_t number, const typename C::StateType& state,
              const AlpacaApi::Moment& moment) {
    std::string allowed;
    for (const Rows<C>& table : tables) {
        for (const Member<C>& m : table) {
            if (name != m.name) continue;
            if (request.method == m.method) {
                C call(request, m, identity, listed, number, state, moment, reply);
                return call.run(call, m.answer);
            }
            allowed += (allowed.empty() ? "" : ", ") + std::string(m.method);
        }
    }
    reply.response =
        allowed.empty() ? plain(404, unknown) : wrongMethod(request.method, request.path, allowed);
}

// A whole device number as paths write it: no sign, no leading zero.
bool parseNumber(const std::string& text, std::size_t& out) {
    if (text.empty() || text.size() > 9 || (text[0] == '0' && text.size() > 1)) return false;
    std::size_t n = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        n = n * 10 + static_cast<std::size_t>(c - '0');
    }
    out = n;
    return true;
}

// "/setup/v1/focuser/N/setup": true with `number` as written (which may be
// no device of this server's); false for any other path.
bool devicePage(const std::string& path, std::size_t& number) {
    const std::string prefix = std::string(SetupPrefix) + "focuser/";
    const std::string suffix = "/setup";
    if (!startsWith(path, prefix.c_str()) || path.size() <= prefix.size() + suffix.size() ||
        path.compare(path.size() - suffix.size(), suffix.size(), suffix) != 0) {
        return false;
    }
    return parseNumber(path.substr(prefix.size(), path.size() - prefix.size() - suffix.size()),
                       number);
}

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

using K = FocuserWork::Kind;
constexpr Needs Any = Needs::Nothing;
constexpr Needs Link = Needs::Link;
constexpr Takes None = Takes::Nothing;

// The members every device has, whatever its kind: its link and who it is.
template <class C>
const Member<C> CommonMembers[] = {
    {"connected", "GET", Any, None, "", "false", [](C& c) { c.value(linked(c.state)); }},
    {"connected", "PUT", Any, Takes::Bool, "Connected", "",
     [](C& c) { c.handAndSettle(work(c.flag ? K::Connect : K::Disconnect)); }},
    {"connect", "PUT", Any, None, "", "", [](C& c) { c.hand(work(K::Connect)); }},
    {"disconnect", "PUT", Any, None, "", "", [](C& c) { c.hand(work(K::Disconnect)); }},
    {"connecting", "GET", Any, None, "", "false", [](C& c) { c.value(c.state.connecting); }},
    {"name", "GET", Any, None, "", "\"\"", [](C& c) { c.value(c.listed.name); }},
    {"description", "GET", Any, None, "", "\"\"", [](C& c) { c.value(c.identity.description); }},
    {"driverinfo", "GET", Any, None, "", "\"\"", [](C& c) { c.value(c.identity.driverInfo); }},
    {"driverversion", "GET", Any, None, "", "\"\"",
     [](C& c) { c.value(c.identity.driverVersion); }},
    {"interfaceversion", "GET", Any, None, "", "0",
     [](C& c) { c.value(AlpacaApi::InterfaceVersion); }},
    {"supportedactions", "GET", Any, None, "", "[]", [](C& c) { c.value(Json::array()); }},
    {"action", "PUT", Any, None, "", "",
     [](C& c) { c.error(AlpacaApi::Error::ActionNotImplemented, "this device has no actions"); }},
    {"commandblind", "PUT", Any, None, "", "",
     [](C& c) { c.error(AlpacaApi::Error::NotImplemented, "this device takes no raw commands"); }},
    {"commandbool", "PUT", Any, None, "", "",
     [](C& c) { c.error(AlpacaApi::Error::NotImplemented, "this device takes no raw commands"); }},
    {"commandstring", "PUT", Any, None, "", "",
     [](C& c) { c.error(AlpacaApi::Error::NotImplemented, "this device takes no raw commands"); }},
};

// The focuser's own members.
const Member<Call> FocuserMembers[] = {
    // Known without the link: its capabilities.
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
};

// The kinds of device this server offers: another (a rotator, a switch)
// is a row here with its own members, a call over its own state, and its
// devices beside the focusers.
const DeviceType<Call> Focusers = {"focuser", "Focuser", rows(FocuserMembers)};

// The management API.
const Member<ServerCall> ManagementMembers[] = {
    {"/management/apiversions", "GET", Any, None, "", "[]",
     [](ServerCall& c) { c.value(Json::array({1})); }},
    {"/management/v1/description", "GET", Any, None, "", "{}",
     [](ServerCall& c) {
         const AlpacaApi::Identity& id = c.identity;
         c.value({{"ServerName", id.serverName},
                  {"Manufacturer", id.manufacturer},
                  {"ManufacturerVersion", id.manufacturerVersion},
                  {"Location", id.location}});
     }},
    {"/management/v1/configureddevices", "GET", Any, None, "", "[]",
     [](ServerCall& c) {
         Json devices = Json::array();
         const auto& focusers = c.state.focusers;
         for (std::size_t n = 0; n < focusers.size(); ++n) {
             devices.push_back({{"DeviceName", focusers[n].name},
                                {"DeviceType", Focusers.name},
                                {"DeviceNumber", n},
                                {"UniqueID", focusers[n].uniqueId}});
         }
         c.value(devices);
     }},
};

}  // namespace

AlpacaApi::AlpacaApi(Identity identity, std::vector<Device> focusers, Guard guard)
    : identity(std::move(identity)),
      focusers(std::move(focusers)),
      guard(std::move(guard)),
      browsers(this->guard.hostNames) {}

bool AlpacaApi::needsSerialPorts(const HttpRequest& request) {
    // A form a page refuses is answered with the page again, ports and all.
    std::size_t ignored = 0;
    return (request.method == "GET" || request.method == "POST") &&
           (request.path == "/setup" || devicePage(request.path, ignored));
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

std::string AlpacaApi::served() const {
    const std::string type = Focusers.segment;
    if (focusers.empty()) return "no " + type + "s";
    if (focusers.size() == 1) return type + " 0 only";
    return type + "s 0 to " + std::to_string(focusers.size() - 1);
}

AlpacaApi::Reply AlpacaApi::handle(const HttpRequest& request, const States& states,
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
    std::size_t number = 0;
    const bool ownPage = devicePage(path, number);
    if (path == "/setup" && focusers.size() != 1) {
        if (request.method != "GET") {
            // Which focuser a form posted here is for, no one could say.
            reply.response = plain(405, request.method +
                                            " is not answered at /setup: each "
                                            "focuser's forms are on its own page");
            reply.response.headers.emplace_back("Allow", "GET");
            return reply;
        }
        std::vector<SetupPage::Shown> all;
        for (std::size_t n = 0; n < focusers.size(); ++n) all.push_back(shown(n, states));
        reply.response = SetupPage::list(all, moment.serialPorts);
        return reply;
    }
    if (path == "/setup" || (ownPage && number < focusers.size())) {
        reply.device = number;
        reply.response = setupForm(request, number, states, moment, reply.work);
        return reply;
    }
    if (ownPage || startsWith(path, SetupPrefix)) {
        reply.response = plain(404, "no setup page at " + path + ": this server has " + served() +
                                        " (/setup lists them)");
        return reply;
    }

    if (startsWith(path, ManagementPrefix)) {
        static const Device none;
        dispatch<ServerCall>({rows(ManagementMembers)}, path, request,
                             "no such management request: " + path, reply, identity, none, 0,
                             Served{focusers}, moment);
        return reply;
    }
    if (!startsWith(path, DevicePrefix)) {
        reply.response = plain(404, "nothing is served at " + path);
        return reply;
    }
    // /api/v1/TYPE/N/MEMBER
    const std::size_t typeAt = std::strlen(DevicePrefix);
    const std::size_t numberAt = path.find('/', typeAt);
    const std::size_t memberAt =
        numberAt == std::string::npos ? std::string::npos : path.find('/', numberAt + 1);
    const std::string type = path.substr(typeAt, numberAt - typeAt);
    if (type != Focusers.segment || memberAt == std::string::npos ||
        !parseNumber(path.substr(numberAt + 1, memberAt - numberAt - 1), number) ||
        number >= focusers.size()) {
        reply.response = plain(404, "no such device at " + path + ": this server has " + served());
        return reply;
    }
    dispatch<Call>({rows(CommonMembers<Call>), Focusers.own}, path.substr(memberAt + 1), request,
                   "a focuser has no member at " + path + " (the path is lower case)", reply,
                   identity, focusers[number], number, states(number), moment);
    return reply;
}

SetupPage::Shown AlpacaApi::shown(std::size_t device, const States& states) const {
    SetupPage::Shown s;
    s.number = device;
    s.name = focusers[device].name;
    s.focuser = &states(device);
    s.of = focusers.size();
    return s;
}

HttpResponse AlpacaApi::setupForm(const HttpRequest& request, std::size_t device,
                                  const States& states, const Moment& moment,
                                  FocuserWork& handed) const {
    const std::string& path = request.path;
    const std::string& token = guard.formToken;
    const SetupPage::Shown page = shown(device, states);
    const FocuserSnapshot& focuser = *page.focuser;
    if (request.method == "GET") {
        return SetupPage::render(page, moment.serialPorts, "", token, moment.now);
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
        HttpResponse refused =
            SetupPage::render(page, moment.serialPorts, refusal, token, moment.now);
        refused.status = status;
        return refused;
    }
    // Back to the page, so that reloading it does not send the form again.
    HttpResponse r = plain(303, "done: see " + path);
    r.headers.emplace_back("Location", path);
    return r;
}
