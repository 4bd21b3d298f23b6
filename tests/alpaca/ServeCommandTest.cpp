#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <regex>
#include <thread>
#include <vector>

#include "served/HttpTestClient.h"
#include "cli/ServeCommand.h"
#include "simulator/PtyFocuser.h"
#include "simulator/WireGrammar.h"

namespace {

using Json = nlohmann::json;
using Clock = std::chrono::steady_clock;

struct ListenCase {
    const char* text;
    bool good;
    const char* address;
    unsigned short port;
    bool loopback;
};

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
        if (!c.good) {
            EXPECT_FALSE(error.empty()) << c.text;
            continue;
        }
        EXPECT_EQ(l.address, c.address) << c.text;
        EXPECT_EQ(l.port, c.port) << c.text;
        EXPECT_EQ(l.loopback, c.loopback) << c.text;
    }
}

// tovarin-host serve as a user starts it, against the simulated focuser.
class ServeProgramTest : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/tovarin-serve-XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        folder = tmpl;
        PtyFocuser::Options p;
        p.focuser.stepsPerSecond = 2000;
        p.focuser.reportIntervalMs = 20;
        p.linkPath = folder + "/focuser";
        focuser = std::make_unique<PtyFocuser>(p);
        std::string error;
        ASSERT_TRUE(focuser->start(error)) << error;
    }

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

    // Starts the program and waits for the line with its HTTP port.
    void serve(const std::string& listen) {
        // Built before the fork: the child of a threaded program may not allocate.
        std::vector<std::string> words = emulator();
        for (const std::string& w :
             {std::string(TOVARIN_HOST_PATH), std::string("serve"), std::string("--listen"), listen,
              std::string("--port"), folder + "/focuser", std::string("--settings"),
              folder + "/settings.ini", std::string("--plugin"),
              std::string(TOVARIN_PLUGIN_PATH)}) {
            words.push_back(w);
        }
        std::vector<char*> argv;
        for (std::string& w : words) argv.push_back(w.data());
        argv.push_back(nullptr);
        int pipeFds[2];
        ASSERT_EQ(::pipe(pipeFds), 0);
        child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            ::dup2(pipeFds[1], 1);
            ::dup2(pipeFds[1], 2);
            ::close(pipeFds[0]);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        ::close(pipeFds[1]);
        output = pipeFds[0];
        ASSERT_TRUE(readUntil("Ctrl-C stops it")) << text;
        std::smatch m;
        ASSERT_TRUE(std::regex_search(text, m, std::regex("HTTP port +([0-9]+)"))) << text;
        httpPort = static_cast<unsigned short>(std::stoi(m[1]));
    }

    // A cross build's program runs under the emulator its tests run under.
    static std::vector<std::string> emulator() {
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
        if (!word.empty()) words.push_back(word);
        return words;
    }

    // Reads what the program says until `needle` appears; false if it never does.
    bool readUntil(const std::string& needle) {
        const auto end = Clock::now() + std::chrono::seconds(10);
        while (text.find(needle) == std::string::npos && Clock::now() < end) {
            pollfd p{output, POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0) continue;
            char buffer[512];
            const ssize_t n = ::read(output, buffer, sizeof buffer);
            if (n <= 0) break;
            text.append(buffer, static_cast<std::size_t>(n));
        }
        return text.find(needle) != std::string::npos;
    }

    // Sends the signal and gives the program's exit status.
    int stop(int signal) {
        ::kill(child, signal);
        int status = 0;
        ::waitpid(child, &status, 0);
        child = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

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
    std::string text;
    unsigned short httpPort = 0;
};

TEST_F(ServeProgramTest, ASignalHaltsTheMoveClosesTheLinkAndExits128PlusTheSignal) {
    serve("127.0.0.1:0");
    EXPECT_EQ(text.find("no authentication"), std::string::npos) << text;
    HttpTestClient client(httpPort);
    call(client, "PUT", "/api/v1/focuser/0/connect");
    const auto end = Clock::now() + std::chrono::seconds(10);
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
    EXPECT_EQ(halts(), 1);
    EXPECT_FALSE(focuser->isMoving());
    EXPECT_LT(focuser->position(), 60000);
}

TEST_F(ServeProgramTest, TheUniqueIdSurvivesARestartAndBeyondLoopbackSaysAnyoneCanMoveIt) {
    const std::string devices = "/management/v1/configureddevices";
    serve("127.0.0.1:0");
    std::string first;
    {
        HttpTestClient client(httpPort);
        first = call(client, "GET", devices).at("Value").at(0).at("UniqueID");
    }
    EXPECT_EQ(stop(SIGINT), 128 + SIGINT);
    text.clear();
    ::close(output);
    output = -1;

    serve("0.0.0.0:0");
    EXPECT_TRUE(
        readUntil("Alpaca has no authentication"))
        << text;
    HttpTestClient client(httpPort);
    EXPECT_EQ(call(client, "GET", devices).at("Value").at(0).at("UniqueID"), first);
    EXPECT_EQ(first.size(), 36u);
    std::ifstream settings(folder + "/settings.ini");
    const std::string stored((std::istreambuf_iterator<char>(settings)),
                             std::istreambuf_iterator<char>());
    EXPECT_NE(stored.find(first), std::string::npos) << stored;
}

}  // namespace
