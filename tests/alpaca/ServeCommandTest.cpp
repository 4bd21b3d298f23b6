/*
 * Checks the serve command in two ways: tables of input run straight through ServeCommand's
 * parsing and wording functions, and the built program run as a child process against a simulated
 * focuser on a pseudo-terminal. In the second kind the fixture's serve() starts the child and
 * learns its HTTP port from the banner, HTTP clients then drive it, and what it prints gathers in
 * one string that the tests search. stop() sends a signal, reaps the child and hands back its exit
 * status. A test that starts the program a second time must first empty that string and close the
 * old pipe.
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>
#include <thread>
#include <vector>

#include "alpaca/ThisMachine.h"
#include "cli/HostCommands.h"
#include "cli/ServeCommand.h"
#include "served/HttpTestClient.h"
#include "simulator/PtyFocuser.h"
#include "simulator/WireGrammar.h"

namespace {

using Json = nlohmann::json;
using Clock = std::chrono::steady_clock;

// In a row whose good is false the address, port and loopback are placeholders: the loop goes on
// to the next row before it compares them.
struct ListenCase {
    const char* text;
    bool good;
    const char* address;
    unsigned short port;
    bool loopback;
};

// An IPv6 address needs its brackets, since in ::1:11111 nothing tells the last group from a port.
// Port 0 is accepted, 65536 is one above what 16 bits hold and is refused, and localhost comes
// back as the numeric 127.0.0.1.
TEST(ServeCommandTest, ListenTakesAnAddressAndAPort) {
    const ListenCase cases[] = {
        {"127.0.0.1:11111", true, "127.0.0.1", 11111, true},
        {"localhost:8080", true, "127.0.0.1", 8080, true},
        {"0.0.0.0:11111", true, "0.0.0.0", 11111, false},
        {"192.168.1.20:0", true, "192.168.1.20", 0, false},
        {"[::1]:11111", true, "::1", 11111, true},
        {"[::]:11111", true, "::", 11111, false},
        {"::1:11111", false, "", 0, false},
        {"127.0.0.1", false, "", 0, false},
        {"127.0.0.1:", false, "", 0, false},
        {":11111", false, "", 0, false},
        {"127.0.0.1:65536", false, "", 0, false},
        {"127.0.0.1:-1", false, "", 0, false},
        {"127.0.0.1:port", false, "", 0, false},
    };
    for (const auto& c : cases) {
        ServeCommand::Listen l;
        std::string error;
        ASSERT_EQ(ServeCommand::parseListen(c.text, l, error), c.good) << c.text;
        // A refusal has to give its reason in error; the Listen is not looked at after one.
        if (!c.good) {
            EXPECT_FALSE(error.empty()) << c.text;
            continue;
        }
        EXPECT_EQ(l.address, c.address) << c.text;
        EXPECT_EQ(l.port, c.port) << c.text;
        EXPECT_EQ(l.loopback, c.loopback) << c.text;
    }
}

// Of a serve of several focusers, the one whose --focuser names the port is halted.
TEST(ServeCommandTest, HaltingThroughAServeHaltsTheFocuserOnThatPort) {
    // Both spellings are mixed on purpose: "--focuser X" as two words and "--focuser=X" as one.
    // The device number is the place among the --focuser options, not among the words, so
    // /dev/zero is 1 and /dev/full is 2. A port that none of them names, as /dev/random, gets
    // focuser 0.
    const std::vector<std::string> words = {
        "tovarin-host",        "serve",     "--focuser", "/dev/null",
        "--focuser=/dev/zero", "--focuser", "/dev/full"};
    const struct {
        const char* port;
        const char* halts;
    } cases[] = {
        {"/dev/null", "/api/v1/focuser/0/halt"},
        {"/dev/zero", "/api/v1/focuser/1/halt"},
        {"/dev/full", "/api/v1/focuser/2/halt"},
        {"/dev/random", "/api/v1/focuser/0/halt"},
    };
    for (const auto& c : cases) {
        const std::string said = ServeCommand::haltThroughIt(42, words, c.port);
        EXPECT_NE(said.find(c.halts), std::string::npos) << c.port << ": " << said;
    }
}

// What another command says of a serve that holds the port: how to halt
// through it, at the address it listens on (one of this machine's for
// every address), or nothing when the holder is no serve.
TEST(ServeCommandTest, HaltingThroughAServeThatHoldsThePort) {
    const struct {
        std::vector<std::string> words;
        const char* says;  // "" for nothing
    } cases[] = {
        {{"tovarin-host", "serve"}, "curl -X PUT http://127.0.0.1:11111/api/v1/focuser/0/halt"},
        {{"/usr/bin/tovarin-host", "--port", "/dev/ttyUSB0", "serve", "--listen", "0.0.0.0:8080"},
         "http://127.0.0.1:8080/api/v1/focuser/0/halt"},
        {{"tovarin-host", "serve", "--listen=[::]:8080"}, "http://[::1]:8080/"},
        {{"tovarin-host", "serve", "--listen", "[fd00::2]:11111"}, "http://[fd00::2]:11111/"},
        {{"qemu-aarch64", "-L", "/usr/aarch64-linux-gnu", "/build/bin/tovarin-host", "serve"},
         "http://127.0.0.1:11111/"},
        {{"tovarin-host", "serve", "--listen", "127.0.0.1:0"}, "at the address it printed"},
        {{"tovarin-host", "move", "500"}, ""},
        {{"minicom", "serve"}, ""},
        {{}, ""},
    };
    for (const auto& c : cases) {
        const std::string said = ServeCommand::haltThroughIt(42, c.words);
        std::string line;
        for (const auto& w : c.words) line += w + " ";
        if (*c.says == '\0') {
            EXPECT_EQ(said, "") << line;
            continue;
        }
        // rfind with a start of 0 can match only at the very beginning, so a result of 0 means
        // that the text starts with these words.
        EXPECT_EQ(said.rfind("'tovarin-host serve' (process 42) holds the port", 0), 0u) << said;
        EXPECT_NE(said.find(c.says), std::string::npos) << line << ": " << said;
        EXPECT_NE(said.find("Ctrl-C in its terminal halts a move"), std::string::npos) << said;
    }
}

// tovarin-host serve as a user starts it, against the simulated focuser.
class ServeProgramTest : public ::testing::Test {
protected:
    // Each test gets a folder and a focuser of its own. At 2000 steps a second the move from 30000
    // to 60000, which several tests begin, would last about 15 seconds, long enough for a halt or
    // a signal to fall in the middle of it.
    void SetUp() override {
        char tmpl[] = "/tmp/tovarin-serve-XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        folder = tmpl;
        PtyFocuser::Options p;
        p.focuser.stepsPerSecond = 2000;
        p.focuser.reportIntervalMs = 20;
        // This path inside the folder is what the program is given as its port, so a test can name
        // the port without knowing which pseudo-terminal the system handed out.
        p.linkPath = folder + "/focuser";
        focuser = std::make_unique<PtyFocuser>(p);
        std::string error;
        ASSERT_TRUE(focuser->start(error)) << error;
    }

    // stop() leaves child at -1, so a program already reaped is not signalled again; the check
    // matters because kill with -1 would go to every process the user may signal. The settings
    // file is removed before the folder, as rmdir takes only an empty one.
    void TearDown() override {
        if (child > 0) {
            ::kill(child, SIGKILL);
            ::waitpid(child, nullptr, 0);
        }
        if (output >= 0) ::close(output);
        focuser->stop();
        std::remove((folder + "/settings.ini").c_str());
        ::rmdir(folder.c_str());
    }

    // Starts the program and waits for the line with its HTTP port. Its
    // discovery answers on a free port of its own, never on Alpaca's 32227,
    // which other test suites on this machine may be using. The focuser's
    // port is given with --port, unless `extra` gives focusers of its own.
    void serve(const std::string& listen, const std::vector<std::string>& extra = {}) {
        // Chosen anew at each start and kept in the fixture, so that a test can send its search to
        // the same port the program was told to use.
        discoveryPort = freeUdpPort();
        // Built before the fork: the child of a threaded program may not allocate.
        std::vector<std::string> words = emulator();
        // The emulator's words, if there are some, already stand in front, so the first word is
        // what execv runs: the emulator in a cross build, otherwise the program itself.
        for (const std::string& w :
             {std::string(TOVARIN_HOST_PATH), std::string("serve"), std::string("--listen"), listen,
              std::string("--discovery-port"), std::to_string(discoveryPort), std::string("--port"),
              folder + "/focuser", std::string("--settings"), folder + "/settings.ini",
              std::string("--plugin"), std::string(TOVARIN_PLUGIN_PATH)}) {
            words.push_back(w);
        }
        // Takes out two words, --port and the path behind it. Only a separate "--focuser" word is
        // recognised here, not the "--focuser=X" spelling, so tests with focusers of their own
        // must pass option and path as two words.
        if (std::find(extra.begin(), extra.end(), "--focuser") != extra.end()) {
            const auto port = std::find(words.begin(), words.end(), "--port");
            words.erase(port, port + 2);
        }
        words.insert(words.end(), extra.begin(), extra.end());
        // These pointers lead into the strings of words, so words must not be changed or grow
        // between here and the execv. The null at the end is how execv finds where the list stops.
        std::vector<char*> argv;
        for (std::string& w : words) argv.push_back(w.data());
        argv.push_back(nullptr);
        int pipeFds[2];
        ASSERT_EQ(::pipe(pipeFds), 0);
        child = ::fork();
        ASSERT_GE(child, 0);
        // The child sends standard output and standard error into the same pipe, so text holds
        // both. If execv fails the child leaves with 127 by _exit, which skips the exit handlers
        // and buffers copied from the test process.
        if (child == 0) {
            ::dup2(pipeFds[1], 1);
            ::dup2(pipeFds[1], 2);
            // Nothing else of the test's: a copy of the focuser's end of the
            // line would keep it from ever hanging up.
            for (int fd = 3; fd < 1024; ++fd) ::close(fd);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        ::close(pipeFds[1]);
        // The parent has just closed its copy of the writing end. Were that still open, read would
        // not report the end of the output once the program exits, and readUntil could only run
        // into its time limit.
        output = pipeFds[0];
        // These words come after the HTTP port in the banner, so once they are there the port can
        // be picked out of text below.
        ASSERT_TRUE(readUntil("Ctrl-C stops it")) << text;
        std::smatch m;
        ASSERT_TRUE(std::regex_search(text, m, std::regex("HTTP port +([0-9]+)"))) << text;
        // Tests mostly listen on port 0 and leave the choice to the system, so the banner is where
        // the real number is learnt.
        httpPort = static_cast<unsigned short>(std::stoi(m[1]));
    }

    // Binding with port 0 makes the system pick a free one, and getsockname reads back which. The
    // number comes in network byte order, hence the ntohs.
    static unsigned short freeUdpPort() {
        const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in any{};
        any.sin_family = AF_INET;
        socklen_t length = sizeof any;
        ::bind(fd, reinterpret_cast<sockaddr*>(&any), sizeof any);
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&any), &length);
        ::close(fd);
        return ntohs(any.sin_port);
    }

    // A cross build's program runs under the emulator its tests run under.
    static std::vector<std::string> emulator() {
        // The emulator's command line is one string with its words parted by '|': "qemu|-L|/x"
        // gives three words. Empty words are dropped, so an empty string gives an empty list and
        // the program is run directly.
        std::vector<std::string> words;
        std::string word;
        for (const char c : std::string(TOVARIN_HOST_EMULATOR)) {
            if (c != '|') {
                word += c;
            } else if (!word.empty()) {
                words.push_back(word);
                word.clear();
            }
        }
        // The last word has no '|' behind it, so it is still waiting here when the loop ends.
        if (!word.empty()) words.push_back(word);
        return words;
    }

    // Reads what the program says until `needle` appears; false if it never does.
    // Lines are wrapped by words at 80 columns: a line break counts as the
    // space it stands for.
    bool readUntil(const std::string& needle) {
        // The search covers everything in text, including what earlier calls read, and takes
        // nothing out. Words that have already appeared therefore succeed at once without a read,
        // and each call has ten seconds of its own.
        const auto end = Clock::now() + std::chrono::seconds(10);
        auto seen = [&] {
            std::string unwrapped = text;
            std::replace(unwrapped.begin(), unwrapped.end(), '\n', ' ');
            return unwrapped.find(needle) != std::string::npos;
        };
        while (!seen() && Clock::now() < end) {
            pollfd p{output, POLLIN, 0};
            // Waiting at most 100 ms at a time lets the loop look at its deadline even while the
            // program is silent.
            if (::poll(&p, 1, 100) <= 0) continue;
            char buffer[512];
            const ssize_t n = ::read(output, buffer, sizeof buffer);
            // The program has exited and the pipe is drained, or the read failed. What was read up
            // to then still counts in the last seen().
            if (n <= 0) break;
            text.append(buffer, static_cast<std::size_t>(n));
        }
        return seen();
    }

    // Sends the signal and gives the program's exit status.
    int stop(int signal) {
        ::kill(child, signal);
        // Waits without a time limit for the child to end, and reaps it.
        int status = 0;
        ::waitpid(child, &status, 0);
        // Tells TearDown that there is no process left to kill.
        child = -1;
        // A program that the signal itself killed gives -1. An expected 128 plus the signal thus
        // proves that the program caught it and exited by its own path.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    // Alpaca reports a device's errors inside a 200 reply, so any other status fails the test
    // here. The caller then gets a null Json, on which at() and value() throw, so a test that
    // reads the reply ends there.
    Json call(HttpTestClient& client, const std::string& method, const std::string& path,
              const std::string& body = "") {
        auto r = client.request(
            method, path, body,
            method == "PUT" ? "Content-Type: application/x-www-form-urlencoded\r\n" : "");
        EXPECT_EQ(r.status, 200) << path << ": " << r.body;
        return r.status == 200 ? Json::parse(r.body) : Json{};
    }

    std::string folder;
    std::unique_ptr<PtyFocuser> focuser;
    pid_t child = -1;
    int output = -1;
    // All output of the current run read so far, line breaks included. Only readUntil adds to it.
    std::string text;
    unsigned short httpPort = 0;
    unsigned short discoveryPort = 0;
};

// The signal has to arrive during a move, so the test first waits for the connection and then for
// the simulator to report motion. SIGTERM is 15, which makes the expected status 143.
TEST_F(ServeProgramTest, ASignalHaltsTheMoveClosesTheLinkAndExits128PlusTheSignal) {
    serve("127.0.0.1:0");
    // On a loopback address the banner leaves out the warning about missing authentication; the
    // next test finds it when listening on 0.0.0.0.
    EXPECT_EQ(text.find("no authentication"), std::string::npos) << text;
    HttpTestClient client(httpPort);
    call(client, "PUT", "/api/v1/focuser/0/connect");
    const auto end = Clock::now() + std::chrono::seconds(10);
    // The connect method may answer before the link is up, so connected is asked every 20 ms until
    // it is true. The same ten seconds also cover the wait for the motion below.
    while (Clock::now() < end &&
           call(client, "GET", "/api/v1/focuser/0/connected").value("Value", false) != true) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_EQ(call(client, "PUT", "/api/v1/focuser/0/move", "Position=60000").at("ErrorNumber"), 0);
    while (Clock::now() < end && !focuser->isMoving()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(focuser->isMoving());
    EXPECT_EQ(stop(SIGTERM), 128 + SIGTERM);
    // Counts the halts in the record of commands the simulator received. It is asked again on each
    // turn of the loop, since the record can still grow after the program's exit.
    auto halts = [&] {
        int count = 0;
        for (const auto& c : focuser->commands()) {
            int steps = 0;
            count += WireGrammar::recognise(c, steps) == WireGrammar::Command::Halt;
        }
        return count;
    };
    // The focuser takes in what the program sent just before it exited.
    const auto heard = Clock::now() + std::chrono::seconds(5);
    while (halts() == 0 && Clock::now() < heard) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Exactly one: none would leave the motor running, and a second would mean that shutting down
    // halted twice.
    EXPECT_EQ(halts(), 1);
    EXPECT_FALSE(focuser->isMoving());
    EXPECT_LT(focuser->position(), 60000);
}

// Both runs share the folder and so the same settings file, where the first run leaves the id that
// the second must report. Its 36 characters are the 32 hex digits and 4 hyphens of a UUID.
TEST_F(ServeProgramTest, TheUniqueIdSurvivesARestartAndBeyondLoopbackSaysAnyoneCanMoveIt) {
    const std::string devices = "/management/v1/configureddevices";
    serve("127.0.0.1:0");
    std::string first;
    {
        HttpTestClient client(httpPort);
        first = call(client, "GET", devices).at("Value").at(0).at("UniqueID");
    }
    EXPECT_EQ(stop(SIGINT), 128 + SIGINT);
    // Without this the next serve() would find the first run's banner still in text, return at
    // once and take the old HTTP port.
    text.clear();
    ::close(output);
    // Marks the descriptor as closed, so that TearDown does not close a number that may by then
    // belong to something else.
    output = -1;

    serve("0.0.0.0:0");
    EXPECT_TRUE(readUntil("Alpaca has no authentication")) << text;
    HttpTestClient client(httpPort);
    EXPECT_EQ(call(client, "GET", devices).at("Value").at(0).at("UniqueID"), first);
    EXPECT_EQ(first.size(), 36u);
    std::ifstream settings(folder + "/settings.ini");
    const std::string stored((std::istreambuf_iterator<char>(settings)),
                             std::istreambuf_iterator<char>());
    EXPECT_NE(stored.find(first), std::string::npos) << stored;
}

}  // namespace

namespace {

using Command = WireGrammar::Command;

// One client's whole story in the program's output: a connect, a move halted halfway, a
// disconnect, a lost line, and a stop by signal during a move. The counts at the end show that no
// event was reported twice.
TEST_F(ServeProgramTest, SaysInALineEachWhatClientsAndTheFocuserDidAndHowItStopped) {
    serve("127.0.0.1:0");
    HttpTestClient client(httpPort);
    const std::string api = "/api/v1/focuser/0/";
    EXPECT_EQ(call(client, "PUT", api + "connected", "Connected=true&ClientID=5").at("ErrorNumber"),
              0);
    // Long lines are wrapped by words at 80 columns: the words are what counts.
    EXPECT_TRUE(readUntil("at 30000")) << text;
    EXPECT_NE(text.find("127.0.0.1 (ClientID 5) connected on"), std::string::npos) << text;
    call(client, "PUT", api + "move", "Position=60000");
    const auto end = Clock::now() + std::chrono::seconds(10);
    // The focuser starts at 30000, so 30200 proves that the move is under way. That point is
    // reached after about a tenth of a second, and the halt comes long before 60000.
    while (focuser->position() < 30200 && Clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    call(client, "PUT", api + "halt");
    EXPECT_TRUE(readUntil("The move to 60000 was stopped at")) << text;
    call(client, "PUT", api + "connected", "Connected=false");
    EXPECT_TRUE(readUntil("127.0.0.1 disconnected")) << text;

    call(client, "PUT", api + "connected", "Connected=true");
    std::string error;
    ASSERT_TRUE(focuser->replug(error)) << error;
    EXPECT_TRUE(readUntil("went away")) << text;
    // Asking for connected after the line was lost must be an ordinary answer, not an error.
    EXPECT_EQ(call(client, "GET", api + "connected").at("ErrorMessage"), "");

    call(client, "PUT", api + "connected", "Connected=true");
    call(client, "PUT", api + "move", "Position=0");
    while (!focuser->isMoving() && Clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(stop(SIGINT), 128 + SIGINT);
    EXPECT_TRUE(readUntil("Stopped: the move under way was")) << text;
    // Each said once.
    auto count = [&](const std::string& words) {
        int n = 0;
        // Starting again one character after each match finds them all, and npos ends the loop
        // when no more are left.
        for (auto at = text.find(words); at != std::string::npos; at = text.find(words, at + 1)) {
            ++n;
        }
        return n;
    };
    // Three connects but a single "disconnected": the second connection ended when the focuser
    // went away and the third by the signal, and each of those has a message of its own.
    EXPECT_EQ(count("connected on"), 3) << text;
    EXPECT_EQ(count("disconnected"), 1) << text;
    EXPECT_EQ(count("The focuser went away"), 1) << text;
    EXPECT_EQ(count("Stopped:"), 1) << text;
    EXPECT_EQ(count("The move to 0"), 0) << "the stop's halt is no missed target:\n" << text;
}

TEST_F(ServeProgramTest, QuietSaysNothingAfterTheBanner) {
    serve("127.0.0.1:0", {"--quiet"});
    // serve() has read as far as the banner's last words, so this is the output to which nothing
    // may be added.
    const std::string banner = text;
    HttpTestClient client(httpPort);
    call(client, "PUT", "/api/v1/focuser/0/connected", "Connected=true");
    call(client, "PUT", "/api/v1/focuser/0/connected", "Connected=false");
    EXPECT_EQ(stop(SIGTERM), 128 + SIGTERM);
    // These words are not expected to come. The call is made to read to the end of the pipe, which
    // the exited program has closed, so that a late line would be in text for the comparison. Its
    // result is not needed.
    readUntil("(the end)");
    EXPECT_EQ(text, banner);
}

TEST_F(ServeProgramTest, OnEveryAddressItShowsThisMachinesAddressesEachOfWhichServes) {
    serve("0.0.0.0:0");
    EXPECT_EQ(text.find("0.0.0.0"), std::string::npos) << "no browser opens 0.0.0.0:\n" << text;
    std::smatch m;
    std::string rest = text;
    int served = 0;
    // Goes through the setup addresses in the banner one by one and opens a connection to each.
    // The count afterwards keeps the test from passing when the banner shows none.
    while (std::regex_search(rest, m, std::regex("http://([0-9.]+):([0-9]+)/setup"))) {
        EXPECT_EQ(std::stoi(m[2]), httpPort);
        HttpTestClient there(httpPort, m[1]);
        EXPECT_EQ(there.request("GET", "/setup").status, 200) << m[1];
        ++served;
        // m refers to characters inside rest, so its groups must be used before this assignment
        // replaces them.
        rest = m.suffix();
    }
    EXPECT_GE(served, 1) << text;
    EXPECT_NE(text.find("http://127.0.0.1:"), std::string::npos) << text;
}

// The limit counts the whole body, not the padding alone. The form's start has 21 characters, so
// 65515 more make exactly 65536 bytes, which pass, and one more gives 413. No focuser is
// connected, so only the HTTP status is compared.
TEST_F(ServeProgramTest, ItTakesABodyOf64KibAndNoMore) {
    serve("127.0.0.1:0");
    const std::string form = "Content-Type: application/x-www-form-urlencoded\r\n";
    const std::string start = "Position=100&Padding=";
    HttpTestClient fits(httpPort);
    EXPECT_EQ(fits.request("PUT", "/api/v1/focuser/0/move",
                           start + std::string(64 * 1024 - start.size(), 'x'), form)
                  .status,
              200);
    HttpTestClient beyond(httpPort);
    EXPECT_EQ(beyond
                  .request("PUT", "/api/v1/focuser/0/move",
                           start + std::string(64 * 1024 + 1 - start.size(), 'x'), form)
                  .status,
              413);
}

TEST_F(ServeProgramTest, ABroadcastSearchOfThisMachineFindsIt) {
    serve("127.0.0.1:0");
    EXPECT_TRUE(readUntil("Discovery port")) << text;
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    // The system refuses to send to a broadcast address from a socket without this option.
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
    // Without a time limit recv would wait for ever if no answer came.
    timeval wait{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    // As alpyca and ASCOM's finder look for servers on their own machine.
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(discoveryPort);
    inet_pton(AF_INET, "127.255.255.255", &to.sin_addr);
    // 16 is the length of the text without its closing null, which is not sent.
    ASSERT_EQ(::sendto(fd, "alpacadiscovery1", 16, 0, reinterpret_cast<sockaddr*>(&to), sizeof to),
              16);
    char answer[256] = "";
    const ssize_t n = ::recv(fd, answer, sizeof answer - 1, 0);
    ::close(fd);
    ASSERT_GT(n, 0) << "no answer to a broadcast";
    // Compared as JSON values, so spacing in the answer does not matter.
    EXPECT_EQ(Json::parse(std::string(answer, static_cast<std::size_t>(n))),
              Json({{"AlpacaPort", httpPort}}));
}

}  // namespace

namespace {

TEST_F(ServeProgramTest, SaysHowAMoveWentWrong) {
    // Set before the program starts, so the fault is in force for the first move. The target is
    // only 100 steps from the start at 30000, and the move is soon over.
    SimulatedFocuser::Faults overshoot;
    overshoot.overshoot = 10;
    focuser->setFaults(overshoot);
    serve("127.0.0.1:0");
    HttpTestClient client(httpPort);
    call(client, "PUT", "/api/v1/focuser/0/connected", "Connected=true");
    call(client, "PUT", "/api/v1/focuser/0/move", "Position=30100");
    EXPECT_TRUE(readUntil("went past its target")) << text;
    EXPECT_NE(text.find("The move to 30100 ended:"), std::string::npos) << text;
}

}  // namespace

namespace {

// A TCP port nobody listens on just now.
unsigned short freeTcpPort() {
    // Does for TCP what freeUdpPort does for UDP, but bound to the loopback address, where the
    // test will listen.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in any{};
    any.sin_family = AF_INET;
    any.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof any;
    ::bind(fd, reinterpret_cast<sockaddr*>(&any), sizeof any);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&any), &length);
    ::close(fd);
    return ntohs(any.sin_port);
}

// While serve holds the port, halt and the check say that serve holds it
// and how to halt through it, at the address it serves on; not that a move
// in another terminal holds it.
TEST_F(ServeProgramTest, HaltAndTheCheckSayThatServeHoldsThePortAndHowToHaltThroughIt) {
    // Root gets past the port's exclusive mark, and only the system's word on
    // the mark keeps it out; qemu-user gives no such word.
    if (::geteuid() == 0 && std::string(TOVARIN_HOST_EMULATOR) != "") {
        GTEST_SKIP() << "as root under an emulator nothing keeps a second program off the port";
    }
    // A definite port instead of 0: the other commands read it from serve's command line, and from
    // a 0 they could not build the curl line expected below.
    const unsigned short port = freeTcpPort();
    serve("127.0.0.1:" + std::to_string(port));
    HttpTestClient client(httpPort);
    call(client, "PUT", "/api/v1/focuser/0/connected", "Connected=true");
    const auto end = Clock::now() + std::chrono::seconds(10);
    while (Clock::now() < end &&
           call(client, "GET", "/api/v1/focuser/0/connected").value("Value", false) != true) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    const std::string holder =
        "'tovarin-host serve' (process " + std::to_string(child) + ") holds the port";
    const std::string halt =
        "curl -X PUT http://127.0.0.1:" + std::to_string(port) + "/api/v1/focuser/0/halt";
    // The second command gets a settings file apart from the one serve is using. It is removed at
    // the end of the test, since TearDown deletes only settings.ini and rmdir fails on a folder
    // that still holds a file.
    const std::string settings = folder + "/other.ini";
    const std::string device = folder + "/focuser";
    for (const std::vector<const char*>& words :
         {std::vector<const char*>{"halt"}, std::vector<const char*>{"check", "--quick"}}) {
        // Holds bare pointers into settings and device, which therefore have to outlive the call
        // below.
        std::vector<const char*> argv{"tovarin-host", "--settings",        settings.c_str(),
                                      "--plugin",     TOVARIN_PLUGIN_PATH, "--port",
                                      device.c_str()};
        argv.insert(argv.end(), words.begin(), words.end());
        std::ostringstream out;
        std::ostringstream err;
        // Runs inside the test process, not as another child, so its output lands in the two
        // streams. The port is held by a different process, whose number is child.
        const int status = HostCommands::main(static_cast<int>(argv.size()), argv.data(), out, err,
                                              nullptr, [] { return 1000; });
        const std::string said = out.str() + err.str();
        EXPECT_EQ(status, 1) << words[0] << "\n" << said;
        EXPECT_NE(said.find(holder), std::string::npos) << words[0] << "\n" << said;
        EXPECT_NE(said.find(halt), std::string::npos) << words[0] << "\n" << said;
        EXPECT_EQ(said.find("another terminal"), std::string::npos) << words[0] << "\n" << said;
    }
    std::remove(settings.c_str());
}

// A client that names the server by a name of this machine's network is
// answered; one by any other name is refused, and both the answer and the
// program's output say which option lets that name in, the output once.
TEST_F(ServeProgramTest, RefusesANameNotThisMachinesSayingWhichOptionLetsItIn) {
    serve("127.0.0.1:0");
    const std::string position = "/api/v1/focuser/0/name";
    // Writes the request by hand to put a Host header of the test's choice in it, and opens a new
    // connection for each. The empty line ends the request.
    auto askAs = [&](const std::string& host) {
        HttpTestClient client(httpPort);
        client.send("GET " + position + " HTTP/1.1\r\nHost: " + host + "\r\n\r\n");
        return client.read();
    };
    for (const auto& name : ThisMachine::names()) {
        EXPECT_EQ(askAs(name + ":" + std::to_string(httpPort)).status, 200) << name;
    }
    // Three refusals, each with the full advice in its reply, while the output may mention the
    // matter once.
    for (int i = 0; i < 3; ++i) {
        const auto refused = askAs("nas.example:" + std::to_string(httpPort));
        EXPECT_EQ(refused.status, 403);
        EXPECT_NE(refused.body.find("tovarin-host serve --allow-host nas.example lets it in"),
                  std::string::npos)
            << refused.body;
    }
    EXPECT_TRUE(readUntil("lets it in")) << text;
    EXPECT_NE(text.find("Refused a request for nas.example"), std::string::npos) << text;
    EXPECT_NE(text.find("serve --allow-host nas.example"), std::string::npos) << text;
    EXPECT_EQ(stop(SIGTERM), 128 + SIGTERM);
    readUntil("(the end)");
    // First and last place are equal only if the word occurs no more than once; the search above
    // has shown that it occurs. The wait before it drained the pipe, so a later repetition would
    // be seen.
    EXPECT_EQ(text.find("Refused"), text.rfind("Refused")) << "said more than once:\n" << text;

    text.clear();
    ::close(output);
    output = -1;
    // Given in mixed case but asked for in lower case below: the name has to match whatever its
    // case, and the banner shows it in lower case.
    serve("127.0.0.1:0", {"--allow-host", "NAS.example"});
    EXPECT_NE(text.find("nas.example"), std::string::npos) << "the banner names it:\n" << text;
    EXPECT_EQ(askAs("nas.example:" + std::to_string(httpPort)).status, 200);
}

}  // namespace

namespace {

// `serve --port X` and a person storing another port on the setup page: the
// page and the output say what was stored, the next connect opens it, and a
// store refused while connected still shows the machine's ports.
TEST_F(ServeProgramTest, TheSetupPageSaysThePortItStoredAndListsThePortsAfterARefusal) {
    serve("127.0.0.1:0");
    // Stored as given, a link kept a link (as `tovarin-host port` stores it).
    const std::string device = folder + "/focuser";
    const std::string form = "Content-Type: application/x-www-form-urlencoded\r\n";
    const std::string page = "/setup/v1/focuser/0/setup";
    HttpTestClient client(httpPort);
    const auto first = client.request("GET", "/setup");
    std::smatch m;
    ASSERT_TRUE(std::regex_search(first.body, m, std::regex("name=\"token\" value=\"([^\"]+)\"")))
        << first.body;
    // The form's posts have to send back the token found in the page, so it is fetched before the
    // first store.
    const std::string token = m[1];

    // 303 sends the browser on to fetch a page with GET, so that reloading does not store again.
    EXPECT_EQ(client.request("POST", page, "token=" + token + "&action=store&port=" + device, form)
                  .status,
              303);
    const auto shown = client.request("GET", "/setup");
    EXPECT_NE(shown.body.find("id=\"port\">" + device + "<"), std::string::npos) << shown.body;
    EXPECT_TRUE(readUntil("stored the port " + device)) << text;

    EXPECT_EQ(call(client, "PUT", "/api/v1/focuser/0/connected", "Connected=true")
                  .value("ErrorNumber", -1),
              0);
    EXPECT_TRUE(readUntil("connected on " + device)) << text;
    // The same request that succeeded before, now with the focuser connected: 409, and the body is
    // a page that still lists the ports.
    const auto refused =
        client.request("POST", page, "token=" + token + "&action=store&port=" + device, form);
    EXPECT_EQ(refused.status, 409);
    EXPECT_NE(refused.body.find("Disconnect first"), std::string::npos) << refused.body;
    EXPECT_EQ(refused.body.find("None found"), std::string::npos) << refused.body;
    EXPECT_NE(refused.body.find("<li><strong>" + device), std::string::npos) << refused.body;
}

}  // namespace

namespace {

// The focuser's options given to serve hold for the run: the banner says
// them, every move takes up the backlash, and the settings file is left as
// it was, so that the next run goes by what is stored.
TEST_F(ServeProgramTest, TheFocusersOptionsGivenHoldForThisRunAndAreNotStored) {
    serve("127.0.0.1:0", {"--backlash", "80", "--temperature-coefficient", "-12.5",
                          "--temperature-deadband", "0.3"});
    EXPECT_TRUE(readUntil("80 steps, moves end outward")) << text;
    EXPECT_TRUE(readUntil("-12.5 steps/°C, dead band 0.3 °C")) << text;
    HttpTestClient client(httpPort);
    const std::string api = "/api/v1/focuser/0/";
    ASSERT_EQ(call(client, "PUT", api + "connected", "Connected=true").at("ErrorNumber"), 0);
    ASSERT_EQ(call(client, "PUT", api + "move", "Position=29000").at("ErrorNumber"), 0);
    const auto end = Clock::now() + std::chrono::seconds(10);
    // Both legs of the move have to be over before the position is compared, so ismoving must stay
    // true from the first to the second.
    while (call(client, "GET", api + "ismoving").at("Value") == true && Clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(call(client, "GET", api + "position").at("Value"), 29000);
    std::vector<int> moves;
    for (const auto& c : focuser->commands()) {
        int steps = 0;
        if (WireGrammar::recognise(c, steps) == Command::Move) moves.push_back(steps);
    }
    // From 30000 to 29000 is 1000 steps inward. With 80 steps of backlash to be taken up outward
    // the first leg goes 1080 in, to 28920, and the second 80 out, to 29000.
    EXPECT_EQ(moves, (std::vector<int>{-1080, 80})) << "past the target and back up";
    EXPECT_EQ(stop(SIGINT), 128 + SIGINT);
    // Read after the program has exited, so something stored only on the way out would be found
    // too.
    std::ifstream settings(folder + "/settings.ini");
    const std::string stored((std::istreambuf_iterator<char>(settings)),
                             std::istreambuf_iterator<char>());
    EXPECT_EQ(stored.find("Backlash"), std::string::npos) << stored;
    EXPECT_EQ(stored.find("Temperature"), std::string::npos) << stored;
}

// A focuser's option for the run given once for each --focuser: each
// focuser takes its own, as the banner says and its moves show.
TEST_F(ServeProgramTest, TheOptionsGivenOnceForEachFocuserAreEachOnesOwn) {
    PtyFocuser::Options p;
    p.focuser.stepsPerSecond = 2000;
    p.focuser.reportIntervalMs = 20;
    p.linkPath = folder + "/second";
    PtyFocuser second(p);
    std::string error;
    ASSERT_TRUE(second.start(error)) << error;
    // A --focuser among the extra words makes serve() leave out its own --port. The backlash
    // values go to the focusers in the order given, 80 to focuser 0 and -40 to focuser 1; the
    // coefficient, given once, must show up for focuser 1 as well.
    serve("127.0.0.1:0",
          {"--focuser", folder + "/focuser", "--focuser", folder + "/second", "--backlash", "80",
           "--backlash", "-40", "--temperature-coefficient", "-3"});
    EXPECT_TRUE(readUntil("80 steps, moves end outward")) << text;
    // The run of spaces is part of what is searched: readUntil turns line breaks into spaces but
    // does not shorten the banner's column padding.
    EXPECT_TRUE(readUntil("Backlash 1     40 steps, moves end inward")) << text;
    EXPECT_TRUE(readUntil("Compensation 1 -3 steps/°C")) << text;
    HttpTestClient client(httpPort);
    ASSERT_EQ(call(client, "PUT", "/api/v1/focuser/1/connected", "Connected=true")
                  .value("ErrorNumber", -1),
              0);
    ASSERT_EQ(
        call(client, "PUT", "/api/v1/focuser/1/move", "Position=31000").value("ErrorNumber", -1),
        0);
    const auto end = Clock::now() + std::chrono::seconds(10);
    while (call(client, "GET", "/api/v1/focuser/1/ismoving").value("Value", true) &&
           Clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::vector<int> moves;
    for (const auto& c : second.commands()) {
        int steps = 0;
        if (WireGrammar::recognise(c, steps) == Command::Move) moves.push_back(steps);
    }
    // Focuser 1 has the opposite sign, so its last leg goes inward: from 30000 out by 1040 to
    // 31040, then back 40 to 31000.
    EXPECT_EQ(moves, (std::vector<int>{1040, -40})) << "past the target and back in";
    EXPECT_EQ(stop(SIGTERM), 128 + SIGTERM);
    // The fixture knows only its own focuser, so the test stops this one itself.
    second.stop();
}

// `serve --focuser A --focuser B`: two focusers, each named in the banner
// and in its events, each with a UniqueID of its own kept across restarts;
// a client of focuser 1 never reaches focuser 0's line.
TEST_F(ServeProgramTest, TwoFocusersAreEachTheirOwnDevice) {
    PtyFocuser::Options p;
    p.focuser.stepsPerSecond = 2000;
    p.focuser.reportIntervalMs = 20;
    p.linkPath = folder + "/second";
    PtyFocuser second(p);
    std::string error;
    ASSERT_TRUE(second.start(error)) << error;
    // The settings file of a server of one focuser: it is focuser 0's.
    const std::string kept = "0b6b2e3a-4c5d-4e6f-8a7b-9c0d1e2f3a4b";
    // The stream is a temporary, closed at the end of this statement, so the file is complete
    // before the program starts and reads it.
    std::ofstream(folder + "/settings.ini")
        << "[Tovarin]\nPortName = " << folder << "/focuser\n[Alpaca]\nUniqueID = " << kept << "\n";
    const std::vector<std::string> both = {"--focuser", folder + "/focuser", "--focuser",
                                           folder + "/second"};
    serve("127.0.0.1:0", both);
    const std::string port = std::to_string(httpPort);
    for (const std::string& line :
         {"Focuser 0      http://127.0.0.1:" + port + "/api/v1/focuser/0/",
          "on " + folder + "/focuser, UniqueID",
          "Focuser 1      http://127.0.0.1:" + port + "/api/v1/focuser/1/",
          "on " + folder + "/second, UniqueID"}) {
        EXPECT_TRUE(readUntil(line)) << line << " in\n" << text;
    }
    // Outlives the first run's client, for the comparison with the list after the restart.
    Json first;
    {
        HttpTestClient client(httpPort);
        first = call(client, "GET", "/management/v1/configureddevices").at("Value");
        ASSERT_EQ(first.size(), 2u) << first.dump();
        EXPECT_EQ(first[0].at("UniqueID"), kept);
        EXPECT_EQ(first[1].at("DeviceNumber"), 1);
        EXPECT_NE(first[0].at("UniqueID"), first[1].at("UniqueID"));
        EXPECT_EQ(call(client, "PUT", "/api/v1/focuser/1/connected", "Connected=true")
                      .value("ErrorNumber", -1),
                  0);
        EXPECT_TRUE(readUntil("Focuser 1: 127.0.0.1 connected on " + folder + "/second")) << text;
        EXPECT_EQ(call(client, "PUT", "/api/v1/focuser/1/move", "Position=30100")
                      .value("ErrorNumber", -1),
                  0);
        const auto end = Clock::now() + std::chrono::seconds(10);
        while (call(client, "GET", "/api/v1/focuser/1/ismoving").value("Value", false) &&
               Clock::now() < end) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        EXPECT_EQ(second.position(), 30100);
        EXPECT_EQ(call(client, "GET", "/api/v1/focuser/0/connected").value("Value", true), false);
        // Numbers 0 and 1 are taken, so 2 is the first that does not exist. It is asked through
        // request(), as call() would count any status but 200 as a failure.
        EXPECT_EQ(client.request("GET", "/api/v1/focuser/2/connected").status, 404);
    }
    // The record covers the whole run, so not even a question may have gone to focuser 0 while
    // focuser 1 was connected and moved.
    EXPECT_TRUE(focuser->commands().empty()) << "focuser 0's line was spoken on";
    EXPECT_EQ(stop(SIGTERM), 128 + SIGTERM);
    EXPECT_TRUE(readUntil("Focuser 1: Stopped: the link is closed")) << text;

    text.clear();
    ::close(output);
    output = -1;
    serve("127.0.0.1:0", both);
    HttpTestClient client(httpPort);
    // Compares the whole list, so the order, the numbers and both ids have to be the same as
    // before.
    EXPECT_EQ(call(client, "GET", "/management/v1/configureddevices").at("Value"), first);
    std::ifstream settings(folder + "/settings.ini");
    const std::string stored((std::istreambuf_iterator<char>(settings)),
                             std::istreambuf_iterator<char>());
    // Focuser 1's id has a section of its own, while focuser 0 keeps the plain [Alpaca] section
    // that the test wrote at the start.
    EXPECT_NE(stored.find("[Alpaca.1]\nUniqueID = " + first[1].at("UniqueID").get<std::string>()),
              std::string::npos)
        << stored;
    EXPECT_EQ(stop(SIGTERM), 128 + SIGTERM);
    second.stop();
}

}  // namespace
