#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <CLI/CLI.hpp>

#include "cli/Command.h"
#include "cli/CommandLine.h"
#include "cli/SimulatorOptions.h"

namespace {

// Commands of the shapes the program's own have, whose options a test can read.
struct Plain : Command {
    ExitStatus run(CommandContext&) override { return ExitStatus::success(); }
};
// CLI11 keeps references to these members and writes the values through them, so the object has to
// stay in place until parsing is done.
struct Stepping : Plain {
    void addOptions(CLI::App& c) override {
        c.add_option("STEPS", steps)->required()->transform(CommandLine::wholeNumber(-999, 999));
        c.add_flag("--force", force);
    }
    int steps = 0;
    bool force = false;
};
// Hands both its options and its refusal to SimulatorOptions, so the simulate cases below exercise
// that class's rules and not a copy of them.
struct Simulating : Plain {
    void addOptions(CLI::App& c) override { simulator.addTo(c); }
    std::string refusal() const override { return simulator.refusal(); }
    SimulatorOptions simulator;
};
struct Checking : Plain {
    void addOptions(CLI::App& c) override {
        c.add_flag("--quick", quick);
        c.add_option("--tolerance", tolerance)->transform(CommandLine::wholeNumber(0, 100));
    }
    bool quick = false;
    int tolerance = 0;
};

// A function template, so that the table can hold a plain maker for each type; each call builds a
// new command with its defaults.
template <typename C>
std::unique_ptr<Command> make() {
    return std::make_unique<C>();
}

// None of these commands registers --port, --json or --trace. The cases that use them rely on
// CommandLine's own global options.
const CommandLine::Entry Table[] = {
    {"status", "show it", make<Plain>},
    {"move", "move it", make<Stepping>},
    {"simulate", "pretend", make<Simulating>},
    {"check", "check it", make<Checking>},
};

struct LineCase {
    std::vector<const char*> words;
    CommandLine::Outcome want;
    // Compared only when the outcome is Run, hence empty in the other cases.
    const char* command;
};

// GoogleTest finds this by its name and argument type, and shows the words of a failing case
// instead of its raw bytes.
void PrintTo(const LineCase& c, std::ostream* os) {
    for (const char* w : c.words) *os << w << ' ';
}

class CommandLineTest : public ::testing::TestWithParam<LineCase> {
protected:
    // Puts the program's name first, as main() would receive it, since parsing starts at the word
    // after it.
    CommandLine::Outcome parse(const std::vector<const char*>& words) {
        std::vector<const char*> argv{"tovarin-host"};
        argv.insert(argv.end(), words.begin(), words.end());
        return line.parse(static_cast<int>(argv.size()), argv.data(), text);
    }
    // A reference cast throws if another command was chosen. The tests call this only after a
    // parse that came back as Run.
    template <typename C>
    C& chosen() {
        return dynamic_cast<C&>(*line.chosen());
    }
    CommandLine line{std::begin(Table), std::end(Table)};
    std::string text;
};

// Whatever does not run has to leave some text for the user, be it help, the version or a
// complaint.
TEST_P(CommandLineTest, Parses) {
    const LineCase& c = GetParam();
    EXPECT_EQ(parse(c.words), c.want) << text;
    if (c.want == CommandLine::Outcome::Run) {
        ASSERT_NE(line.chosenEntry(), nullptr);
        EXPECT_STREQ(line.chosenEntry()->name, c.command);
    } else {
        EXPECT_FALSE(text.empty());
    }
}

using O = CommandLine::Outcome;

// A negative number is taken as a value with or without "--", although it begins like an option.
// Global options may stand on either side of the command, but a command's own are refused
// elsewhere: --fault belongs to simulate, so status turns it down. Limits are tried one step
// outside, such as 1000 for a largest value of 999.
INSTANTIATE_TEST_SUITE_P(
    Lines, CommandLineTest,
    ::testing::Values(
        LineCase{{"status"}, O::Run, "status"}, LineCase{{"move", "-500"}, O::Run, "move"},
        LineCase{{"move", "--", "-500"}, O::Run, "move"},
        LineCase{{"--port", "/dev/x", "status"}, O::Run, "status"},
        LineCase{{"status", "--port", "/dev/x", "--json"}, O::Run, "status"},
        LineCase{{"simulate", "--fault", "silent", "--fault", "wrong-way"}, O::Run, "simulate"},
        LineCase{{"check", "--quick", "--tolerance", "5"}, O::Run, "check"},
        // A smaller travel without --position starts within it.
        LineCase{{"simulate", "--maximum", "10000"}, O::Run, "simulate"},
        LineCase{{"--version"}, O::Done, ""}, LineCase{{"--help"}, O::Done, ""},
        LineCase{{"move", "--help"}, O::Done, ""},
        // What makes no sense is refused, never run.
        LineCase{{}, O::Bad, ""}, LineCase{{"bogus"}, O::Bad, ""}, LineCase{{"move"}, O::Bad, ""},
        LineCase{{"move", "1", "2"}, O::Bad, ""}, LineCase{{"move", "1000"}, O::Bad, ""},
        LineCase{{"move", "ten"}, O::Bad, ""}, LineCase{{"move", "1.5"}, O::Bad, ""},
        LineCase{{"status", "--fault", "silent"}, O::Bad, ""},
        LineCase{{"simulate", "--fault", "nonsense"}, O::Bad, ""},
        LineCase{{"simulate", "--position", "70000"}, O::Bad, ""},
        LineCase{{"simulate", "--maximum", "10000", "--position", "10001"}, O::Bad, ""},
        LineCase{{"simulate", "--speed", "0"}, O::Bad, ""},
        LineCase{{"simulate", "--temperature", "warm"}, O::Bad, ""},
        LineCase{{"check", "--tolerance", "-1"}, O::Bad, ""},
        LineCase{{"status", "--frobnicate"}, O::Bad, ""}));

// Puts one global option before the command and one after it, with the command's own in between,
// to show that neither side swallows the other's.
TEST_F(CommandLineTest, OptionsLandWhereTheyBelong) {
    ASSERT_EQ(parse({"--trace", "move", "--force", "-25", "--port", "/dev/ttyUSB0"}), O::Run)
        << text;
    EXPECT_EQ(chosen<Stepping>().steps, -25);
    EXPECT_TRUE(chosen<Stepping>().force);
    EXPECT_TRUE(line.global().trace);
    EXPECT_TRUE(line.global().portGiven);
    EXPECT_EQ(line.global().port, "/dev/ttyUSB0");
}

// Blanks around the number and a plus sign are accepted. A leading zero does not mean octal, so
// "010" is 10 and not 8, and hexadecimal is refused. The twenty-digit number would overflow an int
// and has to be refused, not wrapped round.
TEST_F(CommandLineTest, WholeNumbersAreDecimalAndInRange) {
    const struct {
        const char* text;
        int want;  // 0 with `refused`
        bool refused;
    } cases[] = {{"0", 0, false},    {"-999", -999, false},
                 {"010", 10, false}, {" 5", 5, false},
                 {"5 ", 5, false},   {"+7", 7, false},
                 {"1000", 0, true},  {"99999999999999999999", 0, true},
                 {"0x10", 0, true},  {"", 0, true},
                 {"12x", 0, true},   {"-", 0, true}};
    for (const auto& c : cases) {
        // A new line for each text, so that nothing from the parse before can colour the result.
        CommandLine fresh{std::begin(Table), std::end(Table)};
        // The "--" makes "-999" and a lone "-" arrive as values for STEPS, so it is the number
        // check that judges them.
        const char* argv[] = {"tovarin-host", "move", "--", c.text};
        const O got = fresh.parse(4, argv, text);
        if (c.refused) {
            EXPECT_EQ(got, O::Bad) << "'" << c.text << "'";
            // A refused line has no steps to compare.
            continue;
        }
        ASSERT_EQ(got, O::Run) << "'" << c.text << "': " << text;
        EXPECT_EQ(dynamic_cast<Stepping&>(*fresh.chosen()).steps, c.want) << "'" << c.text << "'";
    }
}

TEST_F(CommandLineTest, OutOfRangeSaysTheRange) {
    EXPECT_EQ(parse({"move", "1000"}), O::Bad);
    EXPECT_NE(text.find("from -999 to 999"), std::string::npos) << text;
}

// Each value differs from what the other options are given, so two that were swapped would show.
// The link path is no option of the line: it is passed in when the focuser's options are made.
TEST_F(CommandLineTest, SimulatorOptionsSetTheSimulatedFocuser) {
    ASSERT_EQ(
        parse({"simulate", "--position", "100", "--maximum", "2000", "--speed", "250",
               "--report-ms", "20", "--temperature", "none", "--fault", "ignore-halt", "--paced"}),
        O::Run)
        << text;
    const PtyFocuser::Options o = chosen<Simulating>().simulator.focuser("/tmp/link");
    EXPECT_EQ(o.focuser.position, 100);
    EXPECT_EQ(o.focuser.maximum, 2000);
    EXPECT_DOUBLE_EQ(o.focuser.stepsPerSecond, 250);
    EXPECT_EQ(o.focuser.reportIntervalMs, 20);
    EXPECT_FALSE(o.focuser.hasSensor);
    EXPECT_TRUE(o.focuser.faults.ignoreHalt);
    // Comes from --paced.
    EXPECT_EQ(o.sendByteMicros, PtyFocuser::WireByteMicros);
    EXPECT_EQ(o.linkPath, "/tmp/link");
}

// Half of 10000 is 5000, so the start follows the travel given and is no fixed number.
TEST_F(CommandLineTest, ASimulatorStartsInTheMiddleOfItsTravelUnlessToldWhere) {
    ASSERT_EQ(parse({"simulate", "--maximum", "10000"}), O::Run) << text;
    EXPECT_EQ(chosen<Simulating>().simulator.focuser().focuser.position, 5000);
    // A position of 0 that was asked for has to be told from one that was left out, or this
    // simulator would start at 5000 as well.
    CommandLine again{std::begin(Table), std::end(Table)};
    const char* argv[] = {"tovarin-host", "simulate", "--maximum", "10000", "--position", "0"};
    ASSERT_EQ(again.parse(6, argv, text), O::Run) << text;
    EXPECT_EQ(dynamic_cast<Simulating&>(*again.chosen()).simulator.focuser().focuser.position, 0);
}

// An unknown name gives an empty text, not the general help. That --fault is missing from move's
// help shows that options do not leak from one command to another.
TEST_F(CommandLineTest, EachCommandHasItsOwnHelp) {
    EXPECT_NE(line.help().find("move"), std::string::npos);
    EXPECT_NE(line.help("move").find("STEPS"), std::string::npos);
    EXPECT_NE(line.help("simulate").find("--fault"), std::string::npos);
    EXPECT_EQ(line.help("move").find("--fault"), std::string::npos);
    EXPECT_EQ(line.help("nonsense"), "");
}

}  // namespace
