// libFuzzer target for the Alpaca protocol: any request, as bytes, against
// any state of a server's focusers. The first byte picks the state; the rest
// is "METHOD\nPATH\nQUERY\nBODY". The answer must always be a well-formed
// one, a focuser is handed work only where the protocol allows it, and only
// the focuser the request addresses is read.
#include <cstdint>
#include <cstdlib>
#include <string>

#include <nlohmann/json.hpp>

#include "alpaca/AlpacaApi.h"

namespace {

void require(bool condition) {
    if (!condition) std::abort();
}

// Cuts rest at the first newline and drops the newline. With none left, find gives npos, so the
// whole text is the line and rest becomes empty: "GET\n/x" yields method "GET", path "/x", and an
// empty query and body.
std::string takeLine(std::string& rest) {
    const std::size_t end = rest.find('\n');
    std::string line = rest.substr(0, end);
    rest = end == std::string::npos ? "" : rest.substr(end + 1);
    return line;
}

const AlpacaApi& api() {
    static const AlpacaApi instance = [] {
        AlpacaApi::Identity id;
        id.name = "Tovarin Focuser";
        id.largestMove = 999999;
        return AlpacaApi(id, {{"Tovarin Focuser 0", "fuzz-0"}, {"Tovarin Focuser 1", "fuzz-1"}});
    }();
    return instance;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::uint8_t pick = data[0];
    FocuserSnapshot focuser;
    focuser.connected = pick & 1;
    focuser.moving = focuser.connected && (pick & 2);
    focuser.connecting = !focuser.connected && (pick & 2);
    focuser.haveTemperature = pick & 4;
    focuser.motionFault = pick & 8 ? 209 : 0;
    focuser.maxStep = pick & 16 ? 60000 : 0;
    focuser.position = focuser.maxStep / 2;
    focuser.linkNote = pick & 32 ? "the focuser went away <&>" : "";
    focuser.storedPort = "/dev/ttyUSB0";

    std::string rest(reinterpret_cast<const char*>(data) + 1, size - 1);
    HttpRequest request;
    request.method = takeLine(rest);
    request.path = takeLine(rest);
    request.query = takeLine(rest);
    request.contentType = "application/x-www-form-urlencoded";
    request.body = rest;

    AlpacaApi::Moment moment;
    moment.serverTransactionId = 1u + pick;
    moment.timeStamp = "2026-12-24T00:00:00.000Z";
    moment.serialPorts = {{"/dev/ttyUSB0", "", true, {0}}, {rest.substr(0, 16), "", false, {1}}};
    // Focuser 1 stands apart, connected and standing.
    FocuserSnapshot other;
    other.connected = true;
    other.maxStep = 60000;
    bool readOther = false;
    bool readFirst = false;
    const AlpacaApi::Reply reply = api().handle(
        request,
        [&](std::size_t n) -> const FocuserSnapshot& {
            require(n < 2);
            (n == 0 ? readFirst : readOther) = true;
            return n == 0 ? focuser : other;
        },
        moment);
    const bool device = request.path.rfind("/api/", 0) == 0;
    if (device) require(!(readFirst && readOther));
    if (reply.work.kind != FocuserWork::Kind::None) require(reply.device == 0 || reply.device == 1);
    // Work is decided on the state of the focuser that takes it.
    if (reply.work.kind != FocuserWork::Kind::None)
        require(reply.device == 0 ? readFirst : readOther);
    const FocuserSnapshot& decided = reply.device == 1 ? other : focuser;

    const HttpResponse& r = reply.response;
    const int status = r.status;
    require(status == 200 || status == 302 || status == 303 || status == 400 || status == 403 ||
            status == 404 || status == 405 || status == 409);
    require(!r.body.empty());
    if (r.contentType == "application/json") {
        require(status == 200);
        const auto j = nlohmann::json::parse(r.body);
        require(j.at("ServerTransactionID") == moment.serverTransactionId);
        require(j.at("ClientTransactionID").is_number_unsigned());
        require(j.at("ErrorNumber").is_number_integer());
        require(j.at("ErrorMessage").is_string());
        if (j.at("ErrorNumber") != 0) require(reply.work.kind == FocuserWork::Kind::None);
        // ASCOM's clients throw on any message, so none goes with success.
        if (j.at("ErrorNumber") == 0) require(j.at("ErrorMessage") == "");
        if (request.method == "GET") require(j.contains("Value"));
    }
    if (status != 200 && status != 303) require(reply.work.kind == FocuserWork::Kind::None);
    switch (reply.work.kind) {
        case FocuserWork::Kind::Move:
            require(decided.connected && !decided.moving);
            require(reply.work.target >= 0 && reply.work.target <= decided.maxStep);
            break;
        case FocuserWork::Kind::Halt:
            require(decided.connected);
            break;
        case FocuserWork::Kind::StorePort:
            require(!decided.connected && !decided.connecting && !reply.work.port.empty());
            break;
        default:
            break;
    }
    // What a page shows from the state is escaped, whatever it holds.
    if (r.contentType.rfind("text/html", 0) == 0) require(r.body.find("<&>") == std::string::npos);
    return 0;
}
