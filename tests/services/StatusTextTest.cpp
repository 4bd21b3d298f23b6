/*
 * Checks error-codes.md and the program's status table against each other in both directions, then
 * pins the full text for one known code and one unknown. The first test parses the table rows out
 * of the Markdown, compares each with the program's entry, and collects the codes in a set that a
 * second pass over the program's table looks up.
 */
#include <algorithm>
#include <regex>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "fakes/DocumentText.h"
#include "services/StatusText.h"

namespace {

// The documented tables of codes come from the program's one table: every
// code there, with its name and meaning word for word, and no other.
TEST(StatusTextTest, TheDocumentedTablesAreTheProgramsTable) {
    const std::string text = documentText("error-codes.md");
    ASSERT_FALSE(text.empty());
    std::set<int> documented;
    // A match stops at the closing bar and leaves the newline after it unread, because the next
    // row needs that newline for its own leading \n.
    const std::regex row(R"(\n\| (\d{3}) \| `([A-Za-z]+)` \| ([^\n]*) \|)");
    for (auto it = std::sregex_iterator(text.begin(), text.end(), row);
         it != std::sregex_iterator(); ++it) {
        const int code = std::stoi((*it)[1]);
        documented.insert(code);
        EXPECT_EQ(statusName(code), (*it)[2].str()) << code;
        bool found = false;
        for (const StatusMeaning* m = statusBegin(); m != statusEnd(); ++m) {
            if (m->code != code) continue;
            found = true;
            std::string meaning = (*it)[3].str();
            // Backticks are Markdown formatting, so they go before the word-for-word comparison.
            meaning.erase(std::remove(meaning.begin(), meaning.end(), '`'), meaning.end());
            EXPECT_EQ(meaning, m->meaning) << code;
        }
        EXPECT_TRUE(found) << code << " is in error-codes.md but not the program";
    }
    for (const StatusMeaning* m = statusBegin(); m != statusEnd(); ++m) {
        EXPECT_EQ(documented.count(m->code), 1u) << m->code << " is not in error-codes.md";
    }
}

TEST(StatusTextTest, EveryCodeSaysWhatItIs) {
    EXPECT_EQ(statusText(209),
              "error 209 (ReplyTimeout): a reply byte did not come within 1 s (a report byte "
              "within 2 s), on all three tries");
    EXPECT_EQ(statusText(12345), "error 12345: an unknown code");
    EXPECT_EQ(statusName(12345), "");
}

}  // namespace
