/*
 * Checks how serial ports are found, classified and probed. Listing runs on a device tree built in
 * a temporary folder, so the machine's own ports do not matter. Classification looks at real
 * nodes, among them a pseudo-terminal opened for the purpose. Probing talks to a simulated
 * focuser, whose record of received commands shows exactly what was written.
 */
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fakes/TemporaryFolder.h"
#include "services/SerialPortList.h"
#include "services/SerialPortProbe.h"
#include "simulator/PtyFocuser.h"
#include "simulator/WireGrammar.h"

namespace {

// A /dev and a /sys/class/tty of our own, with plain files standing for devices.
class SerialPortListTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(root.empty());
        // Parents come before their children, because mkdir creates a single level at a time.
        for (const std::string& f :
             {dev, dev + "/serial", dev + "/serial/by-id", sys, sys + "/ttyS1"}) {
            ASSERT_EQ(::mkdir(f.c_str(), 0700), 0) << f;
        }
    }
    // Creates or empties a file; its folder must exist already, which is why the setup also makes
    // the one for ttyS1.
    void touch(const std::string& path, const std::string& text = "") {
        std::ofstream(path) << text;
    }

    TemporaryFolder temporary{"ports-test"};
    const std::string root = temporary.path();
    const std::string dev = root + "/dev";
    const std::string sys = root + "/sys";
};

TEST_F(SerialPortListTest, ByIdNamesFirstThenNodesInNaturalOrder) {
    // Of these, tty1 and null are not serial ports, ttyS1 is dropped for its type of 0, and
    // ttyUSB2 appears only under its by-id name, not a second time as a node. Five entries remain.
    for (const char* n :
         {"ttyUSB10", "ttyUSB2", "ttyUSB0", "ttyACM0", "ttyS0", "ttyS1", "tty1", "null"}) {
        touch(dev + "/" + n);
    }
    touch(sys + "/ttyS1/type", "0\n");  // a ttyS with no UART behind it
    // The relative target is resolved from the by-id folder, so two levels up is the device
    // folder. The second link points to ttyUSB9, which was never created, and must be left out.
    ASSERT_EQ(::symlink("../../ttyUSB2", (dev + "/serial/by-id/usb-FTDI_Focuser-if00").c_str()), 0);
    ASSERT_EQ(::symlink("../../ttyUSB9", (dev + "/serial/by-id/usb-Gone-if00").c_str()), 0);

    const auto ports = SerialPortList::list(dev, sys);
    std::vector<std::string> names;
    for (const auto& p : ports) names.push_back(p.name.substr(dev.size() + 1));
    EXPECT_EQ(names, (std::vector<std::string>{"serial/by-id/usb-FTDI_Focuser-if00", "ttyUSB0",
                                               "ttyUSB10", "ttyACM0", "ttyS0"}));
    ASSERT_FALSE(ports.empty());
    char real[PATH_MAX];
    // Resolves the expected path as well, since the temporary folder may itself lie behind a
    // symbolic link.
    ASSERT_NE(::realpath((dev + "/ttyUSB2").c_str(), real), nullptr);
    EXPECT_EQ(ports[0].device, real);
    EXPECT_TRUE(ports[0].usb);
    EXPECT_TRUE(ports[3].usb);
    EXPECT_FALSE(ports[4].usb);
    // A port is recognised by its device node as well as by its by-id link, so a stored name of
    // either form finds it.
    EXPECT_TRUE(SerialPortList::names(dev + "/ttyUSB2", ports[0]));
    EXPECT_TRUE(SerialPortList::names(ports[0].name, ports[0]));
    EXPECT_FALSE(SerialPortList::names("COM4", ports[0]));
}

TEST_F(SerialPortListTest, NoDevicesIsAnEmptyList) {
    EXPECT_TRUE(SerialPortList::list(dev, sys).empty());
    EXPECT_TRUE(SerialPortList::list(root + "/nowhere", sys).empty());
}

TEST_F(SerialPortListTest, KindIsJudgedWithoutOpening) {
    touch(root + "/file");
    ASSERT_EQ(::mkfifo((root + "/fifo").c_str(), 0600), 0);
    // O_NOCTTY keeps the terminal from becoming the controlling one of the test process. The
    // master stays open until the cases are done, because the other end's node goes away with it.
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(::grantpt(master), 0);
    ASSERT_EQ(::unlockpt(master), 0);
    // Copied at once, as ptsname returns a buffer that a later call may overwrite.
    const std::string pty = ::ptsname(master);
    const struct {
        std::string path;
        bool terminal;
        const char* what;
    } cases[] = {
        {root, false, "a folder"},
        {root + "/file", false, "a regular file"},
        {root + "/fifo", false, "a FIFO"},  // opening it would block
        {"/dev/null", false, "not a terminal (1:3)"},
        {"/dev/tty", false, "not a serial line"},
        {pty, true, "a pseudo-terminal"},
        {root + "/missing", false, ""},
    };
    for (const auto& c : cases) {
        const SerialPortList::Kind k = SerialPortList::kindOf(c.path);
        EXPECT_EQ(k.terminal, c.terminal) << c.path;
        EXPECT_NE(k.what.find(c.what), std::string::npos) << c.path << ": " << k.what;
        // Searching for an empty text succeeds in any string, so the missing path needs this exact
        // comparison.
        if (*c.what == '\0') {
            EXPECT_EQ(k.what, "") << c.path;
        }
    }
    ::close(master);
}

// The probe writes the focuser's handshake and nothing more, and tells a
// focuser from a device that answers something else.
TEST(SerialPortProbeTest, WritesTheHandshakeAloneAndJudgesTheAnswer) {
    int steps = 0;
    // The probe's bytes are judged by the simulator's own grammar, which ties the two definitions
    // of the handshake together.
    EXPECT_EQ(WireGrammar::recognise(SerialPortProbe::Handshake, steps),
              WireGrammar::Command::Handshake);
    // A null reply leaves the simulator's normal answer in place; "ER" makes it answer like some
    // other device.
    const struct {
        const char* handshakeReply;
        SerialPortProbe::Answer want;
    } cases[] = {{nullptr, SerialPortProbe::Answer::Focuser},
                 {"ER", SerialPortProbe::Answer::OtherReply}};
    for (const auto& c : cases) {
        PtyFocuser::Options o;
        if (c.handshakeReply != nullptr) o.focuser.faults.handshakeReply = c.handshakeReply;
        // A new focuser for each case, so its list of commands starts empty and must hold one
        // handshake at the end.
        PtyFocuser focuser(o);
        std::string error;
        ASSERT_TRUE(focuser.start(error)) << error;
        const SerialPortProbe::Result r = SerialPortProbe::probe(focuser.devicePath());
        EXPECT_EQ(r.answer, c.want) << SerialPortProbe::describe(r);
        EXPECT_EQ(focuser.commands(), std::vector<std::string>{"??#"});
        focuser.stop();
    }
    const SerialPortProbe::Result missing = SerialPortProbe::probe("/dev/no-such-port");
    EXPECT_EQ(missing.answer, SerialPortProbe::Answer::CannotOpen);
    EXPECT_NE(SerialPortProbe::describe(missing).find("cannot open"), std::string::npos);
}

}  // namespace
