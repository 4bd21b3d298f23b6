#include <algorithm>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "PtySessionTest.h"
#include "check/ConformanceCheck.h"
#include "fakes/DocumentText.h"
#include "simulator/FaultCatalogue.h"

namespace {

// The cells of the first column of check.md's table of the check's rows.
std::vector<std::string> documentedCells() {
    const std::string text = documentText("check.md");
    const std::string header = "\n| Check | Passes when |";
    const auto found = text.find(header);
    if (found == std::string::npos) return {};
    const auto start = found + header.size();
    const std::string table = text.substr(start, text.find("\n\n", start) - start);
    std::vector<std::string> cells;
    const std::regex cell(R"(\n\| ([^|\n]+) \| )");
    for (auto it = std::sregex_iterator(table.begin(), table.end(), cell);
         it != std::sregex_iterator(); ++it) {
        cells.push_back((*it)[1]);
    }
    return cells;
}

// The rows a cell names: itself when it is a row of the check's; else a row
// for each word around a slash ("outward / inward move: ..." and "position
// polling, idle / moving"), or else a row on each side of each comma
// ("maximum is positive, position within the limits").
std::vector<std::string> rowsNamedBy(const std::string& c) {
    const std::vector<std::string>& rows = ConformanceCheck::rowNames();
    if (std::find(rows.begin(), rows.end(), c) != rows.end()) return {c};
    const auto slash = c.find(" / ");
    if (slash != std::string::npos) {
        const auto before = c.rfind(' ', slash - 1);
        const std::string prefix = before == std::string::npos ? "" : c.substr(0, before + 1);
        const std::string left = c.substr(prefix.size(), slash - prefix.size());
        const std::string rest = c.substr(slash + 3);
        const auto after = rest.find_first_of(" :");
        const std::string right = rest.substr(0, after);
        const std::string suffix = after == std::string::npos ? "" : rest.substr(after);
        return {prefix + left + suffix, prefix + right + suffix};
    }
    std::vector<std::string> names;
    for (std::size_t from = 0, comma; from < c.size(); from = comma + 2) {
        comma = std::min(c.find(", ", from), c.size());
        names.push_back(c.substr(from, comma - from));
    }
    return names;
}

std::set<std::string> documentedRows() {
    std::set<std::string> names;
    for (const std::string& c : documentedCells()) {
        for (const std::string& name : rowsNamedBy(c)) names.insert(name);
    }
    return names;
}

// The table explains every row the check's own list has, and no other.
TEST(CheckRowsTest, TheDocumentedTableIsTheChecksOwnList) {
    const std::vector<std::string> cells = documentedCells();
    ASSERT_FALSE(cells.empty()) << "check.md has no table of the check's rows";
    const std::vector<std::string>& rows = ConformanceCheck::rowNames();
    for (const std::string& c : cells) {
        for (const std::string& name : rowsNamedBy(c)) {
            EXPECT_TRUE(std::find(rows.begin(), rows.end(), name) != rows.end())
                << "check.md's row \"" << name << "\" (in \"" << c << "\") is no row of the check";
        }
    }
    const std::set<std::string> documented = documentedRows();
    for (const std::string& name : rows) {
        EXPECT_EQ(documented.count(name), 1u) << "the row \"" << name << "\" is not in check.md";
    }
}

class CheckTableTest : public PtySessionTest, public ::testing::WithParamInterface<std::string> {};

// Whatever the focuser does, every row the check shows is one the table
// explains: healthy, and with each fault the simulated focuser has.
TEST_P(CheckTableTest, EveryRowItShowsIsDocumented) {
    const std::set<std::string> documented = documentedRows();
    ASSERT_FALSE(documented.empty()) << "check.md has no table of the check's rows";
    SimulatedFocuser::Options o = fast();
    o.stepsPerSecond = 1000;
    o.reportIntervalMs = 50;
    if (!GetParam().empty()) FaultCatalogue::find(GetParam())->apply(o.faults);
    startFocuser(o);
    startSession();
    ConformanceCheck::Settings settings;
    settings.quick = true;
    ConformanceCheck check(*session, settings, ConformanceCheck::Reporter{});
    check.run();
    ASSERT_FALSE(check.rows().empty());
    const std::vector<std::string>& rows = ConformanceCheck::rowNames();
    for (const auto& row : check.rows()) {
        EXPECT_EQ(documented.count(row.name), 1u)
            << "the row \"" << row.name << "\" (" << row.figure << ") is not in check.md's table";
        EXPECT_TRUE(std::find(rows.begin(), rows.end(), row.name) != rows.end())
            << "the row \"" << row.name << "\" is not in the check's own list of rows";
    }
}

std::vector<std::string> everyFault() {
    std::vector<std::string> faults{""};
    for (const FaultCatalogue::Fault* f = FaultCatalogue::begin(); f != FaultCatalogue::end();
         ++f) {
        faults.push_back(f->name);
    }
    return faults;
}

INSTANTIATE_TEST_SUITE_P(Faults, CheckTableTest, ::testing::ValuesIn(everyFault()),
                         [](const ::testing::TestParamInfo<std::string>& info) {
                             std::string name = info.param.empty() ? "healthy" : info.param;
                             name.erase(std::remove(name.begin(), name.end(), '-'), name.end());
                             return name;
                         });

}  // namespace
