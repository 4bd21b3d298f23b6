#include <memory>
#include <set>
#include <vector>

#include <gtest/gtest.h>

#include "cli/Interruption.h"
#include "services/DeviceSettings.h"
#include "services/WaitSignal.h"

namespace {

// Each focuser served at once has a signal of its own: a halt rung for one
// focuser ends the wait of no other's. One given back serves the next session.
TEST(InterruptionTest, EachSessionHasASignalOfItsOwnUntilItEnds) {
    std::vector<std::shared_ptr<WaitSignal>> held;
    std::set<WaitSignal*> distinct;
    for (unsigned n = 0; n < DeviceSettings::MaxDevices; ++n) {
        held.push_back(Interruption::waitSignal());
        ASSERT_NE(held.back(), nullptr) << "focuser " << n;
        distinct.insert(held.back().get());
    }
    EXPECT_EQ(distinct.size(), held.size());
    // No more than the focusers a program can serve: such a session has its own.
    EXPECT_EQ(Interruption::waitSignal(), nullptr);
    WaitSignal* freed = held[3].get();
    held[3].reset();
    const auto next = Interruption::waitSignal();
    EXPECT_EQ(next.get(), freed);
}

}  // namespace
