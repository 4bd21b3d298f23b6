/*
 * Hands hand-built requests and focuser snapshots to AlpacaApi and checks the answer: status,
 * headers, JSON or page, and the work the reply asks the caller to do. No socket, serial port or
 * clock takes part; the small builders at the top supply identity, guard, snapshots and a fixed
 * moment. Many tests are tables walked by one loop, so a new rule is often just a new row.
 * Single-focuser tests mostly go through a free ask() that makes a fresh AlpacaApi for each
 * request, while SeveralFocusersTest has its own ask() over three focusers, which also records
 * whose state was read. The last test covers form decoding by itself.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <vector>

#include "alpaca/AlpacaApi.h"
#include "alpaca/FormFields.h"
#include "alpaca/SetupPage.h"
#include "services/Utf8Text.h"

namespace {

using Json = nlohmann::json;
using Kind = FocuserWork::Kind;

// Stands in Answer::errorNumber for an answer that was not JSON, such as a page or a plain-text
// refusal. It is negative so that one comparison tells it from 0, which is success, and from the
// positive error numbers.
constexpr int NoJson = -1;

AlpacaApi::Identity identity() {
    AlpacaApi::Identity id;
    id.name = "Tovarin Focuser";
    id.description = "Tovarin Focuser";
    id.driverInfo = "https://tovarin.example";
    id.driverVersion = "1.0";
    id.manufacturerVersion = "1.0.0";
    id.location = "observatory";
    // Above linked()'s travel of 60000, so the maxincrement case, which expects 60000, can tell
    // the focuser's travel from this figure.
    id.largestMove = 999999;
    return id;
}

// An open link with the focuser standing still. The tables expect these very figures back (1000,
// 60000 and 12.5), so a change here has to be made in their rows as well.
FocuserSnapshot linked() {
    FocuserSnapshot f;
    f.connected = true;
    f.position = 1000;
    f.maxStep = 60000;
    f.haveTemperature = true;
    f.temperature = 12.5;
    f.storedPort = "/dev/ttyUSB0";
    return f;
}

// A closed link that still has its port stored; everything else stays at the snapshot's defaults.
FocuserSnapshot unlinked() {
    FocuserSnapshot f;
    f.storedPort = "/dev/ttyUSB0";
    return f;
}

// A reply with its JSON already parsed. For a page or a plain-text refusal json stays null and
// errorNumber stays NoJson, so a test must look at the status before it reads members with at(),
// which throws on null.
struct Answer {
    AlpacaApi::Reply reply;
    Json json;
    int errorNumber = NoJson;
};

// The page test counts how often this text occurs and compares that with the number of forms, so
// it has to be a string the page would not contain for another reason.
constexpr char Token[] = "f0rm-t0ken";

// This machine is "telescope"; the port rule refuses a folder.
AlpacaApi::Guard guard() {
    AlpacaApi::Guard g;
    // The mixed case matters: a Host of telescope.local. in small letters, with a closing dot and
    // a port, is expected to match the second name.
    g.hostNames = {"telescope", "Telescope.Local"};
    g.formToken = Token;
    // Gives the reason a port name is refused, or an empty text to accept it. /tmp is the one name
    // refused, so the form tests need no real device.
    g.portRefusal = [](const std::string& name) {
        return name == "/tmp" ? std::string("/tmp is a folder, not a serial port") : "";
    };
    return g;
}

constexpr char FirstUniqueId[] = "0b6b2e3a-4c5d-4e6f-8a7b-9c0d1e2f3a4b";

// What the caller knows at the time of a request. The time stamp is fixed so that the devicestate
// rows can compare it literally, and `server` is the transaction number the answer has to carry.
AlpacaApi::Moment moment(std::uint32_t server) {
    AlpacaApi::Moment m;
    m.serverTransactionId = server;
    m.timeStamp = "2026-12-24T08:00:00.000Z";
    // Each port is its name, the device that name leads to, whether it is a USB adapter, and the
    // numbers of the focusers that have it stored. The second has a name unlike its device, with
    // angle brackets in it, so the page has to show an arrow and escape the name; the third is
    // neither USB nor stored and leads to itself.
    m.serialPorts = {{"/dev/ttyUSB0", "/dev/ttyUSB0", true, {0}},
                     {"/dev/serial/by-id/usb-<Tovarin>", "/dev/ttyUSB1", true, {}},
                     {"/dev/ttyS0", "/dev/ttyS0", false, {}}};
    return m;
}

// Puts one request to a new AlpacaApi with a single focuser, so nothing carries over from an
// earlier request. The snapshot is read by reference through the callback while handle() runs; a
// temporary passed here lives until the call of ask() is over, which is long enough.
Answer ask(const HttpRequest& request, const FocuserSnapshot& focuser = linked(),
           std::uint32_t server = 7) {
    AlpacaApi api(identity(), {{"Tovarin Focuser", FirstUniqueId}}, guard());
    Answer a;
    a.reply = api.handle(
        request, [&](std::size_t) -> const FocuserSnapshot& { return focuser; }, moment(server));
    // Pages and plain-text refusals are left unparsed. A JSON answer without an ErrorNumber makes
    // at() throw, which fails the test.
    if (a.reply.response.contentType == "application/json") {
        a.json = Json::parse(a.reply.response.body);
        a.errorNumber = a.json.at("ErrorNumber").get<int>();
    }
    return a;
}

// Leaves host, origin and referer as HttpRequest has them by default, which the guard lets pass as
// a client program; the guard test sets them itself afterwards.
HttpRequest request(const std::string& method, const std::string& path,
                    const std::string& query = "", const std::string& type = "",
                    const std::string& body = "") {
    HttpRequest r;
    r.method = method;
    r.path = path;
    r.query = query;
    r.contentType = type;
    r.body = body;
    return r;
}

HttpRequest get(const std::string& member, const std::string& query = "") {
    return request("GET", "/api/v1/focuser/0/" + member, query);
}

// Parameters go in the body as a form. One row of the member table puts them in the query on
// purpose and expects 400.
HttpRequest put(const std::string& member, const std::string& body = "") {
    return request("PUT", "/api/v1/focuser/0/" + member, "", "application/x-www-form-urlencoded",
                   body);
}

struct RouteCase {
    const char* method;
    const char* path;
    int status;
};

// Separates a path that does not exist from one asked with the wrong method: the first is 404, the
// second 405 with an Allow header. Position with a capital P is 404, while DELETE on move is 405
// because move exists. HEAD is not taken for a GET.
TEST(AlpacaApiTest, PathsAreLowerCaseAndMethodsBelongToTheirMembers) {
    const RouteCase cases[] = {
        {"GET", "/api/v1/focuser/0/position", 200},
        {"GET", "/api/v1/Focuser/0/position", 404},
        {"GET", "/api/V1/focuser/0/position", 404},
        {"GET", "/api/v1/focuser/0/Position", 404},
        {"GET", "/api/v1/focuser/1/position", 404},
        {"GET", "/api/v1/camera/0/position", 404},
        {"GET", "/api/v1/focuser/0/", 404},
        {"GET", "/api/v1/focuser/0/position/", 404},
        {"GET", "/api/v1/focuser/0/nosuchmember", 404},
        {"GET", "/api/v2/focuser/0/position", 404},
        {"GET", "/nowhere", 404},
        {"GET", "/management/v1/nothing", 404},
        {"POST", "/api/v1/focuser/0/position", 405},
        {"DELETE", "/api/v1/focuser/0/move", 405},
        {"PUT", "/api/v1/focuser/0/position", 405},
        {"GET", "/api/v1/focuser/0/halt", 405},
        {"HEAD", "/api/v1/focuser/0/connected", 405},
        {"PUT", "/management/apiversions", 405},
        {"DELETE", "/setup", 405},
        {"GET", "/management/apiversions", 200},
        {"GET", "/management/v1/description", 200},
        {"GET", "/management/v1/configureddevices", 200},
        {"GET", "/setup", 200},
        {"GET", "/setup/v1/focuser/0/setup", 200},
    };
    for (const auto& c : cases) {
        const Answer a = ask(request(c.method, c.path));
        EXPECT_EQ(a.reply.response.status, c.status) << c.method << " " << c.path;
        EXPECT_EQ(a.reply.work.kind, Kind::None) << c.method << " " << c.path;
        if (c.status >= 400) {
            // rfind with a start of 0 is a prefix test, so a charset after the type does not
            // matter.
            EXPECT_EQ(a.reply.response.contentType.rfind("text/plain", 0), 0u) << c.path;
            EXPECT_FALSE(a.reply.response.body.empty()) << c.path;
        }
        if (c.status == 405) {
            // Stops the test when the header is missing, as headers[0] below would then read past
            // the end.
            ASSERT_EQ(a.reply.response.headers.size(), 1u) << c.method << " " << c.path;
            EXPECT_EQ(a.reply.response.headers[0].first, "Allow");
        }
    }
}

// `echoed` is the ClientTransactionID expected back, 0 when the request gave none that counts; it
// is not looked at when the status is 400.
struct IdCase {
    HttpRequest request;
    int status;
    std::uint32_t echoed;
};

// The ids are unsigned 32-bit numbers: 4294967295 comes back as it is and 4294967296 is refused.
// Leading zeros pass, so 0042 comes back as 42, but a minus sign, a space, a fraction or an empty
// value gives 400. A bad ClientID spoils the request even beside a good ClientTransactionID. GET
// names match in any case, while a PUT has to spell them exactly, and a name in the wrong case is
// ignored along with its value.
TEST(AlpacaApiTest, TransactionIdsAreCheckedAndEchoed) {
    const IdCase cases[] = {
        {get("position"), 200, 0},
        {get("position", "ClientID=1&ClientTransactionID=42"), 200, 42},
        {get("position", "clientid=1&clienttransactionid=43"), 200, 43},
        {get("position", "CLIENTTRANSACTIONID=4294967295"), 200, 4294967295u},
        {get("position", "ClientTransactionID=0042"), 200, 42},
        {get("position", "ClientTransactionID=4294967296"), 400, 0},
        {get("position", "ClientTransactionID=-1"), 400, 0},
        {get("position", "ClientTransactionID="), 400, 0},
        {get("position", "ClientTransactionID=%201"), 400, 0},
        {get("position", "ClientTransactionID=1.0"), 400, 0},
        {get("position", "ClientTransactionID=abc"), 400, 0},
        {get("position", "ClientID=x&ClientTransactionID=5"), 400, 0},
        {get("position", "clientid=+1"), 400, 0},
        {get("position", "ClientTransactionID=9&Other=whatever"), 200, 9},
        {put("halt", "ClientID=3&ClientTransactionID=44"), 200, 44},
        // PUT names are case-sensitive: a badly cased id is no id at all.
        {put("halt", "clienttransactionid=45"), 200, 0},
        {put("halt", "clientid=nonsense&CLIENTTRANSACTIONID=x"), 200, 0},
        {put("halt", "ClientTransactionID=x"), 400, 0},
        {put("halt", "ClientID=-3"), 400, 0},
        {request("GET", "/management/apiversions", "ClientTransactionID=46"), 200, 46},
        {request("GET", "/management/apiversions", "ClientID=bad"), 400, 0},
    };
    for (const auto& c : cases) {
        const std::string what = c.request.method + " " + c.request.query + c.request.body;
        // A server number other than ask()'s default shows that the answer takes it from the
        // moment of this request.
        const Answer a = ask(c.request, linked(), 1234);
        EXPECT_EQ(a.reply.response.status, c.status) << what;
        // A refusal is not JSON, so the lookups below would throw on a null json.
        if (c.status != 200) {
            EXPECT_EQ(a.reply.work.kind, Kind::None) << what;
            continue;
        }
        EXPECT_EQ(a.json.at("ClientTransactionID").get<std::uint32_t>(), c.echoed) << what;
        EXPECT_EQ(a.json.at("ServerTransactionID").get<std::uint32_t>(), 1234u) << what;
    }
}

// One request against one state. Status 400 goes with NoJson, since a parameter that cannot be
// read gets no Alpaca answer at all; what the focuser cannot do comes as 200 with an error number.
struct MemberCase {
    const char* what;
    HttpRequest request;
    FocuserSnapshot focuser;
    int status;
    int errorNumber;
    const char* value;  // the Value as JSON text, nullptr for none
    Kind work;
    int target;
};

// Works on its own copy, so one state can be derived from another without changing it. As `change`
// is a plain function pointer, it takes only lambdas that capture nothing.
FocuserSnapshot with(FocuserSnapshot f, void (*change)(FocuserSnapshot&)) {
    change(f);
    return f;
}

// Runs the members in the states that change their answers: connected or not, moving, with a
// fault, with and without a temperature. It checks the answer and the work asked for; nothing here
// carries the work out.
TEST(AlpacaApiTest, MembersMapToTheFocuser) {
    const FocuserSnapshot moving = with(linked(), [](FocuserSnapshot& f) { f.moving = true; });
    // No reading and no sensor are different answers: temperature gives 0x402 in this state and
    // 0x400 once noSensor is added below. TempComp reads false without a reading, even when it was
    // switched on.
    const FocuserSnapshot noReading =
        with(linked(), [](FocuserSnapshot& f) { f.haveTemperature = false; });
    // The fault makes position fail with 0x500 + 209 = 1489 and leaves Position out of
    // devicestate, which still succeeds with the other entries.
    const FocuserSnapshot faulty = with(linked(), [](FocuserSnapshot& f) { f.motionFault = 209; });
    const FocuserSnapshot noSensor = with(noReading, [](FocuserSnapshot& f) { f.noSensor = true; });
    const FocuserSnapshot compensated =
        with(linked(), [](FocuserSnapshot& f) { f.tempComp = true; });
    // Carries a note while not connected; the connected row that uses it must still have an empty
    // ErrorMessage.
    const FocuserSnapshot wentAway =
        with(unlinked(), [](FocuserSnapshot& f) { f.linkNote = "the focuser went away"; });
    // A closed link gives 0x407 for what needs the focuser, while name, connecting and the like
    // still answer. A Position beyond the travel is clamped: 60001 gives 60000, -1 gives 0, and
    // 99999999999999999999, too large for 64 bits, still goes to the upper end. During a move
    // another is refused with 0x40B, even one beyond the limits, unless the one under way is a
    // compensating move. Without a sensor TempComp can be switched off but not on.
    const MemberCase cases[] = {
        {"connected", get("connected"), linked(), 200, 0, "true", Kind::None, 0},
        {"not connected", get("connected"), unlinked(), 200, 0, "false", Kind::None, 0},
        {"connecting", get("connecting"), unlinked(), 200, 0, "false", Kind::None, 0},
        {"connect", put("connected", "Connected=true"), unlinked(), 200, 0, nullptr, Kind::Connect,
         0},
        {"connect any case", put("connected", "Connected=TRUE"), unlinked(), 200, 0, nullptr,
         Kind::Connect, 0},
        {"disconnect", put("connected", "Connected=False"), linked(), 200, 0, nullptr,
         Kind::Disconnect, 0},
        {"connected maybe", put("connected", "Connected=maybe"), linked(), 400, NoJson, nullptr,
         Kind::None, 0},
        {"connected empty", put("connected", "Connected="), linked(), 400, NoJson, nullptr,
         Kind::None, 0},
        {"connected lower-case name", put("connected", "connected=true"), unlinked(), 400, NoJson,
         nullptr, Kind::None, 0},
        {"connected missing", put("connected"), unlinked(), 400, NoJson, nullptr, Kind::None, 0},
        {"Connect()", put("connect"), unlinked(), 200, 0, nullptr, Kind::Connect, 0},
        {"Disconnect()", put("disconnect"), linked(), 200, 0, nullptr, Kind::Disconnect, 0},
        {"name", get("name"), unlinked(), 200, 0, "\"Tovarin Focuser\"", Kind::None, 0},
        {"description", get("description"), unlinked(), 200, 0, "\"Tovarin Focuser\"", Kind::None,
         0},
        {"driverinfo", get("driverinfo"), unlinked(), 200, 0, "\"https://tovarin.example\"",
         Kind::None, 0},
        {"driverversion", get("driverversion"), unlinked(), 200, 0, "\"1.0\"", Kind::None, 0},
        {"interfaceversion", get("interfaceversion"), unlinked(), 200, 0, "4", Kind::None, 0},
        {"supportedactions", get("supportedactions"), unlinked(), 200, 0, "[]", Kind::None, 0},
        {"action", put("action", "Action=x&Parameters="), linked(), 200, 0x40C, nullptr, Kind::None,
         0},
        {"commandblind", put("commandblind", "Command=x&Raw=true"), linked(), 200, 0x400, nullptr,
         Kind::None, 0},
        {"commandbool", put("commandbool", "Command=x&Raw=true"), linked(), 200, 0x400, nullptr,
         Kind::None, 0},
        {"commandstring", put("commandstring", "Command=x&Raw=true"), linked(), 200, 0x400, nullptr,
         Kind::None, 0},
        {"absolute", get("absolute"), linked(), 200, 0, "true", Kind::None, 0},
        // Compensation follows the focuser's sensor: available once it has given a reading.
        {"tempcompavailable", get("tempcompavailable"), linked(), 200, 0, "true", Kind::None, 0},
        {"tempcompavailable without a sensor", get("tempcompavailable"), noSensor, 200, 0, "false",
         Kind::None, 0},
        {"tempcomp", get("tempcomp"), linked(), 200, 0, "false", Kind::None, 0},
        {"tempcomp on", get("tempcomp"), compensated, 200, 0, "true", Kind::None, 0},
        {"tempcomp on without a sensor", get("tempcomp"),
         with(compensated, [](FocuserSnapshot& f) { f.haveTemperature = false; }), 200, 0, "false",
         Kind::None, 0},
        {"tempcomp false", put("tempcomp", "TempComp=false"), linked(), 200, 0, nullptr,
         Kind::TempComp, 0},
        {"tempcomp true", put("tempcomp", "TempComp=true"), linked(), 200, 0, nullptr,
         Kind::TempComp, 0},
        {"tempcomp true without a sensor", put("tempcomp", "TempComp=true"), noSensor, 200, 0x400,
         nullptr, Kind::None, 0},
        {"tempcomp false without a sensor", put("tempcomp", "TempComp=false"), noSensor, 200, 0,
         nullptr, Kind::TempComp, 0},
        {"tempcomp not connected", put("tempcomp", "TempComp=true"), unlinked(), 200, 0x407,
         nullptr, Kind::None, 0},
        {"tempcomp bad", put("tempcomp", "TempComp=1"), linked(), 400, NoJson, nullptr, Kind::None,
         0},
        {"stepsize", get("stepsize"), linked(), 200, 0x400, "0", Kind::None, 0},
        {"position", get("position"), linked(), 200, 0, "1000", Kind::None, 0},
        {"position while moving", get("position"), moving, 200, 0, "1000", Kind::None, 0},
        {"position failed", get("position"), faulty, 200, 0x500 + 209, "0", Kind::None, 0},
        {"maxstep", get("maxstep"), linked(), 200, 0, "60000", Kind::None, 0},
        {"maxincrement", get("maxincrement"), linked(), 200, 0, "60000", Kind::None, 0},
        {"ismoving", get("ismoving"), linked(), 200, 0, "false", Kind::None, 0},
        {"ismoving true", get("ismoving"), moving, 200, 0, "true", Kind::None, 0},
        {"temperature", get("temperature"), linked(), 200, 0, "12.5", Kind::None, 0},
        {"no temperature yet", get("temperature"), noReading, 200, 0x402, "0", Kind::None, 0},
        {"no sensor", get("temperature"), noSensor, 200, 0x400, "0", Kind::None, 0},
        // A reason is no error: ASCOM's clients throw on any message at all.
        {"not connected, with the reason", get("connected"), wentAway, 200, 0, "false", Kind::None,
         0},
        {"halt", put("halt"), moving, 200, 0, nullptr, Kind::Halt, 0},
        {"halt standing", put("halt"), linked(), 200, 0, nullptr, Kind::Halt, 0},
        {"move", put("move", "Position=30000"), linked(), 200, 0, nullptr, Kind::Move, 30000},
        {"move to 0", put("move", "Position=0"), linked(), 200, 0, nullptr, Kind::Move, 0},
        {"move to max", put("move", "Position=60000"), linked(), 200, 0, nullptr, Kind::Move,
         60000},
        {"move to here", put("move", "Position=1000"), linked(), 200, 0, nullptr, Kind::Move, 1000},
        // Beyond a limit is a move to the nearer one, as ConformU requires.
        {"move below 0", put("move", "Position=-1"), linked(), 200, 0, nullptr, Kind::Move, 0},
        {"move above max", put("move", "Position=60001"), linked(), 200, 0, nullptr, Kind::Move,
         60000},
        {"move far beyond", put("move", "Position=99999999999999999999"), linked(), 200, 0, nullptr,
         Kind::Move, 60000},
        {"move far below", put("move", "Position=-99999999999999999999"), linked(), 200, 0, nullptr,
         Kind::Move, 0},
        {"move beyond while moving", put("move", "Position=70000"), moving, 200, 0x40B, nullptr,
         Kind::None, 0},
        {"move while moving", put("move", "Position=5"), moving, 200, 0x40B, nullptr, Kind::None,
         0},
        // A compensating move gives way to a client's, which is carried out after it.
        {"move while compensating", put("move", "Position=5"),
         with(moving, [](FocuserSnapshot& f) { f.compensating = f.tempComp = true; }), 200, 0,
         nullptr, Kind::Move, 5},
        {"move abc", put("move", "Position=abc"), linked(), 400, NoJson, nullptr, Kind::None, 0},
        {"move fraction", put("move", "Position=10.5"), linked(), 400, NoJson, nullptr, Kind::None,
         0},
        {"move empty", put("move", "Position="), linked(), 400, NoJson, nullptr, Kind::None, 0},
        {"move lower-case name", put("move", "position=100"), linked(), 400, NoJson, nullptr,
         Kind::None, 0},
        {"move in the query", request("PUT", "/api/v1/focuser/0/move", "Position=100"), linked(),
         400, NoJson, nullptr, Kind::None, 0},
        {"move not connected", put("move", "Position=100"), unlinked(), 200, 0x407, nullptr,
         Kind::None, 0},
        {"halt not connected", put("halt"), unlinked(), 200, 0x407, nullptr, Kind::None, 0},
        {"position not connected", get("position"), unlinked(), 200, 0x407, R"(0)", Kind::None, 0},
        {"ismoving not connected", get("ismoving"), unlinked(), 200, 0x407, R"(false)", Kind::None,
         0},
        {"maxstep not connected", get("maxstep"), unlinked(), 200, 0x407, R"(0)", Kind::None, 0},
        {"temperature not connected", get("temperature"), unlinked(), 200, 0x407, R"(0)",
         Kind::None, 0},
        {"devicestate not connected", get("devicestate"), unlinked(), 200, 0x407, R"([])",
         Kind::None, 0},
        {"devicestate", get("devicestate"), linked(), 200, 0,
         R"([{"Name":"IsMoving","Value":false},{"Name":"Position","Value":1000},)"
         R"({"Name":"Temperature","Value":12.5},{"Name":"TimeStamp","Value":"2026-12-24T08:00:00.000Z"}])",
         Kind::None, 0},
        // The members and DeviceState agree: a Position that fails is no number.
        {"devicestate with the position failed", get("devicestate"), faulty, 200, 0,
         R"([{"Name":"IsMoving","Value":false},)"
         R"({"Name":"Temperature","Value":12.5},{"Name":"TimeStamp","Value":"2026-12-24T08:00:00.000Z"}])",
         Kind::None, 0},
        {"devicestate without temperature", get("devicestate"), noReading, 200, 0,
         R"([{"Name":"IsMoving","Value":false},{"Name":"Position","Value":1000},)"
         R"({"Name":"TimeStamp","Value":"2026-12-24T08:00:00.000Z"}])",
         Kind::None, 0},
    };
    for (const auto& c : cases) {
        const Answer a = ask(c.request, c.focuser);
        EXPECT_EQ(a.reply.response.status, c.status) << c.what;
        EXPECT_EQ(a.errorNumber, c.errorNumber) << c.what << ": " << a.reply.response.body;
        EXPECT_EQ(a.reply.work.kind, c.work) << c.what;
        // Compared in each row, so work other than a move must leave the target at 0.
        EXPECT_EQ(a.reply.work.target, c.target) << c.what;
        // NoJson is negative and so skips this check and those below, which would otherwise look
        // into a null json.
        if (c.errorNumber > 0) {
            EXPECT_FALSE(a.json.at("ErrorMessage").get<std::string>().empty()) << c.what;
        }
        if (c.errorNumber == 0) {
            EXPECT_EQ(a.json.at("ErrorMessage"), "") << c.what;
        }
        // A GET's error answer carries a neutral Value too, as strict clients expect.
        if (c.errorNumber >= 0 && c.value != nullptr) {
            // Compared as parsed JSON: the order of keys inside an object is free, but the order
            // of an array's entries, as in devicestate, is not.
            EXPECT_EQ(a.json.at("Value"), Json::parse(c.value)) << c.what;
        } else if (c.errorNumber >= 0) {
            // A PUT has no Value at all, not even null, whether it worked or was refused with an
            // error number.
            EXPECT_FALSE(a.json.contains("Value")) << c.what;
        }
    }
}

// The error number says no more than that the link is closed; the snapshot's note has to reach the
// message so that a user learns the cause.
TEST(AlpacaApiTest, TheLinkNoteSaysWhyTheFocuserIsNotConnected) {
    FocuserSnapshot f = unlinked();
    f.linkNote = "the focuser went away";
    const Answer a = ask(get("position"), f);
    EXPECT_EQ(a.errorNumber, 0x407);
    EXPECT_NE(a.json.at("ErrorMessage").get<std::string>().find("went away"), std::string::npos);
}

// `connected` is the value asked for, `settled` the focuser's state once the attempt is over, and
// `mentions` a piece of text the final message has to contain.
struct SettleCase {
    const char* what;
    const char* connected;
    FocuserSnapshot settled;
    int errorNumber;
    const char* mentions;
};

// Setting Connected takes two steps. handle() marks the reply with settleLink, and once the link
// has come to rest linkSettled() rewrites that reply from the new snapshot: success if the link is
// as asked, otherwise an error. With linkFault 200 this is 0x500 + 200 = 1480 and the snapshot's
// note; without a code it is 0x407 and a general sentence.
TEST(AlpacaApiTest, SettingConnectedAnswersOnceTheLinkIsAsAskedOrSaysWhyNot) {
    FocuserSnapshot failed = unlinked();
    failed.linkFault = 200;
    failed.linkNote = "could not connect on /dev/ttyUSB0 (error 200)";
    FocuserSnapshot noReason = unlinked();
    const SettleCase cases[] = {
        {"connected", "true", linked(), 0, ""},
        {"the driver's code", "true", failed, 0x500 + 200, "could not connect"},
        {"no code", "true", noReason, 0x407, "did not connect"},
        {"disconnected", "false", unlinked(), 0, ""},
    };
    for (const auto& c : cases) {
        // The state before the request is the opposite of the settled one, and settleLink is
        // expected from either.
        Answer a = ask(
            put("connected", std::string("Connected=") + c.connected + "&ClientTransactionID=5"),
            c.settled.connected ? unlinked() : linked());
        EXPECT_TRUE(a.reply.settleLink) << c.what;
        AlpacaApi::linkSettled(a.reply, c.settled);
        // a.json was parsed before linkSettled() changed the body, so the body has to be parsed
        // again.
        const Json j = Json::parse(a.reply.response.body);
        EXPECT_EQ(j.at("ErrorNumber"), c.errorNumber) << c.what;
        EXPECT_NE(j.at("ErrorMessage").get<std::string>().find(c.mentions), std::string::npos)
            << c.what << ": " << j.dump();
        // The rewritten answer still belongs to the first request and keeps its transaction id.
        EXPECT_EQ(j.at("ClientTransactionID"), 5) << c.what;
        EXPECT_FALSE(j.contains("Value")) << c.what;
    }
    // These two members answer without waiting for the link, unlike a PUT to connected, so there
    // is nothing for linkSettled() to rewrite.
    for (const char* member : {"connect", "disconnect"}) {
        EXPECT_FALSE(ask(put(member), unlinked()).reply.settleLink) << member << " stays at once";
    }
}

// Code 209 goes out as 0x500 + 209 = 1489, which keeps the driver's codes clear of the lower
// numbers that Alpaca has for its own errors.
TEST(AlpacaApiTest, DriverCodesTravelAbove0x500WithTheStatusTablesMessage) {
    const FocuserSnapshot faulty = with(linked(), [](FocuserSnapshot& f) { f.motionFault = 209; });
    const Answer a = ask(get("position", "ClientTransactionID=8"), faulty, 99);
    const Json j = Json::parse(a.reply.response.body);
    EXPECT_EQ(j.at("ErrorNumber"), 0x500 + 209);
    // Comparing with the table alone would pass whatever the table said, so the next line pins the
    // name that has to be in it.
    EXPECT_EQ(j.at("ErrorMessage"), AlpacaApi::driverErrorMessage(209));
    EXPECT_NE(j.at("ErrorMessage").get<std::string>().find("ReplyTimeout"), std::string::npos);
    EXPECT_EQ(j.at("ClientTransactionID"), 8);
    EXPECT_EQ(j.at("ServerTransactionID"), 99);
}

TEST(AlpacaApiTest, ManagementDescribesTheServerAndItsOneFocuser) {
    // Returns a copy of the Value, as the Answer it comes from is gone at the end of the
    // statement.
    auto value = [](const char* path) { return ask(request("GET", path)).json.at("Value"); };
    EXPECT_EQ(value("/management/apiversions"), Json::parse("[1]"));
    const Json description = value("/management/v1/description");
    for (const char* key : {"ServerName", "Manufacturer", "ManufacturerVersion", "Location"}) {
        EXPECT_TRUE(description.at(key).is_string()) << key;
    }
    // Both sides are parsed, so spacing and key order in the literal do not matter. The id has to
    // be the one handed to the constructor, since Alpaca clients recognise a device by it.
    EXPECT_EQ(value("/management/v1/configureddevices"),
              Json::parse(R"([{"DeviceName":"Tovarin Focuser","DeviceType":"Focuser",
                               "DeviceNumber":0,"UniqueID":")" +
                          std::string(FirstUniqueId) + R"("}])"));
}

// The stored port name and the machine's port names come from outside and end up in HTML, so the
// test puts angle brackets, an ampersand and quotes into them and looks for the entities.
TEST(AlpacaApiTest, SetupPageShowsPortsLinkAndPositionEscaped) {
    FocuserSnapshot f = linked();
    f.storedPort = "/dev/<odd>&\"port\"";
    f.moveNote = "the focuser went past its target 40000 to 45000";
    const Answer a = ask(request("GET", "/setup/v1/focuser/0/setup"), f);
    const std::string& html = a.reply.response.body;
    EXPECT_EQ(a.reply.response.contentType.rfind("text/html", 0), 0u);
    EXPECT_NE(html.find("/dev/&lt;odd&gt;&amp;&quot;port&quot;"), std::string::npos) << html;
    // Finding the escaped name is not enough: the raw one must not stand anywhere else on the
    // page.
    EXPECT_EQ(html.find("<odd>"), std::string::npos);
    EXPECT_NE(html.find("usb-&lt;Tovarin&gt;"), std::string::npos);
    // The brackets of the surrounding tags are part of the search, so 1000 must be the whole text
    // of an element and not a piece of a longer number.
    EXPECT_NE(html.find(">1000<"), std::string::npos);
    // How the last move ended, when it did not arrive.
    EXPECT_NE(html.find(">the focuser went past its target 40000 to 45000<"), std::string::npos);
    // Without a moveNote the page leaves out the part about the last move altogether.
    EXPECT_EQ(ask(request("GET", "/setup"), linked()).reply.response.body.find("Last move"),
              std::string::npos);
    EXPECT_NE(html.find("Disconnect"), std::string::npos);
    EXPECT_EQ(html.find("<script"), std::string::npos);
    // As `tovarin-host ports` lists them: the device a name leads to, USB, the stored one.
    EXPECT_NE(html.find("usb-&lt;Tovarin&gt; -&gt; /dev/ttyUSB1 (USB serial adapter)"),
              std::string::npos)
        << html;
    EXPECT_NE(html.find("/dev/ttyUSB0 (USB serial adapter) (stored)"), std::string::npos) << html;
    // A port whose name is its device gets no arrow.
    EXPECT_EQ(html.find("/dev/ttyS0 -&gt;"), std::string::npos) << html;
    // Tokens and forms are counted separately and must come out equal: a form without the token
    // would be refused with 403 when sent, and a token elsewhere on the page would upset the
    // count.
    std::size_t tokens = 0;
    for (auto at = html.find(Token); at != std::string::npos; at = html.find(Token, at + 1)) {
        ++tokens;
    }
    std::size_t forms = 0;
    for (auto at = html.find("<form"); at != std::string::npos; at = html.find("<form", at + 1)) {
        ++forms;
    }
    EXPECT_GE(forms, 3u) << "the port, the link and the focuser's options";
    EXPECT_EQ(tokens, forms) << "every form carries the token";
    // Starts as true and is cleared by the header, so an answer without the header fails.
    bool framed = true;
    for (const auto& [name, value] : a.reply.response.headers) {
        if (name == "X-Frame-Options" && value == "DENY") framed = false;
    }
    EXPECT_FALSE(framed) << "another site may not frame the page";
    // needsSerialPorts() tells the caller whether the machine's ports are wanted for an answer. It
    // has just the request to go by, so a POST to the page counts before it is known whether the
    // form will be accepted.
    struct Listing {
        const char* method;
        std::string path;
        bool listed;
    };
    // A refused form is answered with the page, which lists the ports too.
    const Listing listings[] = {
        {"GET", "/setup", true},         {"GET", SetupPage::Path, true},
        {"POST", "/setup", true},        {"POST", SetupPage::Path, true},
        {"PUT", SetupPage::Path, false}, {"GET", "/api/v1/focuser/0/position", false},
        {"GET", "/setup/other", false},
    };
    for (const auto& l : listings) {
        EXPECT_EQ(AlpacaApi::needsSerialPorts(request(l.method, l.path)), l.listed)
            << l.method << " " << l.path;
    }
}

// `port` is what StorePort has to hand over, already decoded; it is empty for other work.
struct FormCase {
    std::string body;
    FocuserSnapshot focuser;
    int status;
    Kind work;
    const char* port;
};

// There are three outcomes: 303 with work, 409 when the form makes no sense or the focuser's state
// forbids it, and 403 when the token is missing or wrong. Both refusals come with the page and a
// notice, and without work.
TEST(AlpacaApiTest, SetupFormsStoreAPortOnlyWhileClosedAndConnectOrDisconnect) {
    const std::string t = std::string("token=") + Token + "&";
    // %2F in the first row has to arrive as a slash. /tmp is refused by the rule in guard(), while
    // an open or opening link refuses a port that would otherwise be accepted.
    const FormCase cases[] = {
        {t + "action=store&port=%2Fdev%2FttyACM0", unlinked(), 303, Kind::StorePort,
         "/dev/ttyACM0"},
        {t + "action=store&port=/dev/ttyACM0", linked(), 409, Kind::None, ""},
        // Nor while a connect is under way: it opens the port stored when it began.
        {t + "action=store&port=/dev/ttyACM0",
         with(unlinked(), [](FocuserSnapshot& f) { f.connecting = true; }), 409, Kind::None, ""},
        {t + "action=store&port=", unlinked(), 409, Kind::None, ""},
        // What `tovarin-host port` refuses, the page refuses too.
        {t + "action=store&port=/tmp", unlinked(), 409, Kind::None, ""},
        {t + "action=connect", unlinked(), 303, Kind::Connect, ""},
        {t + "action=disconnect", linked(), 303, Kind::Disconnect, ""},
        {t + "action=explode", linked(), 409, Kind::None, ""},
        {t, linked(), 409, Kind::None, ""},
        // Without the page's token, another site's form (or one from before a restart).
        {"action=connect", unlinked(), 403, Kind::None, ""},
        {"token=&action=connect", unlinked(), 403, Kind::None, ""},
        {"token=guess&action=store&port=/dev/ttyACM0", unlinked(), 403, Kind::None, ""},
    };
    for (const auto& c : cases) {
        const Answer a = ask(request("POST", "/setup/v1/focuser/0/setup", "",
                                     "application/x-www-form-urlencoded", c.body),
                             c.focuser);
        EXPECT_EQ(a.reply.response.status, c.status) << c.body;
        EXPECT_EQ(a.reply.work.kind, c.work) << c.body;
        EXPECT_EQ(a.reply.work.port, c.port) << c.body;
        // The redirect makes the browser fetch the page with GET, so a reload does not send the
        // form again.
        if (c.status == 303) {
            ASSERT_EQ(a.reply.response.headers.size(), 1u);
            EXPECT_EQ(a.reply.response.headers[0],
                      std::make_pair(std::string("Location"), std::string(SetupPage::Path)));
        } else {
            EXPECT_NE(a.reply.response.body.find("id=\"notice\""), std::string::npos) << c.body;
            // The page refused comes with a fresh form to try again with.
            EXPECT_NE(a.reply.response.body.find(Token), std::string::npos) << c.body;
            // This port comes from moment(), so a refused form shows the machine's ports too,
            // which is why needsSerialPorts() holds for a POST.
            EXPECT_NE(a.reply.response.body.find("<li>/dev/ttyS0</li>"), std::string::npos)
                << c.body << ": the machine's ports";
        }
    }
}

// The focuser's options from the setup page: the backlash as steps and a
// direction, the compensation's numbers, whether TempComp outlives a
// restart; the fit's coefficient taken only from a sound fit; the focus
// points forgotten only when the box says so. What makes no sense is refused
// with the page, nothing handed over.
TEST(AlpacaApiTest, SetupFormsStoreTheFocusersOptionsAndTheFitsCoefficient) {
    const std::string t = std::string("token=") + Token + "&";
    // The valid rest of an options form. Rows that test one of these three numbers spell them all
    // out, so that a single field is wrong in each.
    const std::string numbers = "&coefficient=-12.5&deadband=0.3&averaging=2";
    FocuserSnapshot night = linked();
    // Focus about 12.5 steps inward for each degree warmer, over six degrees.
    night.focusPoints = std::make_shared<const std::vector<FocusPoint>>(std::vector<FocusPoint>{
        {1, 30050, 8}, {2, 30025, 10}, {3, 30000, 12}, {4, 30001, 12}, {5, 29975, 14}});
    // One point short: the page in the next test asks for 2 more when it has 1, so a fit needs at
    // least 3.
    FocuserSnapshot few = linked();
    few.focusPoints = std::make_shared<const std::vector<FocusPoint>>(
        std::vector<FocusPoint>{{1, 30050, 8}, {2, 30025, 10}});
    // The form gives backlash as a count and a direction, and the work carries them as one signed
    // number: 80 outward is 80 and 80 inward is -80, so a minus sign in the count itself is
    // refused. 100001 steps and an averaging of 61 are more than is taken. A box left unticked
    // sends no field, hence `keep` is false without it.
    const struct {
        const char* what;
        std::string body;
        FocuserSnapshot focuser;
        int status;
        Kind work;
        int backlash;
        double coefficient;
        bool keep;
    } cases[] = {
        {"outward", t + "action=options&backlash=80&approach=outward" + numbers + "&keep=true",
         linked(), 303, Kind::StoreOptions, 80, -12.5, true},
        {"inward", t + "action=options&backlash=80&approach=inward" + numbers, linked(), 303,
         Kind::StoreOptions, -80, -12.5, false},
        {"none", t + "action=options&backlash=0&approach=inward" + numbers, unlinked(), 303,
         Kind::StoreOptions, 0, -12.5, false},
        {"a negative count", t + "action=options&backlash=-80&approach=outward" + numbers, linked(),
         409, Kind::None, 0, 0, false},
        {"a fraction of a step", t + "action=options&backlash=8.5&approach=outward" + numbers,
         linked(), 409, Kind::None, 0, 0, false},
        {"another direction", t + "action=options&backlash=80&approach=sideways" + numbers,
         linked(), 409, Kind::None, 0, 0, false},
        {"too much play", t + "action=options&backlash=100001&approach=outward" + numbers, linked(),
         409, Kind::None, 0, 0, false},
        {"no coefficient",
         t + "action=options&backlash=80&approach=outward&coefficient=&deadband=0.3&averaging=2",
         linked(), 409, Kind::None, 0, 0, false},
        {"a negative dead band",
         t + "action=options&backlash=80&approach=outward&coefficient=1&deadband=-1&averaging=2",
         linked(), 409, Kind::None, 0, 0, false},
        {"an hour and more of averaging",
         t + "action=options&backlash=80&approach=outward&coefficient=1&deadband=1&averaging=61",
         linked(), 409, Kind::None, 0, 0, false},
        {"the fit's coefficient", t + "action=use-fit", night, 303, Kind::StoreOptions, 0, -12.46,
         false},
        {"too few points to fit", t + "action=use-fit", few, 409, Kind::None, 0, 0, false},
        {"forgotten when sure", t + "action=forget-points&sure=yes", night, 303,
         Kind::ForgetFocusPoints, 0, 0, false},
        {"kept unless sure", t + "action=forget-points", night, 409, Kind::None, 0, 0, false},
        {"not without the token", "action=use-fit", night, 403, Kind::None, 0, 0, false},
    };
    for (const auto& c : cases) {
        const Answer a = ask(request("POST", "/setup/v1/focuser/0/setup", "",
                                     "application/x-www-form-urlencoded", c.body),
                             c.focuser);
        EXPECT_EQ(a.reply.response.status, c.status) << c.what;
        EXPECT_EQ(a.reply.work.kind, c.work) << c.what;
        if (c.work == Kind::StoreOptions) {
            EXPECT_EQ(a.reply.work.options.backlash, c.backlash) << c.what;
            // An exact comparison, so the fit's slope has to be rounded before it is handed over;
            // -12.4615 would not pass for -12.46.
            EXPECT_EQ(a.reply.work.options.stepsPerDegree, c.coefficient) << c.what;
            EXPECT_EQ(a.reply.work.options.keepTempComp, c.keep) << c.what;
        }
        if (c.status == 409) {
            EXPECT_NE(a.reply.response.body.find("id=\"notice\""), std::string::npos) << c.what;
        }
    }
}

// The page shows the options as they hold, compensation's state, the plot
// of the records and the fit, or what a fit still needs.
TEST(AlpacaApiTest, SetupPageShowsTheOptionsThePlotAndTheFit) {
    FocuserSnapshot f = linked();
    // Stored as one signed number but shown as two fields: the page has to give 80 and select
    // inward.
    f.options.backlash = -80;
    f.options.stepsPerDegree = -12.5;
    f.tempComp = true;
    // A reference is a position with the temperature that belongs to it. The page quotes both, and
    // 12.25 must keep its second decimal.
    f.compensationReference = TemperatureCompensation::reference(30000, 12.25);
    f.approachNote = "the backlash approach to 59990 was cut to 10 of 80 steps at the limit 60000";
    // A made-up time ten hours after the clock's zero, so the records, which reach back 50
    // minutes, stay above zero.
    const Clock::TimePoint now = Clock::TimePoint{} + std::chrono::hours(10);
    auto history = std::make_shared<std::vector<FocusHistoryRecord>>();
    for (int i = 0; i < 5; ++i) {
        FocusHistoryRecord r;
        r.at = now - std::chrono::minutes(10 * (5 - i));
        r.position = 30000 + i;
        r.temperature = 12.0 - i * 0.1;
        // One marked record, at position 30002, for the tooltip looked for below.
        r.mark = i == 2 ? FocusHistoryRecord::Mark::ClientMove : FocusHistoryRecord::Mark::None;
        history->push_back(r);
    }
    f.history = history;
    // The point's first field is a time in Unix seconds, which the page lists as UTC.
    f.focusPoints = std::make_shared<const std::vector<FocusPoint>>(
        std::vector<FocusPoint>{{1777673400, 30012, 9.5}});
    // ask() makes a moment of its own and could not pass on the `now` that goes with the records,
    // so this test calls the api directly.
    AlpacaApi::Moment at = moment(7);
    at.now = now;
    const AlpacaApi api(identity(), {{"Tovarin Focuser", FirstUniqueId}}, guard());
    const std::string html = api.handle(
                                    request("GET", "/setup"),
                                    [&](std::size_t) -> const FocuserSnapshot& { return f; }, at)
                                 .response.body;
    EXPECT_NE(html.find("id=\"backlash\" value=\"80\""), std::string::npos) << html;
    EXPECT_NE(html.find("<option value=\"inward\" selected>"), std::string::npos) << html;
    EXPECT_NE(html.find("id=\"coefficient\" value=\"-12.5\""), std::string::npos) << html;
    EXPECT_NE(html.find("on, from 30000 at 12.25 °C"), std::string::npos) << html;
    EXPECT_NE(html.find("was cut to 10 of 80 steps"), std::string::npos) << html;
    EXPECT_NE(html.find("<svg"), std::string::npos);
    EXPECT_NE(html.find("client move to 30002"), std::string::npos) << "the mark's tooltip";
    EXPECT_NE(html.find("2026-05-01T22:10:00Z"), std::string::npos) << "the focus point listed";
    EXPECT_NE(html.find("No coefficient yet: 2 more focus points (1 so far)."), std::string::npos)
        << html;
    // With 1 point of the 3 needed there is no slope to take over, so the button that would send
    // use-fit must be absent.
    EXPECT_EQ(html.find("id=\"use-fit\""), std::string::npos) << "no button without a fit";
    EXPECT_EQ(html.find("<script"), std::string::npos);
}

// A path that begins with a slash is used as it is; another is a member of focuser 0. An empty
// host, origin or referer stands for a header the client did not send.
struct GuardCase {
    const char* what;
    const char* method;
    const char* path;
    const char* host;
    const char* origin;
    const char* referer;
    int status;
};

// Two checks with different reach. The Host has to be an address or a name of this machine for GET
// as well, since a browser takes the answer from a rebound name for that site's own. Origin, or
// Referer in its absence, has to name the same host and port, but only where something would be
// changed; a program that sends neither passes.
TEST(AlpacaApiTest, RefusesOtherSitesPagesAndReboundNamesButNeverAClientProgram) {
    const std::string setup = SetupPage::Path;
    const std::string form = std::string("token=") + Token + "&action=connect";
    // A number with a part of 256 is no address and so counts as an unknown name, and an address
    // that merely begins a longer name does not help that name. A Host without a port stands for
    // port 80, so an origin that spells out port 80 is the same one, while 8080 and 11111 on one
    // address are two.
    const GuardCase cases[] = {
        // Client programs: no Origin, an address or this machine's name.
        {"no Host", "PUT", "move", "", "", "", 200},
        {"IPv4", "PUT", "move", "127.0.0.1:11111", "", "", 200},
        {"IPv4 without a port", "GET", "position", "192.168.1.20", "", "", 200},
        {"IPv6", "PUT", "move", "[::1]:11111", "", "", 200},
        {"localhost", "PUT", "move", "LocalHost:11111", "", "", 200},
        {"the machine's name", "PUT", "move", "telescope:11111", "", "", 200},
        {"its mDNS name", "GET", "position", "telescope.local.:11111", "", "", 200},
        // DNS rebinding: another name that resolves here.
        {"rebound PUT", "PUT", "move", "attacker.example:11111", "", "", 403},
        {"rebound GET", "GET", "position", "attacker.example", "", "", 403},
        {"rebound page", "GET", "/setup", "attacker.example:11111", "", "", 403},
        {"a name inside an address", "GET", "position", "127.0.0.1.attacker.example", "", "", 403},
        {"a number too large", "GET", "position", "256.0.0.1", "", "", 403},
        // The page itself posts from its own origin.
        {"same origin", "POST", "/setup", "127.0.0.1:11111", "http://127.0.0.1:11111", "", 303},
        {"same origin by Referer", "POST", "/setup", "127.0.0.1:11111", "",
         "http://127.0.0.1:11111/setup?x", 303},
        {"port 80 by default", "POST", "/setup", "telescope", "http://telescope:80", "", 303},
        // Another site's page.
        {"cross-site form", "POST", "/setup", "127.0.0.1:11111", "http://evil.example", "", 403},
        {"cross-site by Referer", "POST", "/setup", "127.0.0.1:11111", "",
         "http://evil.example/page", 403},
        {"another port is another site", "POST", "/setup", "127.0.0.1:11111",
         "http://127.0.0.1:8080", "", 403},
        {"opaque origin", "POST", "/setup", "127.0.0.1:11111", "null", "", 403},
        {"cross-site PUT", "PUT", "move", "127.0.0.1:11111", "http://evil.example", "", 403},
        // Reading is no change: a page may not read the answer anyway.
        {"cross-site GET", "GET", "position", "127.0.0.1:11111", "http://evil.example", "", 200},
    };
    for (const auto& c : cases) {
        const std::string path =
            c.path[0] == '/' ? c.path : "/api/v1/focuser/0/" + std::string(c.path);
        // POST rows go to SetupPage::Path whatever path they give, and their form carries the
        // right token, so a 403 there comes from the origin check and not from the token.
        HttpRequest r =
            std::string(c.method) == "GET" ? request("GET", path)
            : std::string(c.method) == "PUT"
                ? request("PUT", path, "", "application/x-www-form-urlencoded", "Position=100")
                : request("POST", setup, "", "application/x-www-form-urlencoded", form);
        r.host = c.host;
        r.origin = c.origin;
        r.referer = c.referer;
        // The rows that expect 303 ask for a connect and start from a closed link; the others get
        // an open one, so that an accepted move is a plain success.
        const Answer a = ask(r, c.status == 303 ? unlinked() : linked());
        EXPECT_EQ(a.reply.response.status, c.status) << c.what << ": " << a.reply.response.body;
        if (c.status == 403) {
            EXPECT_EQ(a.reply.work.kind, Kind::None) << c.what;
            // Plain text and not the setup page: unlike a form with a wrong token, a request
            // refused here gets no fresh token.
            EXPECT_EQ(a.reply.response.contentType.rfind("text/plain", 0), 0u) << c.what;
        }
        // Without such headers a browser keeps the answer from another site's script, which is why
        // the cross-site GET can be answered with 200.
        for (const auto& [name, value] : a.reply.response.headers) {
            EXPECT_EQ(name.rfind("Access-Control-", 0), std::string::npos) << c.what << ": no CORS";
        }
    }
}

// A port name or a note may hold bytes that are not UTF-8, and nlohmann's dump() throws on those
// by default. The test brings such bytes in through the snapshot, a parameter and the path.
TEST(AlpacaApiTest, TextThatIsNotUtf8NeverBreaksAnAnswer) {
    FocuserSnapshot f = unlinked();
    // A hex escape runs on as long as hex digits follow; here it ends at the t, so the bytes are
    // FF and FE.
    f.storedPort = "/dev/\xFF\xFEtty";
    f.linkNote = "could not connect on /dev/\xFF\xFEtty (error 302)";
    // C0 80 is an overlong form of the zero byte and so not valid UTF-8, though a lax decoder
    // would take it.
    const HttpRequest requests[] = {get("connected"),
                                    get("position"),
                                    get("devicestate"),
                                    put("move", "Position=10"),
                                    put("halt"),
                                    request("GET", "/setup"),
                                    put("move", "Position=\xC0\x80"),
                                    request("GET", "/api/v1/focuser/0/\xFF")};
    for (const auto& r : requests) {
        const Answer a = ask(r, f);
        const std::string& body = a.reply.response.body;
        EXPECT_NE(a.reply.response.status, 500) << r.path;
        // A body that comes back unchanged from the repair needed none, so equality means that it
        // was valid already.
        EXPECT_EQ(Utf8Text::repaired(body), body) << r.path << ": " << body;
        if (a.reply.response.contentType == "application/json") {
            EXPECT_TRUE(Json::accept(body)) << r.path;
        }
    }
    const Answer page = ask(request("GET", "/setup"), f);
    // EF BF BD is U+FFFD in UTF-8; the two bad bytes are each replaced by one.
    EXPECT_NE(page.reply.response.body.find("/dev/\xEF\xBF\xBD\xEF\xBF\xBDtty"), std::string::npos);
}

// A server of three focusers: 0 standing at 1000, 1 moving, 2 not
// connected (its port gone away). Every read of a focuser's state is recorded.
class SeveralFocusersTest : public ::testing::Test {
protected:
    // Names and ids differ so that an answer about the wrong focuser shows. The place in this list
    // is the number used in the path.
    SeveralFocusersTest()
        : api(identity(),
              {{"Tovarin Focuser 0", "uid-0"},
               {"Tovarin Focuser 1", "uid-1"},
               {"Tovarin Focuser 2", "uid-2"}},
              guard()) {
        focusers[0] = linked();
        // Differs from focuser 0 in position and port too, so a mix-up shows on the pages and not
        // just in ismoving.
        focusers[1] = with(linked(), [](FocuserSnapshot& f) {
            f.moving = true;
            f.position = 2000;
            f.storedPort = "/dev/ttyUSB1";
        });
        focusers[2] = with(unlinked(), [](FocuserSnapshot& f) {
            f.linkNote = "the focuser went away";
            f.storedPort = "/dev/ttyS0";
        });
    }

    // Hides the free ask() inside the fixture. It uses one api for the whole test and empties
    // `read` first, so `read` afterwards holds the focusers looked at for this request alone.
    Answer ask(const HttpRequest& request) {
        read.clear();
        AlpacaApi::Moment m = moment(7);
        // Matches the ports the constructor gave to focusers 1 and 2; moment() already has the
        // first port stored by focuser 0.
        m.serialPorts[1].storedBy = {1};
        m.serialPorts[2].storedBy = {2};
        Answer a;
        a.reply = api.handle(
            request,
            [this](std::size_t n) -> const FocuserSnapshot& {
                read.push_back(n);
                // at() throws for a number beyond the three, so a request that let one through
                // would fail the test.
                return focusers.at(n);
            },
            m);
        if (a.reply.response.contentType == "application/json") {
            a.json = Json::parse(a.reply.response.body);
            a.errorNumber = a.json.at("ErrorNumber").get<int>();
        }
        return a;
    }

    // `action` is appended as it is and may bring more fields with it, as in
    // store&port=/dev/ttyACM0.
    static HttpRequest form(const std::string& path, const std::string& action) {
        return request("POST", path, "", "application/x-www-form-urlencoded",
                       std::string("token=") + Token + "&action=" + action);
    }

    // handle() is called on a const object: what a request is to change comes back as work for the
    // caller.
    const AlpacaApi api;
    std::array<FocuserSnapshot, 3> focusers;
    std::vector<std::size_t> read;
};

// `device` is compared only when there is work, so rows without work have 0 there whichever
// focuser they name.
struct DeviceCase {
    const char* what;
    HttpRequest request;
    int status;
    int errorNumber;
    const char* value;  // the Value as JSON text, nullptr for none or not checked
    Kind work;
    std::size_t device;
    // The focusers whose state the answer read.
    std::vector<std::size_t> read;
};

// Checks the number in the path from three sides: the answer, the focuser the work is for, and the
// snapshots read on the way. The last is needed because reading a wrong focuser may leave no trace
// in the answer.
TEST_F(SeveralFocusersTest, ARequestReadsAndHandsWorkToTheFocuserItsPathNamesOnly) {
    // The methods used here that begin with P, PUT and POST, carry a form; a GET gets no content
    // type.
    auto at = [](const char* method, const std::string& path, const std::string& body = "") {
        return request(method, path, "",
                       method[0] == 'P' ? "application/x-www-form-urlencoded" : "", body);
    };
    // The number has to be written plainly: 01, +1 and nothing at all are 404, and so is
    // 4294967296, which cut to 32 bits would be 0. An unknown member of focuser 1 is 404 after
    // that focuser was read, while a number beyond the list reads none. The list of devices needs
    // no focuser's state, but the list of pages reads all three.
    const DeviceCase cases[] = {
        {"standing", at("GET", "/api/v1/focuser/0/ismoving"), 200, 0, "false", Kind::None, 0, {0}},
        {"moving", at("GET", "/api/v1/focuser/1/ismoving"), 200, 0, "true", Kind::None, 0, {1}},
        {"gone", at("GET", "/api/v1/focuser/2/position"), 200, 0x407, "0", Kind::None, 0, {2}},
        {"its own name",
         at("GET", "/api/v1/focuser/1/name"),
         200,
         0,
         "\"Tovarin Focuser 1\"",
         Kind::None,
         0,
         {1}},
        {"a move",
         at("PUT", "/api/v1/focuser/0/move", "Position=100"),
         200,
         0,
         nullptr,
         Kind::Move,
         0,
         {0}},
        {"a move while that one moves",
         at("PUT", "/api/v1/focuser/1/move", "Position=100"),
         200,
         0x40B,
         nullptr,
         Kind::None,
         0,
         {1}},
        {"a halt", at("PUT", "/api/v1/focuser/1/halt"), 200, 0, nullptr, Kind::Halt, 1, {1}},
        {"a connect",
         at("PUT", "/api/v1/focuser/2/connected", "Connected=true"),
         200,
         0,
         nullptr,
         Kind::Connect,
         2,
         {2}},
        {"a halt of one not connected",
         at("PUT", "/api/v1/focuser/2/halt"),
         200,
         0x407,
         nullptr,
         Kind::None,
         0,
         {2}},
        {"beyond the list",
         at("GET", "/api/v1/focuser/3/position"),
         404,
         NoJson,
         nullptr,
         Kind::None,
         0,
         {}},
        {"far beyond",
         at("PUT", "/api/v1/focuser/4294967296/halt"),
         404,
         NoJson,
         nullptr,
         Kind::None,
         0,
         {}},
        {"a leading zero",
         at("GET", "/api/v1/focuser/01/position"),
         404,
         NoJson,
         nullptr,
         Kind::None,
         0,
         {}},
        {"a sign",
         at("GET", "/api/v1/focuser/+1/position"),
         404,
         NoJson,
         nullptr,
         Kind::None,
         0,
         {}},
        {"no number",
         at("GET", "/api/v1/focuser//position"),
         404,
         NoJson,
         nullptr,
         Kind::None,
         0,
         {}},
        {"no member", at("GET", "/api/v1/focuser/1"), 404, NoJson, nullptr, Kind::None, 0, {}},
        {"another type",
         at("GET", "/api/v1/rotator/0/position"),
         404,
         NoJson,
         nullptr,
         Kind::None,
         0,
         {}},
        {"a member of none",
         at("GET", "/api/v1/focuser/1/nosuchmember"),
         404,
         NoJson,
         nullptr,
         Kind::None,
         0,
         {1}},
        {"the list of devices",
         at("GET", "/management/v1/configureddevices"),
         200,
         0,
         nullptr,
         Kind::None,
         0,
         {}},
        {"the list of pages", at("GET", "/setup"), 200, NoJson, nullptr, Kind::None, 0, {0, 1, 2}},
        {"a page",
         at("GET", "/setup/v1/focuser/2/setup"),
         200,
         NoJson,
         nullptr,
         Kind::None,
         0,
         {2}},
        {"a page's form",
         form("/setup/v1/focuser/2/setup", "connect"),
         303,
         NoJson,
         nullptr,
         Kind::Connect,
         2,
         {2}},
        {"a page's options form",
         form("/setup/v1/focuser/2/setup",
              "options&backlash=80&approach=inward&coefficient=-3&deadband=0.5&averaging=5"),
         303,
         NoJson,
         nullptr,
         Kind::StoreOptions,
         2,
         {2}},
        {"TempComp of one",
         at("PUT", "/api/v1/focuser/1/tempcomp", "TempComp=false"),
         200,
         0,
         nullptr,
         Kind::TempComp,
         1,
         {1}},
        {"a page beyond the list",
         at("GET", "/setup/v1/focuser/3/setup"),
         404,
         NoJson,
         nullptr,
         Kind::None,
         0,
         {}},
        // Which focuser a form on /setup is for, the page could not say.
        {"a form on the list", form("/setup", "connect"), 405, NoJson, nullptr, Kind::None, 0, {}},
    };
    for (const auto& c : cases) {
        const Answer a = ask(c.request);
        EXPECT_EQ(a.reply.response.status, c.status) << c.what << ": " << a.reply.response.body;
        EXPECT_EQ(a.errorNumber, c.errorNumber) << c.what << ": " << a.reply.response.body;
        if (c.value != nullptr) {
            EXPECT_EQ(a.json.at("Value"), Json::parse(c.value)) << c.what;
        }
        EXPECT_EQ(a.reply.work.kind, c.work) << c.what;
        if (c.work != Kind::None) {
            EXPECT_EQ(a.reply.device, c.device) << c.what;
        }
        // An answer may read a focuser more than once. unique() drops only neighbouring repeats,
        // so 2, 2, 2 becomes 2, but 1, 2, 1 would stay as it is and fail.
        std::vector<std::size_t> once = read;
        once.erase(std::unique(once.begin(), once.end()), once.end());
        EXPECT_EQ(once, c.read) << c.what;
        // What the server has, when the path names no focuser of it.
        if (c.status == 404 && c.read.empty()) {
            // Holds for the setup paths and for another device type too. An unknown member of
            // focuser 1 is left out by its `read`, as that focuser exists.
            EXPECT_NE(a.reply.response.body.find("focusers 0 to 2"), std::string::npos)
                << c.what << ": " << a.reply.response.body;
        }
    }
}

// Compares the whole array, so the order counts as well: DeviceNumber has to be the number under
// which the paths reach the focuser.
TEST_F(SeveralFocusersTest, TheListOfDevicesNumbersEachWithAUniqueIdOfItsOwn) {
    EXPECT_EQ(ask(request("GET", "/management/v1/configureddevices")).json.at("Value"),
              Json::parse(R"([
        {"DeviceName":"Tovarin Focuser 0","DeviceType":"Focuser","DeviceNumber":0,"UniqueID":"uid-0"},
        {"DeviceName":"Tovarin Focuser 1","DeviceType":"Focuser","DeviceNumber":1,"UniqueID":"uid-1"},
        {"DeviceName":"Tovarin Focuser 2","DeviceType":"Focuser","DeviceNumber":2,"UniqueID":"uid-2"}
    ])"));
}

// With several focusers /setup is a list of links; with one, as in the tests above, it is that
// focuser's page with its forms.
TEST_F(SeveralFocusersTest, SetupListsTheFocusersAndEachPageIsItsOwn) {
    const std::string list = ask(request("GET", "/setup")).reply.response.body;
    // The tags around a piece of text tie it to its place: 2000 has to be a table cell of its own,
    // and each name the text of the link to its page.
    for (const char* shown :
         {"href=\"/setup/v1/focuser/0/setup\">0: Tovarin Focuser 0<", "<td>/dev/ttyUSB0</td>",
          "href=\"/setup/v1/focuser/1/setup\">1: Tovarin Focuser 1<", "<td>open, moving</td>",
          "<td>2000</td>", "href=\"/setup/v1/focuser/2/setup\">2: Tovarin Focuser 2<",
          "closed: the focuser went away", "/dev/ttyS0 (stored for focuser 2)"}) {
        EXPECT_NE(list.find(shown), std::string::npos) << shown << " in\n" << list;
    }
    EXPECT_EQ(list.find("<form"), std::string::npos) << "forms are on each focuser's own page";

    const std::string page = ask(request("GET", SetupPage::pathOf(1))).reply.response.body;
    // On this page a port stored by focuser 1 is marked (stored), while one stored by another says
    // for which, so a user sees that it is taken.
    for (const char* shown :
         {"<h1>Tovarin focuser 1</h1>", "id=\"port\">/dev/ttyUSB1<", "id=\"position\">2000<",
          "action=\"/setup/v1/focuser/1/setup\"", "<a href=\"/setup\">",
          "/dev/ttyUSB0 (USB serial adapter) (stored for focuser 0)",
          "usb-&lt;Tovarin&gt; -&gt; /dev/ttyUSB1 (USB serial adapter) (stored)"}) {
        EXPECT_NE(page.find(shown), std::string::npos) << shown << " in\n" << page;
    }
    // A form that posted there would hand its work to focuser 0.
    EXPECT_EQ(page.find("action=\"/setup/v1/focuser/0/setup\""), std::string::npos) << page;

    const Answer stored = ask(form(SetupPage::pathOf(2), "store&port=/dev/ttyACM0"));
    EXPECT_EQ(stored.reply.work.kind, Kind::StorePort);
    EXPECT_EQ(stored.reply.device, 2u);
    ASSERT_EQ(stored.reply.response.headers.size(), 1u);
    // The browser goes back to the page the form belongs to, not to the list.
    EXPECT_EQ(stored.reply.response.headers[0].second, SetupPage::pathOf(2));
}

// With true as its second argument find() matches names in any case. A name given twice yields its
// first value, so A gives 2 when case counts and 1 when it does not. A + is a space and %2B a
// plus, while %zz and %4 are no escapes and stay as they are.
TEST(FormFieldsTest, DecodesPairsAndKeepsMalformedEscapes) {
    const FormFields f = FormFields::parse("a=1&b=x+y%2Bz&c&=v&d=%zz%4&A=2&a=3&e=%41");
    EXPECT_EQ(f.find("a", false), "1");
    EXPECT_EQ(f.find("A", false), "2");
    EXPECT_EQ(f.find("A", true), "1");
    EXPECT_EQ(f.find("b", false), "x y+z");
    // A name without = is present with an empty value, unlike a missing one, which gives nullopt.
    EXPECT_EQ(f.find("c", false), "");
    EXPECT_EQ(f.find("d", false), "%zz%4");
    EXPECT_EQ(f.find("e", false), "A");
    EXPECT_EQ(f.find("", false), "v");
    EXPECT_EQ(f.find("missing", true), std::nullopt);
    // formEncoded() escapes & and =, so the text stays one name and is not split into a shorter
    // name and a value.
    EXPECT_EQ(FormFields::parse(formEncoded("/dev/a b&c=d")).find("/dev/a b&c", false),
              std::nullopt);
    EXPECT_EQ(FormFields::parse("p=" + formEncoded("/dev/a b&c=d")).find("p", false),
              "/dev/a b&c=d");
}

}  // namespace
