#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <CLI/CLI.hpp>

#include "CommandLine.h"

namespace {

// A small table of the shape the program's own has: a command with an
// argument, one with the simulator's options, one with a flag.
void withArgument(CLI::App& c, Options& o) {
    c.add_option("STEPS", o.argument)->required()->each([&o](const std::string&) {
        o.argumentGiven = true;
    });
    CommandLine::addForce(c, o, "force it");
}
void withQuick(CLI::App& c, Options& o) {
    c.add_flag("--quick", o.quick);
    c.add_option("--tolerance", o.tolerance)->check(CLI::NonNegativeNumber);
}

const CommandLine::Command Table[] = {
    {"status", "show it", nullptr},
    {"move", "move it", withArgument},
    {"simulate", "pretend", CommandLine::addSimulatorOptions},
    {"check", "check it", withQuick},
};

struct LineCase {
    std::vector<const char*> words;
    CommandLine::Outcome want;
    const char* command;
};

void PrintTo(const LineCase& c, std::ostream* os) {
    for (const char* w : c.words) *os << w << ' ';
}

class CommandLineTest : public ::testing::TestWithParam<LineCase> {
protected:
    CommandLine::Outcome parse(const std::vector<const char*>& words) {
        std::vector<const char*> argv{"tovarin-host"};
        argv.insert(argv.end(), words.begin(), words.end());
        return line.parse(static_cast<int>(argv.size()), argv.data(), error);
    }
    Options options;
    CommandLine line{Table, Table + sizeof Table / sizeof Table[0], options};
    std::string error;
};

TEST_P(CommandLineTest, Parses) {
    const LineCase& c = GetParam();
    EXPECT_EQ(parse(c.words), c.want) << error;
    if (c.want == CommandLine::Outcome::Run) {
        EXPECT_EQ(options.command, c.command);
    } else if (c.want == CommandLine::Outcome::Bad) {
        EXPECT_FALSE(error.empty());
    }
}

using O = CommandLine::Outcome;

INSTANTIATE_TEST_SUITE_P(
    Lines, CommandLineTest,
    ::testing::Values(
        LineCase{{"status"}, O::Run, "status"}, LineCase{{"move", "-500"}, O::Run, "move"},
        LineCase{{"move", "--", "-500"}, O::Run, "move"},
        LineCase{{"--port", "/dev/x", "status"}, O::Run, "status"},
        LineCase{{"status", "--port", "/dev/x", "--json"}, O::Run, "status"},
        LineCase{{"simulate", "--fault", "silent", "--fault", "wrong-way"}, O::Run, "simulate"},
        LineCase{{"check", "--quick", "--tolerance", "5"}, O::Run, "check"},
        LineCase{{"--version"}, O::Done, ""}, LineCase{{"--help"}, O::Done, ""},
        LineCase{{"move", "--help"}, O::Done, ""},
        // What makes no sense is refused, never run.
        LineCase{{}, O::Bad, ""}, LineCase{{"bogus"}, O::Bad, ""}, LineCase{{"move"}, O::Bad, ""},
        LineCase{{"move", "1", "2"}, O::Bad, ""},
        LineCase{{"status", "--fault", "silent"}, O::Bad, ""},
        LineCase{{"simulate", "--fault", "nonsense"}, O::Bad, ""},
        LineCase{{"simulate", "--position", "70000"}, O::Bad, ""},
        LineCase{{"simulate", "--speed", "0"}, O::Bad, ""},
        LineCase{{"simulate", "--temperature", "warm"}, O::Bad, ""},
        LineCase{{"check", "--tolerance", "-1"}, O::Bad, ""},
        LineCase{{"status", "--frobnicate"}, O::Bad, ""}));

TEST_F(CommandLineTest, OptionsLandWhereTheyBelong) {
    ASSERT_EQ(parse({"--trace", "move", "--force", "-25", "--port", "/dev/ttyUSB0"}), O::Run)
        << error;
    EXPECT_EQ(options.argument, "-25");
    EXPECT_TRUE(options.argumentGiven);
    EXPECT_TRUE(options.force);
    EXPECT_TRUE(options.trace);
    EXPECT_TRUE(options.portGiven);
    EXPECT_EQ(options.port, "/dev/ttyUSB0");
}

TEST_F(CommandLineTest, SimulatorOptionsSetTheSimulatedFocuser) {
    ASSERT_EQ(parse({"simulate", "--position", "100", "--maximum", "2000", "--speed", "250",
                     "--report-ms", "20", "--temperature", "none", "--fault", "ignore-halt"}),
              O::Run)
        << error;
    EXPECT_EQ(options.focuser.position, 100);
    EXPECT_EQ(options.focuser.maximum, 2000);
    EXPECT_DOUBLE_EQ(options.focuser.stepsPerSecond, 250);
    EXPECT_EQ(options.focuser.reportIntervalMs, 20);
    EXPECT_FALSE(options.focuser.hasSensor);
    EXPECT_TRUE(options.focuser.faults.ignoreHalt);
}

TEST_F(CommandLineTest, EachCommandHasItsOwnHelp) {
    EXPECT_NE(line.help().find("move"), std::string::npos);
    EXPECT_NE(line.help("move").find("STEPS"), std::string::npos);
    EXPECT_NE(line.help("simulate").find("--fault"), std::string::npos);
    EXPECT_EQ(line.help("move").find("--fault"), std::string::npos);
    EXPECT_EQ(line.help("nonsense"), "");
}

TEST(ParseIntTest, WholeNumbersOnly) {
    const struct {
        const char* text;
        Number want;
    } cases[] = {{"0", Number::Whole},
                 {"-500", Number::Whole},
                 {"2147483647", Number::Whole},
                 {"2147483648", Number::OutOfRange},
                 {"99999999999", Number::OutOfRange},
                 {"", Number::NotANumber},
                 {"12x", Number::NotANumber},
                 {"1.5", Number::NotANumber},
                 {"x", Number::NotANumber}};
    for (const auto& c : cases) {
        int value = 0;
        EXPECT_EQ(parseInt(c.text, value), c.want) << c.text;
    }
}

}  // namespace
