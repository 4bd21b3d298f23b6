/*
 * Runs a real PtyFocuser over the operating system's pseudo-terminals and checks what an outside
 * program would see of it: the symbolic link, the device and the news of its moves. The fixture
 * gives a test its own folder and a link path inside it, so start(), replug(), stop() and
 * destruction can be judged by what stands at that path afterwards. The later tests open the
 * device as a client would, so they run on real time and poll up to a deadline.
 */
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "fakes/TemporaryFolder.h"
#include "simulator/PtyFocuser.h"

namespace {

// The simulated focuser's pseudo-terminal and its link, as `simulate --link`
// makes them, beside whatever a user already has.
class PtyFocuserTest : public ::testing::Test {
protected:
    // The focuser comes back not yet started, and by pointer, so that a test can destroy it early
    // and look at what its destructor leaves at the link.
    std::unique_ptr<PtyFocuser> focuserAt(const std::string& link) {
        PtyFocuser::Options o;
        o.linkPath = link;
        return std::make_unique<PtyFocuser>(o);
    }
    static std::string target(const std::string& link) {
        char buffer[256];
        // readlink() writes no terminating zero, so the string is built from the returned length.
        // A missing link, or a file that is no link, gives "".
        const ssize_t n = ::readlink(link.c_str(), buffer, sizeof buffer);
        return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : "";
    }
    static std::string contents(const std::string& file) {
        std::ifstream in(file);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    TemporaryFolder folder{"pty-focuser"};
    // Initialised from folder, so it must stay declared after it.
    const std::string link = folder / "focuser";
    std::string error;
};

TEST_F(PtyFocuserTest, TheLinkLeadsToTheDeviceAndGoesWithIt) {
    auto focuser = focuserAt(link);
    ASSERT_TRUE(focuser->start(error)) << error;
    EXPECT_EQ(target(link), focuser->devicePath());
    ASSERT_TRUE(focuser->replug(error)) << error;
    // The path is asked for again, so this holds whether or not replugging gave the device another
    // number.
    EXPECT_EQ(target(link), focuser->devicePath());
    focuser->stop();
    struct stat st {};
    // lstat() looks at the link itself. stat() would follow it and fail on a dangling link too, so
    // it could not tell a removed link from one left behind.
    EXPECT_NE(::lstat(link.c_str(), &st), 0);
}

TEST_F(PtyFocuserTest, AUsersFileAtTheLinkIsLeftAlone) {
    std::ofstream(link) << "my notes\n";
    auto focuser = focuserAt(link);
    EXPECT_FALSE(focuser->start(error));
    EXPECT_NE(error.find(link), std::string::npos) << error;
    // Destroyed before the file is read, so that the check covers the destructor's clean-up as
    // well as the refused start.
    focuser.reset();
    EXPECT_EQ(contents(link), "my notes\n");
}

TEST_F(PtyFocuserTest, AUsersLinkElsewhereIsLeftAlone) {
    std::ofstream(folder / "notes") << "my notes\n";
    ASSERT_EQ(::symlink((folder / "notes").c_str(), link.c_str()), 0);
    auto focuser = focuserAt(link);
    EXPECT_FALSE(focuser->start(error));
    focuser.reset();
    EXPECT_EQ(target(link), folder / "notes");
}

TEST_F(PtyFocuserTest, ARunningSimulatorKeepsItsLink) {
    auto first = focuserAt(link);
    ASSERT_TRUE(first->start(error)) << error;
    auto second = focuserAt(link);
    EXPECT_FALSE(second->start(error));
    EXPECT_NE(error.find("in use"), std::string::npos) << error;
    // The refused focuser must not take the link with it when it goes, since the link belongs to
    // the first.
    second.reset();
    EXPECT_EQ(target(link), first->devicePath());
}

// What a simulator killed before it could remove its link leaves behind: a
// link to a pseudo-terminal that is no more. (Not the number a killed one
// had: tests running beside this one may be given it again at once.)
TEST_F(PtyFocuserTest, ALinkToAPseudoTerminalNobodyServesIsReplaced) {
    std::string stale;
    {
        auto other = focuserAt("");
        ASSERT_TRUE(other->start(error)) << error;
        const std::string device = other->devicePath();
        // Keeps everything up to and including the last slash, so "/dev/pts/7" becomes
        // "/dev/pts/99999".
        stale = device.substr(0, device.rfind('/') + 1) + "99999";
    }
    ASSERT_EQ(::symlink(stale.c_str(), link.c_str()), 0);
    auto focuser = focuserAt(link);
    ASSERT_TRUE(focuser->start(error)) << error;
    EXPECT_EQ(target(link), focuser->devicePath());
}

// A client that dies holding the port exclusively never clears the mark
// itself; the next one, as any user, must still get in.
TEST_F(PtyFocuserTest, AClientThatDiesHoldingThePortLeavesItUsable) {
    auto focuser = focuserAt("");
    ASSERT_TRUE(focuser->start(error)) << error;
    const std::string device = focuser->devicePath();
    // O_NOCTTY keeps the device from becoming the controlling terminal of the test process.
    const int killed = ::open(device.c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(killed, 0);
    // From here on further opens fail with EBUSY, except for a privileged user, whose open
    // succeeds regardless. That is why usable() also asks for the mark.
    ASSERT_EQ(::ioctl(killed, TIOCEXCL), 0);
    ::close(killed);

    // Where the system cannot tell of the mark (qemu-user), the open alone
    // shows it, as an ordinary user.
    const auto usable = [&] {
        const int fd = ::open(device.c_str(), O_RDWR | O_NOCTTY);
        if (fd < 0) return false;
        int exclusive = 0;
#ifdef TIOCGEXCL
        const bool known = ::ioctl(fd, TIOCGEXCL, &exclusive) == 0;
#else
        const bool known = false;
#endif
        ::close(fd);
        // When the mark cannot be read, having got this far means that the open succeeded, and
        // that alone decides.
        return !known || exclusive == 0;
    };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (!usable() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_TRUE(usable()) << device << " is still marked exclusive";
}

// What the focuser did on its own comes to whoever waits for it, each thing once.
TEST_F(PtyFocuserTest, TellsOfEachMoveEndAndOfItsLineGoingDead) {
    using Ending = SimulatedFocuser::Ending;
    // A count of -1 leaves the hang-up out, and that move runs to its end.
    const struct {
        const char* name;
        int hangUpAfterReports;
        Ending how;
        bool hungUp;
    } cases[] = {{"arrives", -1, Ending::Done, false}, {"hangs up", 2, Ending::CutOff, true}};
    for (const auto& c : cases) {
        PtyFocuser::Options o;
        o.focuser.position = 1000;
        // 200 steps at 2000 a second take 100 ms, so with a report every 20 ms the second one
        // falls near 40 ms, well before arrival.
        o.focuser.stepsPerSecond = 2000;
        o.focuser.reportIntervalMs = 20;
        o.focuser.backlash = 30;
        o.focuser.faults.hangUpAfterReports = c.hangUpAfterReports;
        PtyFocuser focuser(o);
        ASSERT_TRUE(focuser.start(error)) << error;
        const int line = ::open(focuser.devicePath().c_str(), O_RDWR | O_NOCTTY);
        ASSERT_GE(line, 0) << c.name;
        ASSERT_EQ(::write(line, "CO  200#", 8), 8) << c.name;
        PtyFocuser::News news;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (news.moveEnds.empty() && std::chrono::steady_clock::now() < deadline) {
            // The hang-up and the move's end may come in different batches, so hungUp is gathered
            // over all of them, while the loop stops at the first batch that holds an end.
            PtyFocuser::News more = focuser.waitForNews(std::chrono::milliseconds(100));
            news.moveEnds = more.moveEnds;
            news.hungUp = news.hungUp || more.hungUp;
        }
        ASSERT_EQ(news.moveEnds.size(), 1u) << c.name;
        const SimulatedFocuser::MoveEnd& end = news.moveEnds[0];
        EXPECT_EQ(end.how, c.how) << c.name;
        EXPECT_EQ(end.motor, focuser.position()) << c.name;
        EXPECT_EQ(end.tube, focuser.tubePosition()) << c.name;
        // Going outward, the tube stands still until the motor has taken up the 30 steps of play:
        // a motor at 1200 has the tube at 1170, one at 1020 leaves it at 1000.
        EXPECT_EQ(end.tube, std::max(1000, end.motor - 30)) << c.name;
        // Where a cut-off move stops depends on real time, so only the completed one has a fixed
        // end.
        if (c.how == Ending::Done) {
            EXPECT_EQ(end.motor, 1200) << c.name;
        }
        EXPECT_EQ(news.hungUp, c.hungUp) << c.name;
        // A wait of zero returns what is already there, which must be nothing, as the loop has
        // taken it.
        const PtyFocuser::News again = focuser.waitForNews(std::chrono::milliseconds(0));
        EXPECT_TRUE(again.moveEnds.empty()) << c.name;
        EXPECT_FALSE(again.hungUp) << c.name;
        ::close(line);
        focuser.stop();
    }
}

}  // namespace
