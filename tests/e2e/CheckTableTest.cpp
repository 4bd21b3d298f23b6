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

// The names of the rows the documented table of the check explains. A cell
// names one row, or two: "outward / inward move: ..." and "position polling,
// idle / moving" name a row for each word around the slash, and "maximum is
// positive, position within the limits" a row on each side of the comma.
std::set<std::string> documentedRows() {
    const std::string text = documentText("check.md");
    const auto start = text.find("\n| Check | Passes when |");
    if (start == std::string::npos) return {};
    const std::string table = text.substr(start, text.find("\n\n", start) - start);
    std::set<std::string> names;
    const std::regex cell(R"(\n\| ([^|\n]+) \| )");
    for (auto it = std::sregex_iterator(table.begin(), table.end(), cell);
         it != std::sregex_iterator(); ++it) {
        const std::string c = (*it)[1];
        names.insert(c);
        const auto slash = c.find(" / ");
        if (slash != std::string::npos) {
            const auto before = c.rfind(' ', slash - 1);
            const std::string prefix = before == std::string::npos ? "" : c.substr(0, before + 1);
            const std::string left = c.substr(prefix.size(), slash - prefix.size());
            const std::string rest = c.substr(slash + 3);
            const auto after = rest.find_first_of(" :");
            const std::string right = rest.substr(0, after);
            const std::string suffix = after == std::string::npos ? "" : rest.substr(after);
            names.insert(prefix + left + suffix);
            names.insert(prefix + right + suffix);
        }
        for (std::size_t from = 0, comma; from < c.size(); from = comma + 2) {
            comma = std::min(c.find(", ", from), c.size());
            names.insert(c.substr(from, comma - from));
        }
    }
    return names;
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
    for (const auto& row : check.rows()) {
        EXPECT_EQ(documented.count(row.name), 1u)
            << "the row \"" << row.name << "\" (" << row.figure << ") is not in check.md's table";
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
