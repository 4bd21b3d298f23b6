/*
 * Holds the table of call durations in wire-protocol.md to the constants of CallBounds and
 * TovarinDriver. The section is cut out of the document, each expected row is found by its first
 * cell, and the seconds in the cells after it are compared, in order, with the constants in
 * milliseconds. Changing a figure on one side alone makes the test fail.
 */
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "controller/CallBounds.h"

namespace {

// The figures of the "How long a call can take" table of wire-protocol.md, in seconds,
// in the order its cells give them.
struct BoundRow {
    // The first cell exactly as the document writes it, backquotes included.
    const char* call;
    std::vector<long> silentMs;
    std::vector<long> tricklingMs;
};

std::string documentedTable() {
    std::ifstream in(TOVARIN_DOCS_DIR "/wire-protocol.md");
    std::stringstream s;
    s << in.rdbuf();
    const std::string text = s.str();
    const auto start = text.find("## How long a call can take");
    if (start == std::string::npos) return "";
    // The section ends before the next heading of the same level. When it is the last one, the
    // count is so large that substr takes the rest of the text.
    return text.substr(start, text.find("\n## ", start + 1) - start);
}

std::vector<long> secondsIn(const std::string& cell) {
    std::vector<long> ms;
    // The unit must be a lone "s": "2.5 s" counts, while "300 ms" and "5 seconds" do not.
    const std::regex figure(R"((\d+(?:\.\d+)?) s\b)");
    for (auto it = std::sregex_iterator(cell.begin(), cell.end(), figure);
         it != std::sregex_iterator(); ++it) {
        // Adding 0.5 rounds to the nearest millisecond, since the cast alone would cut a product
        // such as 1999.9999 to 1999.
        ms.push_back(static_cast<long>(std::stod((*it)[1]) * 1000 + 0.5));
    }
    return ms;
}

TEST(CallBoundsTest, TheDocumentedTableIsWhatTheConstantsGive) {
    using Silent = CallBounds::Silent;
    using Trickling = CallBounds::Trickling;
    constexpr long Reply = TovarinDriver::ReplyByteTimeoutMs;
    constexpr long Report = TovarinDriver::ReportByteTimeoutMs;
    // An empty list is a check too: that cell must hold no figure in seconds. Figures must match
    // in number and order, so a reordered cell fails as well.
    const BoundRow rows[] = {
        {"`openLink`",
         {Silent::OpenLink},
         {Trickling::OpenLink, Trickling::Command, Trickling::PositionIdle, Trickling::Command}},
        {"`position`, idle",
         {Silent::PositionIdle},
         {Trickling::PositionIdle, Trickling::Command, Trickling::FollowingAnswer}},
        {"`position`, during a move",
         {Silent::PositionMoving, Report, Silent::Command},
         {Trickling::PositionMoving, Trickling::Report, Trickling::CatchUp,
          Trickling::PositionIdle}},
        {"`startMove`", {}, {}},
        {"`getTemperature`", {Silent::Temperature}, {Trickling::Temperature}},
        {"`abortMove`, nothing else under way", {}, {}},
        {"`abortMove` while another thread's call holds the I/O lock",
         {CallBounds::HaltBehindAnotherCall, Report, Reply},
         {CallBounds::HaltBehindAnotherCall}},
        {"`closeLink` and every other call", {}, {}},
    };
    const std::string table = documentedTable();
    ASSERT_FALSE(table.empty());
    for (const auto& row : rows) {
        // The line break and the closing bar tie the match to a whole first cell, so a mention of
        // the call elsewhere in the text is not taken for its row.
        const std::string start = "\n| " + std::string(row.call) + " | ";
        const auto at = table.find(start);
        ASSERT_NE(at, std::string::npos) << row.call << " has no row";
        const auto cellsAt = at + start.size();
        const std::string line = table.substr(cellsAt, table.find('\n', cellsAt) - cellsAt);
        const auto split = line.find(" | ");
        ASSERT_NE(split, std::string::npos) << row.call;
        EXPECT_EQ(secondsIn(line.substr(0, split)), row.silentMs) << row.call << ": " << line;
        // Skips the three characters of the separator. What follows runs to the end of the line,
        // so figures in any further cell would count here as well.
        EXPECT_EQ(secondsIn(line.substr(split + 3)), row.tricklingMs) << row.call << ": " << line;
    }
}

}  // namespace
