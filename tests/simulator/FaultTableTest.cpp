#include <regex>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "fakes/DocumentText.h"
#include "simulator/FaultCatalogue.h"

namespace {

// The documented table of the simulator's faults is the catalogue: every
// fault there, with its help word for word, and no other.
TEST(FaultTableTest, TheDocumentedTableIsTheCatalogue) {
    const std::string doc = documentText("simulator.md");
    const std::string heading = "\n| Fault | The simulated focuser |\n|---|---|";
    const std::size_t start = doc.find(heading);
    ASSERT_NE(start, std::string::npos) << "simulator.md has no table of faults";
    // The table runs to the first blank line.
    const std::string text =
        doc.substr(start + heading.size(), doc.find("\n\n", start) - start - heading.size()) + "\n";
    const std::regex row("\n\\| `([a-z-]+)` \\| ([^|\n]*) \\|(?=\n)");
    std::set<std::string> documented;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), row);
         it != std::sregex_iterator(); ++it) {
        const std::string name = (*it)[1];
        documented.insert(name);
        const FaultCatalogue::Fault* fault = FaultCatalogue::find(name);
        if (fault == nullptr) {
            ADD_FAILURE() << name << " is in simulator.md but not the catalogue";
            continue;
        }
        EXPECT_EQ((*it)[2].str(), fault->help) << name;
    }
    for (const FaultCatalogue::Fault* f = FaultCatalogue::begin(); f != FaultCatalogue::end();
         ++f) {
        EXPECT_EQ(documented.count(f->name), 1u) << f->name << " is not in simulator.md";
    }
}

}  // namespace
