/*
 * Checks the drawing that FocusHistoryPlot makes of a focuser's history by reading its SVG text
 * back. Records are built at fixed distances before one constant moment, drawn through svg() with
 * a small frame, and the result is searched with regular expressions or counted for phrases. A
 * small tag checker stands in for a parser and answers with an empty string when it finds no
 * problem. One shared list of records serves most tests, so its numbers are tied to the expected
 * tooltips, line counts and coordinates further down.
 */
#include <chrono>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "alpaca/FocusHistoryPlot.h"

namespace {

using Clock = std::chrono::steady_clock;
using Mark = FocusHistoryRecord::Mark;

// A constant moment instead of the real clock makes ages such as "3 h 20 min ago" come out the
// same on each run. The 100 hours keep the oldest record used here, 13 hours back, after the
// clock's zero.
const Clock::time_point Now = Clock::time_point{} + std::chrono::hours(100);

FocusHistoryRecord at(double minutesAgo, int position, std::optional<double> celsius = 10.0,
                      Mark mark = Mark::None) {
    FocusHistoryRecord r;
    // Fractions of a minute survive the double and are cut to the clock's tick. A negative age
    // gives a record later than Now: at(-1, ...) lies one minute ahead.
    r.at = Now - std::chrono::duration_cast<Clock::duration>(
                     std::chrono::duration<double>(minutesAgo * 60));
    r.position = position;
    r.temperature = celsius;
    r.mark = mark;
    return r;
}

std::size_t count(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    // The search resumes one character after the last hit, not after its end, so overlapping
    // occurrences count as well.
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// Every element closed in order, every attribute quoted, no stray '<' or '&'
// (what a browser's XML or HTML parser takes without repair), and only the
// elements and attributes of a drawing: nothing that runs, links or loads.
std::string drawingProblem(const std::string& svg) {
    // Whatever is missing from these two sets is reported as a problem, so an element or attribute
    // newly used by the plot has to be added here too. Links, scripts, style and event handlers
    // fail by being absent.
    const std::set<std::string> elements = {"svg",  "title",    "rect",   "text",
                                            "line", "polyline", "circle", "path"};
    const std::set<std::string> attributes = {"viewBox",
                                              "width",
                                              "height",
                                              "role",
                                              "x",
                                              "y",
                                              "x1",
                                              "y1",
                                              "x2",
                                              "y2",
                                              "cx",
                                              "cy",
                                              "r",
                                              "d",
                                              "points",
                                              "fill",
                                              "stroke",
                                              "stroke-width",
                                              "stroke-dasharray",
                                              "font-family",
                                              "font-size",
                                              "text-anchor"};
    std::vector<std::string> open;
    // Group 1 is the slash of a closing tag, 2 the name, 3 all attributes as one text, 4 the slash
    // of a self-closing tag. Markup that breaks this form, say an unquoted value, does not match
    // and stays in the text between tags, where its '<' gives it away.
    const std::regex tag(R"re(<(/?)([a-zA-Z]+)((?:\s+[a-zA-Z0-9-]+="[^"<]*")*)\s*(/?)>)re");
    const std::regex attribute(R"re(([a-zA-Z0-9-]+)="([^"]*)")re");
    // The end of the last tag matched; what lies between it and the next match is plain text.
    std::size_t at = 0;
    for (auto it = std::sregex_iterator(svg.begin(), svg.end(), tag); it != std::sregex_iterator();
         ++it) {
        const std::string between = svg.substr(at, it->position() - at);
        if (between.find('<') != std::string::npos) return "a stray '<' before " + it->str();
        if (std::regex_search(between, std::regex("&(?!amp;|lt;|gt;|quot;|#39;)"))) {
            return "a bare '&' before " + it->str();
        }
        at = it->position() + it->length();
        const std::string name = (*it)[2];
        if (elements.count(name) == 0) return "an element <" + name + ">";
        const std::string attrs = (*it)[3];
        // Group 3 is taken apart again, one name and value at a time. A value with a colon or an
        // opening parenthesis is refused whole, so a colour written as rgb(1,2,3) would fail too.
        for (auto a = std::sregex_iterator(attrs.begin(), attrs.end(), attribute);
             a != std::sregex_iterator(); ++a) {
            if (attributes.count((*a)[1]) == 0) return "an attribute " + (*a)[1].str();
            // No scheme and no reference: nothing from elsewhere, not even by url().
            if ((*a)[2].str().find_first_of(":(") != std::string::npos) return a->str();
        }
        // A closing tag must match the innermost open one: in <svg><title></svg> the top of the
        // stack is title, so </svg> is reported. A self-closing tag neither pushes nor pops.
        if ((*it)[1] == "/") {
            if (open.empty() || open.back() != name) return "</" + name + "> closes nothing open";
            open.pop_back();
        } else if ((*it)[4] != "/") {
            open.push_back(name);
        }
    }
    // The loop looks only at text in front of a tag, so the rest after the last one is searched
    // here; with no tag at all that is the whole text.
    if (svg.find('<', at) != std::string::npos)
        return "a tag that is no tag at " + std::to_string(at);
    if (!open.empty()) return "<" + open.back() + "> is never closed";
    return "";
}

FocusHistoryPlot::Frame frame(const std::string& title = "Focuser 0", double hours = 6) {
    FocusHistoryPlot::Frame f;
    f.title = title;
    f.hours = hours;
    return f;
}

// In order of time and within the default six hours, the oldest being 350 minutes back. The
// missing temperature at 120 minutes splits the readings into runs of four and two, and 30100
// belongs to an unmarked record alone; tests below count on both.
const std::vector<FocusHistoryRecord> Night = {
    at(350, 30000, 12.0),
    at(300, 30000, 11.5, Mark::ClientMove),
    at(240, 30040, 11.0, Mark::CompensatingMove),
    at(200, 30120, 10.5, Mark::FocusRunEnd),
    at(120, 30100, std::nullopt),
    at(60, 30160, 9.0, Mark::CompensatingMove),
    at(0, 30200, 8.5, Mark::ClientMove),
};

TEST(FocusHistoryPlotTest, IsAWellFormedDrawingThatLoadsAndRunsNothing) {
    const struct {
        const char* name;
        std::vector<FocusHistoryRecord> records;
        const char* title;
    } cases[] = {
        {"a night", Night, "Focuser 0"},
        {"nothing yet", {}, "Focuser 0"},
        {"one record", {at(10, 500)}, ""},
        {"no sensor",
         {at(30, 500, std::nullopt), at(10, 600, std::nullopt, Mark::ClientMove)},
         "x"},
        {"a hostile title", Night,
         "<script>alert(1)</script><a href=\"http://evil.example/\">&amp;</a> onload='x()'"},
    };
    for (const auto& c : cases) {
        const std::string svg = FocusHistoryPlot::svg(c.records, Now, frame(c.title));
        // rfind from position 0 can match only at the very start. This is needed beside the tag
        // checker, which finds no problem in an empty text.
        EXPECT_EQ(svg.rfind("<svg ", 0), 0u) << c.name;
        EXPECT_EQ(drawingProblem(svg), "") << c.name << "\n" << svg;
        EXPECT_EQ(svg.find("<script"), std::string::npos) << c.name;
    }
}

TEST(FocusHistoryPlotTest, EscapesEveryTextItDraws) {
    // Control characters become one space each, so the bell and the space after it give two. A
    // byte that is not UTF-8 becomes the replacement character, ef bf bd, while the two valid
    // bytes of ë pass unchanged.
    const struct {
        const char* raw;
        const char* shown;
    } cases[] = {
        {"Scope <1> & \"2\" 'B'", "Scope &lt;1&gt; &amp; &quot;2&quot; &#39;B&#39;"},
        {"Zoë's focuser", "Zoë&#39;s focuser"},
        {"bell\x07 and tab\t", "bell  and tab "},
        {"bad \xff byte", "bad \xef\xbf\xbd byte"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FocusHistoryPlot::escaped(c.raw), c.shown) << c.raw;
        // The title must appear in the drawing exactly as escaped() gives it; escaping it twice
        // would turn &lt; into &amp;lt; and fail.
        const std::string svg = FocusHistoryPlot::svg(Night, Now, frame(c.raw));
        EXPECT_NE(svg.find(c.shown), std::string::npos) << c.raw;
    }
}

// Within the frame's hours only, in order of time, whatever order they came in.
TEST(FocusHistoryPlotTest, DrawsTheRecordsOfTheLastHours) {
    std::vector<FocusHistoryRecord> records = Night;
    records.push_back(at(6 * 60 + 1, 1));  // older than the frame
    records.push_back(at(-1, 59000));      // from a clock ahead of `now`
    // Puts the record of 60 minutes ago first and the oldest sixth, so the line rises steadily in
    // x only if the plot sorts.
    std::swap(records[0], records[5]);
    const std::string svg = FocusHistoryPlot::svg(records, Now, frame());
    std::smatch line;
    // Takes the first polyline in the text, so this relies on the positions being drawn before the
    // temperatures.
    ASSERT_TRUE(std::regex_search(svg, line, std::regex(R"re(<polyline points="([^"]*)")re")));
    const std::string points = line[1];
    std::vector<double> xs;
    std::vector<double> ys;
    const std::regex point(R"(([0-9.]+),([0-9.]+))");
    for (auto it = std::sregex_iterator(points.begin(), points.end(), point);
         it != std::sregex_iterator(); ++it) {
        xs.push_back(std::stod((*it)[1]));
        ys.push_back(std::stod((*it)[2]));
    }
    // Nine records went in; the one a minute too old and the one a minute ahead must be gone,
    // leaving seven.
    ASSERT_EQ(xs.size(), Night.size()) << points;
    for (std::size_t i = 1; i < xs.size(); ++i) EXPECT_GT(xs[i], xs[i - 1]) << points;
    // "now" at the right edge, higher positions higher up.
    EXPECT_DOUBLE_EQ(xs.back(), 640 - 64);
    // SVG's y grows downwards, so the last position, 30200, needs a smaller y than the first,
    // 30000.
    EXPECT_LT(ys.back(), ys.front());
    EXPECT_EQ(svg.find("59000"), std::string::npos);
    // The temperature as two runs: the reading missing two hours ago parts them.
    EXPECT_EQ(count(svg, "<polyline"), 3u);
    EXPECT_NE(svg.find("8.5 °C"), std::string::npos);
}

TEST(FocusHistoryPlotTest, MarksEachKindWithItsTooltip) {
    const std::string svg = FocusHistoryPlot::svg(Night, Now, frame());
    // Counts are exact over the whole drawing. The bare "compensating move to " finds the moves to
    // 30040 and 30160, and 30100 must be absent from axis labels as well as tooltips.
    const struct {
        const char* tooltip;
        std::size_t count;
    } cases[] = {
        {"<title>client move to 30000 at 11.5 °C, 5 h 00 min ago</title>", 1},
        {"<title>client move to 30200 at 8.5 °C, just now</title>", 1},
        {"<title>compensating move to ", 2},
        {"<title>compensating move to 30160 at 9.0 °C, 1 h 00 min ago</title>", 1},
        {"<title>end of a focus run at 30120 at 10.5 °C, 3 h 20 min ago</title>", 1},
        // A plain sample has no mark.
        {"30100", 0},
    };
    for (const auto& c : cases) EXPECT_EQ(count(svg, c.tooltip), c.count) << c.tooltip;
}

TEST(FocusHistoryPlotTest, SaysWhenThereIsNothingToDraw) {
    const struct {
        double hours;
        const char* says;
        const char* lastTick;
    } cases[] = {
        {6, "No readings in the last 6 hours", "\u22126 h"},
        {1, "No readings in the last hour", "\u22121 h"},
        {0.5, "No readings in the last 30 minutes", "\u221230 min"},
        {12, "No readings in the last 12 hours", "\u221212 h"},
    };
    for (const auto& c : cases) {
        // The one record is 13 hours old, beyond even the 12-hour frame, so the plot has to find
        // nothing to draw in a list that is not empty.
        const std::string svg = FocusHistoryPlot::svg({at(60 * 13, 100)}, Now, frame("", c.hours));
        EXPECT_NE(svg.find(c.says), std::string::npos) << c.hours << "\n" << svg;
        // With the brackets around it the tick must be the element's whole text. The sign is the
        // typographic minus U+2212, so a hyphen would not match.
        EXPECT_NE(svg.find(">" + std::string(c.lastTick) + "<"), std::string::npos)
            << c.hours << "\n"
            << svg;
        EXPECT_NE(svg.find(">now<"), std::string::npos) << c.hours;
        EXPECT_EQ(count(svg, "<polyline"), 0u) << c.hours;
    }
}

}  // namespace
