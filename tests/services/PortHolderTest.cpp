#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fakes/TemporaryFolder.h"
#include "services/PortHolder.h"

namespace {

// What the system lists of its processes, laid out in a folder as /proc has
// it: each process's open files as links, and its command line.
class PortHolderTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(folder.path().empty());
        ::mkdir((folder / "proc").c_str(), 0755);
        std::ofstream(device) << "";
        std::ofstream(other) << "";
        ASSERT_EQ(::symlink(device.c_str(), (folder / "by-id").c_str()), 0);
    }
    void process(const std::string& pid, const std::vector<std::string>& open,
                 const std::string& commandLine) {
        const std::string root = proc + "/" + pid;
        ::mkdir(root.c_str(), 0755);
        ::mkdir((root + "/fd").c_str(), 0755);
        for (std::size_t i = 0; i < open.size(); ++i) {
            ASSERT_EQ(::symlink(open[i].c_str(), (root + "/fd/" + std::to_string(i + 3)).c_str()),
                      0);
        }
        std::ofstream(root + "/cmdline", std::ios::binary) << commandLine;
    }

    TemporaryFolder folder{"port-holder"};
    const std::string proc = folder / "proc";
    const std::string device = folder / "ttyUSB0";
    const std::string other = folder / "ttyUSB1";
};

// Every other process holding the device is found, by the name given or a
// link to it, with its command line word by word; this process never is.
TEST_F(PortHolderTest, EveryOtherProcessHoldingTheDeviceIsFound) {
    process("300", {other, device}, std::string("tovarin-host\0serve\0--listen\0:1\0", 31));
    process("20", {device}, std::string("cat\0", 4));
    process("4000", {other}, std::string("minicom\0", 8));
    process(std::to_string(::getpid()), {device}, std::string("me\0", 3));
    process("self", {device}, std::string("not a process\0", 14));
    for (const std::string& name : {device, folder / "by-id"}) {
        const auto holders = PortHolder::of(name, proc);
        ASSERT_EQ(holders.size(), 2u) << name;
        EXPECT_EQ(holders[0].process, 20) << name;
        EXPECT_EQ(holders[0].words, std::vector<std::string>{"cat"}) << name;
        EXPECT_EQ(holders[1].process, 300) << name;
        EXPECT_EQ(holders[1].words,
                  (std::vector<std::string>{"tovarin-host", "serve", "--listen", ":1"}))
            << name;
    }
    EXPECT_TRUE(PortHolder::of(folder / "no-such-device", proc).empty());
}

}  // namespace
