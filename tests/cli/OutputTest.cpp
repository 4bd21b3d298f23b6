#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "cli/Output.h"
#include "cli/TerminalWidth.h"
#include "cli/WordWrap.h"
#include "services/StatusText.h"

namespace {

class OutputTest : public ::testing::Test {
protected:
    std::ostringstream out;
    std::ostringstream err;
};

// What a program reading --json gets: numbers as numbers, null for what is
// absent, one error object, and nothing printed for people.
TEST_F(OutputTest, JsonIsOneTypedObject) {
    Output o(true, out, err);
    o.field("position", "Position", 30000);
    o.field("moving", "Moving", false);
    o.field("temperature", "Temperature", 12.5, "12.5 °C");
    o.absent("sensorless", "Temperature", "no reading");
    o.field("portName", "Port", "/dev/ttyUSB0");
    o.data("line", {{"baudRate", 9600}});
    o.note("for people only");
    o.progress(0, 50, 100, 1.0);
    const int status = o.failure(209, "cannot read the position").code();
    o.finish(ExitStatus::success());  // a second finish prints nothing more

    EXPECT_EQ(status, 1);
    const auto doc = nlohmann::json::parse(out.str());  // one object, and only that
    EXPECT_EQ(doc["position"], 30000);
    EXPECT_EQ(doc["moving"], false);
    EXPECT_EQ(doc["temperature"], 12.5);
    EXPECT_TRUE(doc["sensorless"].is_null());
    EXPECT_EQ(doc["portName"], "/dev/ttyUSB0");
    EXPECT_EQ(doc["line"]["baudRate"], 9600);
    EXPECT_EQ(doc["error"]["code"], 209);
    EXPECT_EQ(doc["error"]["name"], "ReplyTimeout");
}

TEST_F(OutputTest, PeopleGetAlignedLinesAndTheFailureOnStderr) {
    Output o(false, out, err);
    o.field("position", "Position", 30000);
    o.absent("temperature", "Temperature", "no reading");
    o.warn("the port may be wrong");
    EXPECT_EQ(o.badArgument("move needs a number").code(), 2);
    EXPECT_EQ(out.str(), "Position       30000\nTemperature    no reading\n");
    EXPECT_EQ(err.str(),
              "tovarin-host: warning: the port may be wrong\ntovarin-host: move needs a number\n");
}

TEST_F(OutputTest, ProgressOffATerminalIsPlainLines) {
    // No width function is passed, which selects plain lines. The last call covers 100 steps in
    // 1.0 s, hence 100 steps/s; the first has no elapsed time and so shows no speed.
    Output o(false, out, err);
    o.progress(0, 0, 100, 0);
    o.progress(0, 40, 100, 0.4);  // too soon after the last line
    o.progress(0, 100, 100, 1.0);
    EXPECT_EQ(out.str(),
              "position 0, target 100 (0%)\n"
              "position 100, target 100, 100 steps/s, at the target (100%)\n");
}

// Each redraw on a terminal is one line that leaves the last two columns
// free (the "^C" a terminal echoes on Ctrl-C lands there, not on a line of
// its own), whatever the width, and keeps the figures that matter most.
TEST_F(OutputTest, ProgressFitsTheTerminalWidth) {
    const struct {
        int width;
        const char* holds;
    } cases[] = {{200, "]  50%  position 30250, target 30500, 250 steps/s, 1.0 s left"},
                 {80, "]  50%  position 30250, target 30500, 250 steps/s, 1.0 s left"},
                 {61, "]  50%  position 30250, target 30500, 1.0 s left"},
                 {42, "30250 of 30500, 1.0 s left"},
                 {30, "50%  30250 of 30500"},
                 {13, " 50%  30250"}};
    for (const auto& c : cases) {
        std::ostringstream shown;
        const int width = c.width;
        Output o(false, shown, err, [width] { return width; });
        o.progress(30000, 30250, 30500, 1.0);
        const std::string line = shown.str().substr(1);  // after the carriage return
        EXPECT_EQ(shown.str()[0], '\r');
        EXPECT_LE(line.size() + 2, static_cast<std::size_t>(c.width)) << c.width << ": " << line;
        EXPECT_NE(line.find(c.holds), std::string::npos) << c.width << ": " << line;
    }
    EXPECT_EQ(Output::fitted(200, 1.0, 100, {"x"}), "[" + std::string(30, '#') + "] 100%  x");
}

TEST_F(OutputTest, ANarrowerWindowGetsAShorterLineThatCoversTheOld) {
    int width = 120;
    // Captured by reference, so the change below acts like a window resized between two redraws.
    Output o(false, out, err, [&width] { return width; });
    o.progress(0, 50, 100, 1.0);
    // Less one for the carriage return, which takes no column.
    const std::size_t wide = out.str().size() - 1;
    width = 40;
    out.str("");
    o.progress(0, 60, 100, 1.2);
    const std::string redraw = out.str();
    // The redraw is a carriage return, blanks over the old line, a second carriage return and then
    // the new text. So the distance between the two returns, less one, is the number of blanks.
    const std::size_t second = redraw.find('\r', 1);
    ASSERT_NE(second, std::string::npos) << redraw;
    EXPECT_EQ(second - 1, wide) << "blanks cover the longer line: " << redraw;
    EXPECT_LT(redraw.size() - second - 1, 40u) << redraw;
}

// A focuser that travels past its target (an overshoot) is at 100% with no
// time left, and is never said to be at the target: it is not.
TEST_F(OutputTest, PastTheTargetSaysHowFarPastNeverAtTheTarget) {
    for (const int width : {0, 200}) {
        std::ostringstream shown;
        Output o(false, shown, err,
                 width ? Output::Columns([width] { return width; }) : Output::Columns());
        o.progress(0, 150, 100, 1.0);
        EXPECT_NE(shown.str().find("100%"), std::string::npos) << shown.str();
        EXPECT_NE(shown.str().find("50 past the target"), std::string::npos) << shown.str();
        EXPECT_EQ(shown.str().find("at the target"), std::string::npos) << shown.str();
        EXPECT_EQ(shown.str().find("left"), std::string::npos) << shown.str();
    }
}

// A person reads what happened and what to do; a program reads the code and
// the codes table's meaning.
TEST_F(OutputTest, AFailureSaysWhatHappenedThenWhatToDo) {
    Output o(true, out, err, nullptr, [] { return 1000; });
    EXPECT_EQ(o.failure(209, "cannot read the position").code(), 1);
    std::istringstream lines(err.str());
    std::string happened;
    std::string todo;
    std::string more;
    std::getline(lines, happened);
    std::getline(lines, todo);
    EXPECT_FALSE(std::getline(lines, more)) << err.str();
    EXPECT_NE(happened.find("cannot read the position"), std::string::npos) << happened;
    EXPECT_NE(happened.find("(error 209)"), std::string::npos) << happened;
    EXPECT_EQ(happened.find(statusText(209)), std::string::npos) << "the codes table's words";
    EXPECT_NE(todo.find("tovarin-host ports --probe"), std::string::npos) << todo;
    const auto doc = nlohmann::json::parse(out.str());
    EXPECT_NE(doc["error"]["message"].get<std::string>().find(statusText(209)), std::string::npos);
}

// A code's plain words are told once a run: a hang-up that fails the halt and
// then the move is explained the first time only.
TEST_F(OutputTest, ACodeIsExplainedOnce) {
    Output o(false, out, err);
    const std::string first = o.inWords(304);
    EXPECT_NE(first, "error 304");
    EXPECT_NE(first.find("error 304"), std::string::npos);
    EXPECT_EQ(o.inWords(304), "error 304");
    o.failure(304, "the move failed at 30800");
    EXPECT_EQ(err.str().find(first), std::string::npos) << err.str();
}

// A wait is shown on a terminal in place, and what comes next takes its
// place; off a terminal nothing is said.
TEST_F(OutputTest, AWaitIsShownInPlaceUntilWhatFollows) {
    Output plain(false, out, err);
    plain.waiting("waiting for the focuser's answer…");
    EXPECT_EQ(out.str(), "");
    Output shown(false, out, err, [] { return 80; });
    shown.waiting("waiting");
    shown.field("position", "Position", 30000);
    EXPECT_EQ(out.str(), "\rwaiting\r       \rPosition       30000\n");
    // On a progress bar's line, in place of its figures: the bar stays.
    out.str("");
    shown.progress(0, 50, 100, 1.0);
    shown.waiting("waiting");
    const std::string drawn = out.str().substr(out.str().rfind('\r') + 1);
    EXPECT_NE(drawn.find("]  50%  waiting"), std::string::npos) << out.str();
}

// Whether `text` is whole UTF-8: no character cut short at its end or inside it.
bool wholeCharacters(const std::string& text) {
    std::size_t i = 0;
    while (i < text.size()) {
        const unsigned char lead = static_cast<unsigned char>(text[i]);
        const std::size_t length = lead < 0x80 ? 1 : lead >> 5 == 6 ? 2 : lead >> 4 == 14 ? 3 : 4;
        if (lead >= 0x80 && lead < 0xC0) return false;
        if (i + length > text.size()) return false;
        for (std::size_t k = 1; k < length; ++k) {
            if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return false;
        }
        i += length;
    }
    return true;
}

// A wait's words on a narrow terminal, alone or beside the bar, are cut
// between characters by the columns they take, never inside one, and
// whatever fits is shown whole.
TEST_F(OutputTest, AWaitOnANarrowTerminalIsCutBetweenCharacters) {
    const char* const texts[] = {"waiting for the focuser's answer…",
                                 "checking halt: a further move works…", "°C… ñ… ü…"};
    for (const char* text : texts) {
        for (const bool bar : {false, true}) {
            for (int width = 3; width <= 45; ++width) {
                std::ostringstream shown;
                Output o(false, shown, err, [width] { return width; });
                if (bar) o.progress(0, 50, 100, 1.0);
                o.waiting(text);
                const std::string all = shown.str();
                const std::string line = all.substr(all.rfind('\r') + 1);
                const std::string where = std::string(text) + (bar ? " on the bar" : "") + " at " +
                                          std::to_string(width) + ": " + line;
                EXPECT_TRUE(wholeCharacters(line)) << where;
                EXPECT_LE(WordWrap::columns(line) + 2, width) << where;
                // The words whole when they fit: 33 columns of 35 bytes on 35 columns.
                if (!bar && WordWrap::columns(text) + 2 <= width) {
                    EXPECT_EQ(line, text) << where;
                }
            }
        }
    }
}

// A focuser that stands still in a move for half a second: the line says
// what it is awaited to do, by the move's own clock.
TEST_F(OutputTest, AFocuserStandingStillIsSaidToBeAwaited) {
    const struct {
        int now;
        double stillFrom;
        double at;
        const char* says;  // "" for the usual figures
    } cases[] = {
        {0, 0.0, 0.6, "waiting for the focuser to start"},
        {40, 1.0, 1.6, "waiting for the focuser to move on"},
        {100, 1.0, 1.6, "waiting for the focuser to say it is done"},
        {40, 1.0, 1.3, ""},
    };
    for (const auto& c : cases) {
        std::ostringstream shown;
        Output o(false, shown, err, [] { return 200; });
        o.progress(0, c.now, 100, c.stillFrom);
        o.progress(0, c.now, 100, c.at);
        const std::string last = shown.str().substr(shown.str().rfind('\r') + 1);
        if (*c.says == '\0') {
            EXPECT_EQ(last.find("waiting"), std::string::npos) << last;
        } else {
            EXPECT_NE(last.find(c.says), std::string::npos) << c.now << ": " << last;
        }
    }
}

// The window size wins when it is above zero, then the text if it is a positive number, and
// otherwise 80.
TEST(TerminalWidthTest, WindowThenColumnsThenEighty) {
    EXPECT_EQ(TerminalWidth::choose(132, "100"), 132);
    EXPECT_EQ(TerminalWidth::choose(0, "100"), 100);
    EXPECT_EQ(TerminalWidth::choose(0, "wide"), 80);
    EXPECT_EQ(TerminalWidth::choose(0, "-5"), 80);
    EXPECT_EQ(TerminalWidth::choose(0, nullptr), 80);
}

}  // namespace
