#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "services/TextInFlight.h"

namespace {

// One read of the port: the bytes it took, and whether it was a look that
// found fewer than it asked for.
struct Read {
    std::string bytes;
    bool lookFellShort;
};

struct GraceCase {
    const char* what;
    std::vector<Read> reads;
    bool forgotten;
    bool wantGrace;
};

// A halt lets the next wait run for the grace only when a look came up short
// in the middle of a text: anywhere else there is no rest to wait for, and
// the halt goes out at once.
TEST(TextInFlightTest, OnlyALookShortInsideATextGetsTheGrace) {
    const GraceCase cases[] = {
        {"nothing read yet, a look finds nothing", {{"", true}}, false, false},
        {"a look finds nothing between texts", {{"P1#", false}, {"", true}}, false, false},
        {"a look finds nothing inside a text",
         {{"P", false}, {"1", false}, {"", true}},
         false,
         true},
        {"a look finds part of the rest", {{"P", false}, {"1", true}}, false, true},
        {"the rest came, to its end", {{"P", false}, {"", true}, {"1#", false}}, false, false},
        {"inside a text, no look came up short", {{"P1", false}}, false, false},
        {"the line cleared after a short look", {{"P", false}, {"", true}}, true, false},
    };
    for (const GraceCase& c : cases) {
        TextInFlight text;
        for (const Read& r : c.reads) {
            text.took(r.bytes.data(), static_cast<int>(r.bytes.size()), r.lookFellShort);
        }
        if (c.forgotten) text.forget();
        EXPECT_EQ(text.graceFor(false), c.wantGrace) << c.what;
        EXPECT_FALSE(text.graceFor(true)) << c.what << ": a look never waits";
    }
}

}  // namespace
