#include <string>

#include <gtest/gtest.h>

#include "cli/WordWrap.h"

namespace {

// Lines break between words, never inside one; a word longer than the line
// stands alone; what fits is left as it is.
TEST(WordWrapTest, LinesBreakBetweenWords) {
    const struct {
        const char* text;
        int width;
        int indent;
        const char* want;
    } cases[] = {
        {"short enough", 20, 0, "short enough"},
        {"one two three four", 9, 0, "one two\nthree\nfour"},
        {"one two three four", 9, 2, "one two\n  three\n  four"},
        {"a /dev/serial/by-id/usb-FTDI-port0 b", 10, 0, "a\n/dev/serial/by-id/usb-FTDI-port0\nb"},
        {"  indented words wrap under it", 16, 2, "  indented words\n  wrap under it"},
        {"12.5 °C to 13.0 °C", 10, 0, "12.5 °C to\n13.0 °C"},
        {"first line\nsecond one is long", 10, 0, "first line\nsecond one\nis long"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(WordWrap::lines(c.text, c.width, c.indent), c.want) << c.text;
    }
}

// An option's description goes on in its own column; when the column is
// more than half the width, the description goes below its option.
TEST(WordWrapTest, HelpKeepsItsColumns) {
    const std::string option = "  --port NAME   use this port for this run only";
    EXPECT_EQ(WordWrap::help(option, 40),
              "  --port NAME   use this port for this\n"
              "                run only");
    EXPECT_EQ(WordWrap::help(option, 24),
              "  --port NAME\n"
              "      use this port for\n"
              "      this run only");
    EXPECT_EQ(WordWrap::help("Exit status: 0 when all went well", 20),
              "Exit status: 0 when\nall went well");
    EXPECT_EQ(WordWrap::column("Port           /dev/ttyUSB0 and more", 15, 30),
              "Port           /dev/ttyUSB0\n               and more");
}

}  // namespace
