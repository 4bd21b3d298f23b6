#include <gtest/gtest.h>

#include "FocuserDriverInterface.h"
#include "LinkInterface.h"
#include "PtySessionTest.h"
#include "services/SerialPortError.h"

namespace {

using ReopenAfterHangUpTest = PtySessionTest;

// A cable pulled mid-move and plugged in again: the new link starts with no
// move under way, so opening it waits out no report time-out for reports of
// the old move that nobody sends.
TEST_F(ReopenAfterHangUpTest, OpeningAgainWaitsForNoReport) {
    SimulatedFocuser::Options o = fast();
    o.faults.hangUpAfterReports = 3;
    startFocuser(o);
    startSession();
    ASSERT_EQ(session->link().openLink(), 0);
    ASSERT_EQ(session->motion().startMove(5000), 0);
    int position = 0;
    int rc = 0;
    for (int i = 0; i < 50 && rc == 0; ++i) rc = session->motion().position(position);
    ASSERT_EQ(rc, SerialPortError::HungUp);
    session->link().closeLink();
    std::string error;
    ASSERT_TRUE(focuser->replug(error)) << error;

    const auto start = Clock::now();
    ASSERT_EQ(session->link().openLink(), 0) << session->serialFailure();
    const double took = secondsSince(start);
    // One report time-out is 2 s; the opening itself is a few bytes.
    EXPECT_LT(took, 0.5) << "opening waited for a report of the old move";
    bool complete = false;
    session->motion().isMoveComplete(complete);
    EXPECT_TRUE(complete);
    EXPECT_EQ(session->motion().position(position), 0);
    EXPECT_EQ(position, focuser->position());
    RecordProperty("reopenMillis", static_cast<int>(took * 1000));
}

}  // namespace
