#include "alpaca/AlpacaApi.h"

#include <nlohmann/json.hpp>

#include <cstring>
#include <limits>
#include <optional>

#include "alpaca/FormFields.h"
#include "alpaca/SetupPage.h"
#include "services/StatusText.h"

namespace {

using Json = nlohmann::ordered_json;

constexpr char DevicePrefix[] = "/api/v1/";
constexpr char FocuserPrefix[] = "/api/v1/focuser/0/";

// Every member of a focuser and the methods it answers.
struct Member {
    const char* name;
    bool get;
    bool put;
};
constexpr Member Members[] = {
    {"action", false, true},        {"commandblind", false, true},
    {"commandbool", false, true},   {"commandstring", false, true},
    {"connected", true, true},      {"connect", false, true},
    {"disconnect", false, true},    {"connecting", true, false},
    {"description", true, false},   {"driverinfo", true, false},
    {"driverversion", true, false}, {"interfaceversion", true, false},
    {"name", true, false},          {"supportedactions", true, false},
    {"devicestate", true, false},   {"absolute", true, false},
    {"ismoving", true, false},      {"maxincrement", true, false},
    {"maxstep", true, false},       {"position", true, false},
    {"stepsize", true, false},      {"tempcompavailable", true, false},
    {"tempcomp", true, true},       {"temperature", true, false},
    {"halt", false, true},          {"move", false, true},
};

const Member* findMember(const std::string& name) {
    for (const Member& m : Members) {
        if (name == m.name) return &m;
    }
    return nullptr;
}

bool startsWith(const std::string& text, const char* prefix) {
    return text.compare(0, std::strlen(prefix), prefix) == 0;
}

HttpResponse plain(int status, std::string text) {
    HttpResponse r;
    r.status = status;
    r.contentType = "text/plain; charset=utf-8";
    r.body = std::move(text) + "\n";
    return r;
}

HttpResponse wrongMethod(const std::string& method, const std::string& path, const char* allowed) {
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

enum class Parsed { Good, Bad, OutOfRange };

// A whole decimal, optionally signed. One too large for an int is a
// number all the same, and outside every limit.
Parsed parseInt(const std::string& text, long long& out) {
    std::size_t i = text.empty() || (text[0] != '-' && text[0] != '+') ? 0 : 1;
    if (i == text.size()) return Parsed::Bad;
    long long value = 0;
    bool huge = false;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        if (c < '0' || c > '9') return Parsed::Bad;
        if (value > 1'000'000'000'000LL) huge = true;
        if (!huge) value = value * 10 + (c - '0');
    }
    if (huge) return Parsed::OutOfRange;
    out = text[0] == '-' ? -value : value;
    return Parsed::Good;
}

FocuserWork work(FocuserWork::Kind kind, int target = 0, std::string port = "") {
    FocuserWork w;
    w.kind = kind;
    w.target = target;
    w.port = std::move(port);
    return w;
}

std::optional<bool> parseBool(const std::string& text) {
    std::string lower;
    for (char c : text) lower += c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c;
    if (lower == "true") return true;
    if (lower == "false") return false;
    return std::nullopt;
}

Json body(const Json* value, std::uint32_t client, std::uint32_t server, int number,
          const std::string& message) {
    Json j;
    if (value != nullptr) j["Value"] = *value;
    j["ClientTransactionID"] = client;
    j["ServerTransactionID"] = server;
    j["ErrorNumber"] = number;
    j["ErrorMessage"] = message;
    return j;
}

std::string notConnectedMessage(const FocuserSnapshot& f) {
    std::string m =
        f.connecting ? "the focuser is still connecting" : "the focuser is not connected";
    if (!f.linkNote.empty()) m += ": " + f.linkNote;
    return m;
}

// One request that reached a member: its parameters and how to answer it.
class Call {
public:
    Call(const HttpRequest& request, AlpacaApi::Reply& reply, std::uint32_t server)
        : isGet(request.method == "GET"),
          fields(FormFields::parse(isGet ? request.query : request.body)),
          reply(reply) {
        reply.serverTransactionId = server;
    }

    // False, with the 400 already set, when ClientID or ClientTransactionID
    // is present and not an unsigned 32-bit number.
    bool readIds() {
        std::uint32_t ignored = 0;
        return readId("ClientID", ignored) &&
               readId("ClientTransactionID", reply.clientTransactionId);
    }

    std::optional<std::string> parameter(const char* name) const {
        return fields.find(name, isGet);
    }

    // The named parameter as a boolean; nullopt, with the 400 set, when
    // missing or not one.
    std::optional<bool> boolParameter(const char* name) {
        auto text = parameter(name);
        if (!text) return missing(name), std::nullopt;
        auto value = parseBool(*text);
        if (!value) badRequest(std::string(name) + " must be true or false, not '" + *text + "'");
        return value;
    }

    void missing(const char* name) {
        badRequest(std::string("the parameter ") + name + " is missing (names of PUT parameters " +
                   "are case-sensitive)");
    }
    void badRequest(const std::string& why) { reply.response = plain(400, why); }

    void value(const Json& v, const std::string& note = "") { answer(&v, 0, note); }
    void done() { answer(nullptr, 0, ""); }
    void error(int number, const std::string& message) { answer(nullptr, number, message); }
    void hand(FocuserWork work) {
        reply.work = std::move(work);
        done();
    }

    const bool isGet;

private:
    bool readId(const char* name, std::uint32_t& out) {
        auto text = parameter(name);
        if (!text || parseUint32(*text, out)) return true;
        badRequest(std::string(name) + " must be a whole number from 0 to 4294967295, not '" +
                   *text + "'");
        return false;
    }

    void answer(const Json* v, int number, const std::string& message) {
        reply.response.status = 200;
        reply.response.contentType = "application/json";
        reply.response.body =
            body(v, reply.clientTransactionId, reply.serverTransactionId, number, message).dump();
    }

    FormFields fields;
    AlpacaApi::Reply& reply;
};

}  // namespace

AlpacaApi::AlpacaApi(Identity identity) : identity(std::move(identity)) {}

bool AlpacaApi::needsSerialPorts(const HttpRequest& request) {
    return request.method == "GET" && (request.path == "/setup" || request.path == SetupPath);
}

std::string AlpacaApi::driverErrorMessage(int code) { return statusText(code); }

void AlpacaApi::haltFailed(Reply& reply, int rc) {
    reply.response.body = body(nullptr, reply.clientTransactionId, reply.serverTransactionId,
                               Error::DriverErrorBase + rc, driverErrorMessage(rc))
                              .dump();
}

AlpacaApi::Reply AlpacaApi::handle(const HttpRequest& request, const FocuserSnapshot& focuser,
                                   const Moment& moment) const {
    Reply reply;
    const std::string& path = request.path;

    if (path == "/") {
        reply.response = plain(302, "the setup page is at /setup");
        reply.response.headers.emplace_back("Location", "/setup");
        return reply;
    }
    if (path == "/setup" || path == SetupPath) {
        if (request.method == "GET") {
            reply.response = SetupPage::render(focuser, moment.serialPorts, "");
            return reply;
        }
        if (request.method != "POST") {
            reply.response = wrongMethod(request.method, path, "GET, POST");
            return reply;
        }
        const FormFields form = FormFields::parse(request.body);
        const std::string action = form.find("action", false).value_or("");
        const std::string port = form.find("port", false).value_or("");
        std::string refusal;
        if (action == "store") {
            if (focuser.connected || focuser.connecting) {
                refusal = "Disconnect first: the port can change only while the link is closed.";
            } else if (port.empty()) {
                refusal = "Give the name of a serial port to store.";
            } else {
                reply.work = work(FocuserWork::Kind::StorePort, 0, port);
            }
        } else if (action == "connect") {
            reply.work.kind = FocuserWork::Kind::Connect;
        } else if (action == "disconnect") {
            reply.work.kind = FocuserWork::Kind::Disconnect;
        } else {
            refusal = "The form asked for nothing this page does.";
        }
        if (!refusal.empty()) {
            reply.response = SetupPage::render(focuser, moment.serialPorts, refusal);
            reply.response.status = 409;
            return reply;
        }
        // Back to the page, so that reloading it does not send the form again.
        reply.response = plain(303, "done: see " + path);
        reply.response.headers.emplace_back("Location", path);
        return reply;
    }

    const bool management = startsWith(path, "/management/");
    if (!management && !startsWith(path, DevicePrefix)) {
        reply.response = plain(404, "nothing is served at " + path);
        return reply;
    }
    const Member* member = nullptr;
    if (!management) {
        if (!startsWith(path, FocuserPrefix)) {
            reply.response =
                plain(404, "no such device at " + path + ": this server has focuser 0 only");
            return reply;
        }
        member = findMember(path.substr(std::strlen(FocuserPrefix)));
        if (member == nullptr) {
            reply.response =
                plain(404, "a focuser has no member at " + path + " (the path is lower case)");
            return reply;
        }
    } else if (path != "/management/apiversions" && path != "/management/v1/description" &&
               path != "/management/v1/configureddevices") {
        reply.response = plain(404, "no such management request: " + path);
        return reply;
    }

    const bool get = request.method == "GET";
    const bool put = request.method == "PUT";
    if (management || !member->put) {
        if (!get) return reply.response = wrongMethod(request.method, path, "GET"), reply;
    } else if (!member->get) {
        if (!put) return reply.response = wrongMethod(request.method, path, "PUT"), reply;
    } else if (!get && !put) {
        return reply.response = wrongMethod(request.method, path, "GET, PUT"), reply;
    }

    Call call(request, reply, moment.serverTransactionId);
    if (!call.readIds()) return reply;

    if (management) {
        if (path == "/management/apiversions") {
            call.value(Json::array({1}));
        } else if (path == "/management/v1/description") {
            call.value({{"ServerName", identity.serverName},
                        {"Manufacturer", identity.manufacturer},
                        {"ManufacturerVersion", identity.manufacturerVersion},
                        {"Location", identity.location}});
        } else {
            call.value(Json::array({{{"DeviceName", identity.name},
                                     {"DeviceType", "Focuser"},
                                     {"DeviceNumber", DeviceNumber},
                                     {"UniqueID", identity.uniqueId}}}));
        }
        return reply;
    }

    const std::string name = member->name;
    const bool linked = focuser.connected;

    if (!get) {
        if (name == "connected") {
            auto on = call.boolParameter("Connected");
            if (!on) return reply;
            call.hand(work(*on ? FocuserWork::Kind::Connect : FocuserWork::Kind::Disconnect));
        } else if (name == "connect") {
            call.hand(work(FocuserWork::Kind::Connect));
        } else if (name == "disconnect") {
            call.hand(work(FocuserWork::Kind::Disconnect));
        } else if (name == "action") {
            call.error(Error::ActionNotImplemented, "this focuser has no actions");
        } else if (name == "tempcomp") {
            auto on = call.boolParameter("TempComp");
            if (!on) return reply;
            if (*on) {
                call.error(Error::NotImplemented,
                           "this focuser has no temperature compensation (TempCompAvailable is "
                           "false)");
            } else {
                call.done();
            }
        } else if (name == "halt") {
            if (!linked)
                return call.error(Error::NotConnected, notConnectedMessage(focuser)), reply;
            call.hand(work(FocuserWork::Kind::Halt));
        } else if (name == "move") {
            auto text = call.parameter("Position");
            if (!text) return call.missing("Position"), reply;
            long long target = 0;
            const Parsed parsed = parseInt(*text, target);
            if (parsed == Parsed::Bad) {
                call.badRequest("Position must be a whole number of steps, not '" + *text + "'");
                return reply;
            }
            if (!linked)
                return call.error(Error::NotConnected, notConnectedMessage(focuser)), reply;
            if (parsed == Parsed::OutOfRange || target < 0 || target > focuser.maxStep) {
                call.error(Error::InvalidValue, "the position " + *text + " is outside 0 to " +
                                                    std::to_string(focuser.maxStep));
            } else if (focuser.moving) {
                call.error(Error::InvalidOperation,
                           "a move is under way: halt it, or wait until IsMoving is false");
            } else {
                call.hand(work(FocuserWork::Kind::Move, static_cast<int>(target)));
            }
        } else {
            call.error(Error::NotImplemented, "this focuser takes no raw commands");
        }
        return reply;
    }

    // Identity and capabilities, known without the link.
    // A link that closed on its own says why, though reading it is no error.
    if (name == "connected") return call.value(linked, linked ? "" : focuser.linkNote), reply;
    if (name == "connecting") return call.value(focuser.connecting), reply;
    if (name == "name") return call.value(identity.name), reply;
    if (name == "description") return call.value(identity.description), reply;
    if (name == "driverinfo") return call.value(identity.driverInfo), reply;
    if (name == "driverversion") return call.value(identity.driverVersion), reply;
    if (name == "interfaceversion") return call.value(InterfaceVersion), reply;
    if (name == "supportedactions") return call.value(Json::array()), reply;
    if (name == "absolute") return call.value(true), reply;
    if (name == "tempcompavailable" || name == "tempcomp") return call.value(false), reply;
    if (name == "stepsize") {
        call.error(Error::NotImplemented, "the focuser does not say how far one step moves");
        return reply;
    }

    // The rest is the focuser's state, which only the link gives.
    if (!linked) return call.error(Error::NotConnected, notConnectedMessage(focuser)), reply;
    if (name == "position") {
        if (focuser.motionFault != 0) {
            call.error(Error::DriverErrorBase + focuser.motionFault,
                       driverErrorMessage(focuser.motionFault));
        } else {
            call.value(focuser.position);
        }
    } else if (name == "ismoving") {
        call.value(focuser.moving);
    } else if (name == "maxstep") {
        call.value(focuser.maxStep);
    } else if (name == "maxincrement") {
        call.value(identity.largestMove > 0 && identity.largestMove < focuser.maxStep
                       ? identity.largestMove
                       : focuser.maxStep);
    } else if (name == "temperature") {
        if (focuser.haveTemperature) {
            call.value(focuser.temperature);
        } else {
            call.error(Error::ValueNotSet, "the focuser has given no temperature reading yet");
        }
    } else {  // devicestate
        Json state = Json::array({{{"Name", "IsMoving"}, {"Value", focuser.moving}}});
        // As the members answer: a Position that fails is no number here.
        if (focuser.motionFault == 0) {
            state.push_back({{"Name", "Position"}, {"Value", focuser.position}});
        }
        if (focuser.haveTemperature) {
            state.push_back({{"Name", "Temperature"}, {"Value", focuser.temperature}});
        }
        state.push_back({{"Name", "TimeStamp"}, {"Value", moment.timeStamp}});
        call.value(state);
    }
    return reply;
}
