#include <string>

#include <gtest/gtest.h>

#include "cli/ExitStatus.h"
#include "services/SerialPortError.h"

namespace {

// A failing call's exit status: what the failure was, unless a stop request
// made it give up, which makes the run a stopped one (130, as for Ctrl-C).
TEST(ExitStatusTest, AFailureThatAStopCausedExitsAsStopped) {
    const struct {
        int code;
        ExitStatus otherwise;
        int exits;
    } cases[] = {
        {200, ExitStatus::failed(), 1},
        {200, ExitStatus::typed(), 2},
        {SerialPortError::Interrupted, ExitStatus::failed(), 130},
        {SerialPortError::Interrupted, ExitStatus::typed(), 130},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ExitStatus::ofFailure(c.code, c.otherwise).code(), c.exits) << c.code;
    }
    EXPECT_EQ(ExitStatus::success().code(), 0);
    EXPECT_FALSE(ExitStatus::success());
    EXPECT_TRUE(ExitStatus::failed());
    EXPECT_NE(std::string(ExitStatus::rule()).find("130 for Ctrl-C"), std::string::npos);
}

}  // namespace
