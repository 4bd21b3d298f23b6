#include <functional>
#include <memory>
#include <regex>
#include <string>

#include <gtest/gtest.h>

#include "../windows/ScriptedFocuser.h"
#include "fakes/FakeSerialPort.h"
#include "fakes/InstantFocuserPort.h"
#include "simulator/SimulatedFocuser.h"
#include "simulator/WireGrammar.h"

namespace {

// A hand-written Tovarin focuser, whichever test it stands in for: asked a
// command, it gives all it sends in answer, a move followed to its end.
class FocuserModel {
public:
    virtual ~FocuserModel() = default;
    virtual std::string ask(const std::string& command) = 0;
    // The commands it was never written to answer (it stays silent).
    virtual bool plays(WireGrammar::Command) const { return true; }
};

class Simulated : public FocuserModel {
public:
    std::string ask(const std::string& command) override {
        focuser.receive(command, now);
        std::string said = focuser.takeOutput();
        for (int i = 0; i < 1000 && focuser.isMoving(); ++i) {
            now += 10;
            focuser.advance(now);
            said += focuser.takeOutput();
        }
        return said;
    }

private:
    SimulatedFocuser focuser{SimulatedFocuser::Options{}};
    std::int64_t now = 0;
};

// One on a serial service, read until it has nothing more to say.
class OnASerialLine : public FocuserModel {
public:
    std::string ask(const std::string& command) override {
        SerialPortService& line = port();
        line.clearBuffers();
        int length = static_cast<int>(command.size());
        int written = 0;
        line.write(command.data(), length, written);
        std::string said;
        for (int i = 0; i < 1000; ++i) {
            char b = 0;
            int got = 0;
            int timeoutMs = 1000;  // no model here waits: silence comes back at once
            if (line.read(&b, 1, got, timeoutMs) != 0 || got == 0) break;
            said += b;
        }
        return said;
    }

protected:
    virtual SerialPortService& port() = 0;
};

class Instant : public OnASerialLine {
    SerialPortService& port() override { return focuser; }
    InstantFocuserPort focuser;
};

// The fake's own script for opening a link; what else a test scripts is its own.
class ScriptedFake : public OnASerialLine {
public:
    ScriptedFake() {
        fake.openNow();
        fake.answerOpening();
    }
    bool plays(WireGrammar::Command c) const override {
        return c == WireGrammar::Command::Handshake || c == WireGrammar::Command::Position ||
               c == WireGrammar::Command::Maximum;
    }

private:
    SerialPortService& port() override { return fake; }
    FakeSerialPort fake;
};

class WindowsHosts : public FocuserModel {
public:
    std::string ask(const std::string& command) override {
        focuser.clearLine();
        focuser.hear(command.c_str());
        char said[256];
        return std::string(said, static_cast<std::size_t>(focuser.say(said, sizeof said)));
    }

private:
    ScriptedFocuser focuser;
};

struct Model {
    const char* name;
    std::function<std::unique_ptr<FocuserModel>()> make;
};

void PrintTo(const Model& m, std::ostream* os) { *os << m.name; }

using Command = WireGrammar::Command;

// Every command of the wire, and the form of a Tovarin focuser's answer.
struct Exchange {
    const char* command;
    Command kind;
    const char* answer;  // a pattern
};

const Exchange Exchanges[] = {
    {"??#", Command::Handshake, "OK#"},
    {"?P#", Command::Position, "P(0|[1-9][0-9]{0,5})#"},
    {"?V#", Command::Maximum, "V[1-9][0-9]{0,5}#"},
    {"?T#", Command::Temperature, "T(N/A|0|[1-9][0-9]{0,4})#"},
    {"CH#", Command::Halt, ""},
    {"CO  100#", Command::Move, "(P(0|[1-9][0-9]{0,5})#)*DONE#"},
    {"CI  250#", Command::Move, "(P(0|[1-9][0-9]{0,5})#)*DONE#"},
};

class FocuserModelContractTest : public ::testing::TestWithParam<Model> {};

// And a move ends where it was asked to, as the position then says.
TEST_P(FocuserModelContractTest, AnswersEveryCommandInTheFocusersForm) {
    auto model = GetParam().make();
    for (const Exchange& e : Exchanges) {
        int steps = 0;
        ASSERT_EQ(WireGrammar::recognise(e.command, steps), e.kind) << e.command;
        if (!model->plays(e.kind)) {
            EXPECT_EQ(model->ask(e.command), "") << e.command;
            continue;
        }
        const std::string from = e.kind == Command::Move ? model->ask("?P#") : "";
        const std::string said = model->ask(e.command);
        EXPECT_TRUE(std::regex_match(said, std::regex(e.answer)))
            << e.command << " answered \"" << said << "\"";
        if (e.kind == Command::Move && from.size() > 1) {
            EXPECT_EQ(model->ask("?P#"),
                      "P" + std::to_string(std::stoi(from.substr(1)) + steps) + "#")
                << e.command << " from " << from;
        }
    }
}

TEST(FocuserModelContract, EveryCommandOfTheWireIsAsked) {
    for (int k = 0; k < static_cast<int>(Command::Unknown); ++k) {
        bool asked = false;
        for (const Exchange& e : Exchanges) asked = asked || static_cast<int>(e.kind) == k;
        EXPECT_TRUE(asked) << "command " << k << " of WireGrammar is never asked";
    }
}

INSTANTIATE_TEST_SUITE_P(
    EveryModel, FocuserModelContractTest,
    ::testing::Values(
        Model{"SimulatedFocuser", [] { return std::make_unique<Simulated>(); }},
        Model{"InstantFocuserPort", [] { return std::make_unique<Instant>(); }},
        Model{"FakeSerialPortOpening", [] { return std::make_unique<ScriptedFake>(); }},
        Model{"WindowsHostsScriptedFocuser", [] { return std::make_unique<WindowsHosts>(); }}),
    [](const ::testing::TestParamInfo<Model>& info) { return info.param.name; });

}  // namespace
