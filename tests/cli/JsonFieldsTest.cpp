#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "fakes/DocumentText.h"
#include "fakes/TemporaryFolder.h"
#include "simulator/PtyFocuser.h"

namespace {

using Json = nlohmann::json;

// One row of the documented --json table: the fields it names, the commands
// that set them ("any" for every one) and what it says of them.
struct FieldRow {
    std::set<std::string> fields;
    std::set<std::string> commands;
    std::string meaning;
};

std::vector<FieldRow> documentedRows() {
    const std::string text = documentText("command-line.md");
    const auto start = text.find("\n## `--json`\n");
    if (start == std::string::npos) return {};
    const auto table = text.find("\n| Field |", start);
    const std::string rows = text.substr(table, text.find("\n\n", table) - table);
    const std::regex row(R"(\n\| ([^|\n]+) \| [^|\n]+ \| ([^|\n]+) \| ([^\n]+) \|)");
    const std::regex name("`([^`]+)`");
    std::vector<FieldRow> found;
    for (auto it = std::sregex_iterator(rows.begin(), rows.end(), row);
         it != std::sregex_iterator(); ++it) {
        FieldRow r;
        const std::string fields = (*it)[1];
        for (auto n = std::sregex_iterator(fields.begin(), fields.end(), name);
             n != std::sregex_iterator(); ++n) {
            r.fields.insert((*n)[1]);
        }
        // "status, move, goto", "help (and any command's `--help`)": the first word of each.
        std::string commands = (*it)[2];
        commands = std::regex_replace(commands, std::regex("`"), "");
        const std::regex command(R"((?:^|, )([-a-z]+))");
        for (auto c = std::sregex_iterator(commands.begin(), commands.end(), command);
             c != std::sregex_iterator(); ++c) {
            r.commands.insert((*c)[1]);
        }
        r.meaning = (*it)[3];
        if (!r.fields.empty()) found.push_back(r);
    }
    return found;
}

// What a program printed, and how it ended.
struct Ran {
    std::string out;
    int status = -1;
};

// Ctrl-C once the focuser takes a move command; SIGTERM once a whole line is
// on stdout (the commands that run until stopped).
enum class Stop { No, CtrlCOnceItMoves, TermOnceItPrints };

// The built program, stopped as `stop` says.
Ran runHost(std::vector<std::string> words, Stop stop, const PtyFocuser& focuser) {
    std::vector<char*> argv;
    static std::string program = TOVARIN_HOST_PATH;
    argv.push_back(&program[0]);
    for (auto& w : words) argv.push_back(&w[0]);
    argv.push_back(nullptr);
    int out[2];
    int err[2];
    if (::pipe(out) != 0 || ::pipe(err) != 0) return {};
    // Built before the fork: the child of a threaded program may not allocate.
    const pid_t child = ::fork();
    if (child == 0) {
        ::dup2(out[1], 1);
        ::dup2(err[1], 2);
        // Nothing else of the test's: a copy of the focuser's end of the
        // line would keep it from ever hanging up.
        for (int fd = 3; fd < 1024; ++fd) ::close(fd);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(out[1]);
    ::close(err[1]);
    Ran ran;
    std::string errors;
    bool signalled = stop == Stop::No;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    int open = 2;
    while (open > 0 && std::chrono::steady_clock::now() < deadline) {
        ::poll(fds, 2, 20);
        for (auto& fd : fds) {
            if (fd.fd < 0 || !(fd.revents & (POLLIN | POLLHUP))) continue;
            char buffer[4096];
            const ssize_t n = ::read(fd.fd, buffer, sizeof buffer);
            if (n <= 0) {
                ::close(fd.fd);
                fd.fd = -1;
                --open;
                continue;
            }
            (fd.fd == out[0] ? ran.out : errors).append(buffer, static_cast<std::size_t>(n));
        }
        if (signalled) continue;
        bool now = false;
        if (stop == Stop::TermOnceItPrints) now = ran.out.find('\n') != std::string::npos;
        if (stop == Stop::CtrlCOnceItMoves) {
            for (const auto& c : focuser.commands()) now = now || c.rfind("CO", 0) == 0;
        }
        if (now) {
            ::kill(child, stop == Stop::CtrlCOnceItMoves ? SIGINT : SIGTERM);
            signalled = true;
        }
    }
    if (open > 0) ::kill(child, SIGKILL);
    for (auto& fd : fds) {
        if (fd.fd >= 0) ::close(fd.fd);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    ran.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return ran;
}

// A UDP port nothing holds, so that discovery answers on one of its own and
// never on Alpaca's 32227, which other suites on this machine may be using.
std::string freeUdpPort() {
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in any{};
    any.sin_family = AF_INET;
    socklen_t length = sizeof any;
    ::bind(fd, reinterpret_cast<sockaddr*>(&any), sizeof any);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&any), &length);
    ::close(fd);
    return std::to_string(ntohs(any.sin_port));
}

struct JsonCase {
    const char* name;
    const char* command;  // as the table names it
    std::vector<std::string> words;
    int status;
    std::vector<const char*> present;
    std::vector<const char*> absent;
    Stop stop = Stop::No;
    bool overshoots = false;  // the focuser travels ten times the steps asked
    // The settings file's text before the command runs (none: no file).
    const char* settings = nullptr;
};

void PrintTo(const JsonCase& c, std::ostream* os) { *os << c.name; }

const JsonCase cases[] = {
    {"Status",
     "status",
     {"status"},
     0,
     {"linked", "position", "minimum", "maximum", "temperature", "moving"},
     {}},
    {"Temperature", "temp", {"temp"}, 0, {"temperature"}, {}},
    {"Info",
     "info",
     {"info"},
     0,
     {"plugin", "pluginName", "deviceType", "shortName", "longName", "description", "firmware",
      "model", "driverVersion", "driverDetails", "line", "stepChoices", "portName", "settings"},
     {}},
    {"Port", "port", {"port"}, 0, {"portName", "settings"}, {}},
    {"Ports", "ports", {"ports"}, 0, {"ports", "stored", "settings"}, {}},
    {"Move", "move", {"move", "200"}, 0, {"target", "position", "moving"}, {}},
    {"Goto", "goto", {"goto", "30100"}, 0, {"target", "position", "moving"}, {}},
    {"GotoForcedBeyondTheLimit", "goto", {"goto", "--force", "60100"}, 0, {"warnings"}, {}},
    {"GotoTakingUpTheBacklash",
     "goto",
     {"goto", "29900"},
     0,
     {"target", "backlash", "via", "position", "moving"},
     {},
     Stop::No,
     false,
     "[Tovarin]\nBacklash = 80\n"},
    {"GotoStraightWithABacklash",
     "goto",
     {"goto", "30100"},
     0,
     {"backlash"},
     {"via"},
     Stop::No,
     false,
     "[Tovarin]\nBacklash = 80\n"},
    // A stopped move says how its halt went, and nothing of motion it did not see.
    {"MoveStopped",
     "move",
     {"move", "20000"},
     130,
     {"interrupted", "halted", "position"},
     {"moving"},
     Stop::CtrlCOnceItMoves},
    {"MoveOvershoots", "move", {"move", "100"}, 1, {"halted", "error"}, {}, Stop::No, true},
    {"Halt", "halt", {"halt"}, 0, {"position", "moving"}, {}},
    {"Check", "check", {"check", "--quick"}, 0, {"checks", "passed"}, {"halted"}},
    // The check's own halt of a failed move is one of its rows, not `halted`.
    {"CheckOvershoots",
     "check",
     {"check", "--quick"},
     1,
     {"checks", "passed"},
     {"halted"},
     Stop::No,
     true},
    {"CheckStopped",
     "check",
     {"check"},
     130,
     {"checks", "passed", "interrupted", "halted"},
     {},
     Stop::CtrlCOnceItMoves},
    {"Demo",
     "demo",
     {"demo", "--speed", "100000"},
     0,
     {"device", "driverVersion", "portName", "linked", "position", "temperature"},
     {}},
    {"Simulate",
     "simulate",
     {"simulate", "--link", "@/focuser-link"},
     143,
     {"device", "link"},
     {},
     Stop::TermOnceItPrints},
    {"Serve",
     "serve",
     {"serve", "--listen", "127.0.0.1:0", "--discovery-port", "0"},
     143,
     {"url", "port", "setup", "addresses", "names", "uniqueId", "backlash",
      "temperatureCoefficient", "temperatureDeadband", "discovery", "focusers"},
     {"discoveryPort"},
     Stop::TermOnceItPrints},
    {"ServeWithDiscovery",
     "serve",
     {"serve", "--listen", "127.0.0.1:0", "--discovery-port", "@udp"},
     143,
     {"discovery", "discoveryPort"},
     {},
     Stop::TermOnceItPrints},
    {"Help", "help", {"help", "move"}, 0, {"help"}, {}},
    {"Version", "--version", {"--version"}, 0, {"version"}, {}},
    {"Failure", "status", {"--port", "@/no-such-device", "status"}, 1, {"error"}, {}},
};

// Every key of an object, or of the objects an array holds, is named in the
// row's meaning, as `key` or "key".
void expectNestedKeysNamed(const JsonCase& c, const std::string& field, const Json& value,
                           const std::string& meaning) {
    std::vector<const Json*> objects;
    if (value.is_object()) objects.push_back(&value);
    if (value.is_array()) {
        for (const auto& e : value) {
            if (e.is_object()) objects.push_back(&e);
        }
    }
    for (const Json* o : objects) {
        for (const auto& item : o->items()) {
            const bool named = meaning.find("`" + item.key() + "`") != std::string::npos ||
                               meaning.find("\"" + item.key() + "\"") != std::string::npos;
            EXPECT_TRUE(named) << c.name << ": `" << field << "` holds `" << item.key()
                               << "`, which its row does not name";
        }
    }
}

class JsonFieldsTest : public ::testing::TestWithParam<JsonCase> {};

// What --json prints is what the documented table says each command prints.
TEST_P(JsonFieldsTest, EveryFieldPrintedIsDocumentedForItsCommand) {
    const JsonCase& c = GetParam();
    const std::vector<FieldRow> rows = documentedRows();
    ASSERT_FALSE(rows.empty()) << "command-line.md has no --json table";
    PtyFocuser::Options o;
    o.focuser.stepsPerSecond = c.stop == Stop::CtrlCOnceItMoves ? 500 : 20000;
    o.focuser.reportIntervalMs = 20;
    if (c.overshoots) o.focuser.faults.overshoot = 10;
    PtyFocuser focuser(o);
    std::string error;
    ASSERT_TRUE(focuser.start(error)) << error;
    TemporaryFolder folder("json-fields");
    if (c.settings != nullptr) std::ofstream(folder / "settings.ini") << c.settings;
    std::vector<std::string> words{"--json", "--settings", folder / "settings.ini", "--plugin",
                                   TOVARIN_PLUGIN_PATH};
    const std::string command = c.command;
    const bool ownPort = std::find(c.words.begin(), c.words.end(), "--port") != c.words.end();
    if (!ownPort && command != "demo" && command != "simulate" && command != "--version") {
        words.insert(words.end(), {"--port", focuser.devicePath()});
    }
    for (std::string w : c.words) {
        if (w == "@udp") w = freeUdpPort();
        if (w[0] == '@') w = folder.path() + w.substr(1);
        words.push_back(w);
    }
    const Ran ran = runHost(words, c.stop, focuser);
    focuser.stop();
    EXPECT_EQ(ran.status, c.status) << c.name << ": " << ran.out;
    const Json doc = Json::parse(ran.out, nullptr, false);
    ASSERT_TRUE(doc.is_object()) << c.name << ": not one JSON object: " << ran.out;
    for (const auto& item : doc.items()) {
        const FieldRow* documented = nullptr;
        for (const auto& r : rows) {
            if (r.fields.count(item.key()) &&
                (r.commands.count(command) || r.commands.count("any"))) {
                documented = &r;
            }
        }
        if (documented == nullptr) {
            ADD_FAILURE() << c.name << ": " << command << " printed `" << item.key()
                          << "`, which the --json table does not list for it";
            continue;
        }
        expectNestedKeysNamed(c, item.key(), item.value(), documented->meaning);
    }
    for (const char* field : c.present) {
        EXPECT_TRUE(doc.contains(field)) << c.name << ": no `" << field << "` in " << ran.out;
    }
    for (const char* field : c.absent) {
        EXPECT_FALSE(doc.contains(field)) << c.name << ": `" << field << "` in " << ran.out;
    }
}

INSTANTIATE_TEST_SUITE_P(Commands, JsonFieldsTest, ::testing::ValuesIn(cases),
                         [](const ::testing::TestParamInfo<JsonCase>& info) {
                             return std::string(info.param.name);
                         });

// No row of the table names a field that none of the cases above sees: a row
// left behind by a renamed field fails here.
TEST(JsonTableTest, EveryDocumentedFieldIsPrintedByACase) {
    std::set<std::string> seen;
    for (const auto& c : cases) seen.insert(c.present.begin(), c.present.end());
    const std::vector<FieldRow> rows = documentedRows();
    ASSERT_FALSE(rows.empty());
    for (const auto& r : rows) {
        for (const auto& field : r.fields) {
            EXPECT_TRUE(seen.count(field)) << "`" << field << "` is in the table, but no case "
                                           << "expects a command to print it";
        }
    }
}

}  // namespace
