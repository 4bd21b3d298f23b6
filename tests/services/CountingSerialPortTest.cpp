#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fakes/FakeSerialPort.h"
#include "services/CountingSerialPort.h"

namespace {

// What crossed the line, step by step: 'w' the driver writes the text (the
// fake focuser answers "?P#" with "P100#", or as the case says), 's' the
// focuser sends the text unasked, 'r' the driver reads a byte at a time
// until a read brings nothing, 'c' the driver clears the line.
struct Step {
    char op;
    const char* text;
};

struct WordsCase {
    const char* name;
    std::vector<Step> steps;
    long reports;
    long dones;
    // What the focuser answers "?P#" with.
    const char* answer = "P100#";
};

// The focuser's own word on its moves, told apart from the answers to the
// driver's questions: what the check's rows stand on.
TEST(CountingSerialPortTest, CountsTheReportsAndTheDoneTheFocuserSentUnasked) {
    const WordsCase cases[] = {
        {"a report", {{'s', "P100#"}, {'r', ""}}, 1, 0},
        {"an answer", {{'w', "?P#"}, {'r', ""}}, 0, 0},
        {"reports and the end", {{'s', "P1#P2#DONE#"}, {'r', ""}}, 2, 1},
        {"DONE, then the answer to the query after it",
         {{'s', "DONE#"}, {'r', ""}, {'c', ""}, {'w', "?P#"}, {'r', ""}},
         0,
         1},
        {"DONE in the answer's place, then the answer",
         {{'c', ""}, {'w', "?P#"}, {'r', ""}},
         0,
         1,
         "DONE#P100#"},
        {"a report read in two pieces", {{'s', "P1"}, {'r', ""}, {'s', "00#"}, {'r', ""}}, 1, 0},
        {"a question never answered, then a report",
         {{'c', ""}, {'w', "?T#"}, {'r', ""}, {'s', "P100#"}, {'r', ""}},
         1,
         0},
        {"half a text thrown away by a clear",
         {{'s', "DON"}, {'r', ""}, {'c', ""}, {'s', "P5#"}, {'r', ""}},
         1,
         0},
        {"noise, then a report", {{'s', "\x7f~x#P7#"}, {'r', ""}}, 1, 0},
    };
    for (const auto& c : cases) {
        auto* fake = new FakeSerialPort;
        fake->answer("?P#", c.answer);
        CountingSerialPort port(fake);
        std::uint32_t baud = 9600;
        int parity = 0;
        ASSERT_EQ(port.open("/dev/ttyX", baud, parity, ""), 0) << c.name;
        for (const Step& s : c.steps) {
            const std::string text = s.text;
            if (s.op == 'w') {
                int length = static_cast<int>(text.size());
                int written = 0;
                ASSERT_EQ(port.write(text.c_str(), length, written), 0) << c.name;
            } else if (s.op == 's') {
                fake->send(text);
            } else if (s.op == 'c') {
                ASSERT_EQ(port.clearBuffers(), 0) << c.name;
            } else {
                char b = 0;
                int got = 1;
                while (got == 1) {
                    int timeout = 1000;
                    ASSERT_EQ(port.read(&b, 1, got, timeout), 0) << c.name;
                }
            }
        }
        EXPECT_EQ(port.reports(), c.reports) << c.name;
        EXPECT_EQ(port.dones(), c.dones) << c.name;
    }
}

}  // namespace
