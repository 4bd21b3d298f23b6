#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "IniSettingsStore.h"
#include "TemporaryFolder.h"

namespace {

class SettingsFileTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_FALSE(folder.empty()); }

    std::string read(IniSettingsStore& store, const char* key = "PortName") {
        char out[1000];
        store.readString("Tovarin", key, "COM4", out, sizeof out);
        return out;
    }
    std::string contents() {
        std::ifstream in(path);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    void writeFile(const std::string& text) {
        ::mkdir((folder + "/tovarin").c_str(), 0755);
        std::ofstream(path) << text;
    }

    TemporaryFolder temporary{"settings-test"};
    const std::string folder = temporary.path();
    const std::string path = folder + "/tovarin/settings.ini";
};

TEST_F(SettingsFileTest, MissingFileGivesDefaults) {
    IniSettingsStore store(path);
    std::string error;
    ASSERT_TRUE(store.load(error)) << error;
    EXPECT_EQ(read(store), "COM4");
}

TEST_F(SettingsFileTest, AnyPrintableValueSurvivesARoundTrip) {
    const std::string values[] = {
        "/dev/ttyUSB0", "",
        " leading",     "trailing ",
        "\"quoted\"",   "back\\slash",
        "a = b",        "; not a comment",
        "# nor this",   "[not a section]",
        "tab\there",    "line\nbreak",
        "\x01\x7f",     std::string(998, 'z'),
    };
    for (const auto& v : values) {
        {
            IniSettingsStore store(path);
            std::string error;
            ASSERT_TRUE(store.load(error)) << error;
            ASSERT_EQ(store.writeString("Tovarin", "PortName", v.c_str()), 0) << store.lastError();
        }
        IniSettingsStore again(path);
        std::string error;
        ASSERT_TRUE(again.load(error)) << error << " for " << v;
        EXPECT_EQ(read(again), v) << contents();
    }
}

TEST_F(SettingsFileTest, HandEditedFileIsRead) {
    writeFile(
        "; written by hand\n[Other]\nPortName = wrong\n\n[Tovarin]\n  PortName=/dev/ttyACM0  \r\n");
    IniSettingsStore store(path);
    std::string error;
    ASSERT_TRUE(store.load(error)) << error;
    EXPECT_EQ(read(store), "/dev/ttyACM0");
}

TEST_F(SettingsFileTest, WriteKeepsOtherSectionsAndKeys) {
    writeFile("[Other]\nKey = kept\n[Tovarin]\nPortName = old\nExtra = 1\n");
    IniSettingsStore store(path);
    std::string error;
    ASSERT_TRUE(store.load(error));
    ASSERT_EQ(store.writeString("Tovarin", "PortName", "new"), 0);
    EXPECT_EQ(contents(), "[Other]\nKey = kept\n[Tovarin]\nPortName = new\nExtra = 1\n");
}

TEST_F(SettingsFileTest, MalformedFileIsReportedWithItsLine) {
    const struct {
        const char* text;
        const char* line;
    } cases[] = {
        {"[Tovarin\nPortName = x\n", ":1:"}, {"PortName = x\n", ":1:"},
        {"[Tovarin]\njust words\n", ":2:"},  {"[Tovarin]\nPortName = \"open\n", ":2:"},
        {"[Tovarin]\n= value\n", ":2:"},     {"[Tovarin]\nPortName = \"\\xzz\"\n", ":2:"},
    };
    for (const auto& c : cases) {
        writeFile(c.text);
        IniSettingsStore store(path);
        std::string error;
        EXPECT_FALSE(store.load(error)) << c.text;
        EXPECT_NE(error.find(path + c.line), std::string::npos) << error;
    }
}

TEST_F(SettingsFileTest, UnwritableFolderKeepsOldContents) {
    if (::geteuid() == 0) GTEST_SKIP() << "root writes anywhere";
    writeFile("[Tovarin]\nPortName = old\n");
    ::chmod((folder + "/tovarin").c_str(), 0555);
    IniSettingsStore store(path);
    std::string error;
    ASSERT_TRUE(store.load(error));
    EXPECT_NE(store.writeString("Tovarin", "PortName", "new"), 0);
    EXPECT_FALSE(store.lastError().empty());
    EXPECT_EQ(read(store), "old");
    ::chmod((folder + "/tovarin").c_str(), 0755);
    EXPECT_EQ(contents(), "[Tovarin]\nPortName = old\n");
}

TEST_F(SettingsFileTest, FailedReplaceKeepsOldContents) {
    // A folder where the file should be cannot be replaced by rename, even by root.
    writeFile("[Tovarin]\nPortName = old\n");
    const std::string blocked = folder + "/blocked.ini";
    ::mkdir(blocked.c_str(), 0755);
    IniSettingsStore store(blocked);
    std::string error;
    EXPECT_FALSE(store.load(error));
    EXPECT_NE(store.writeString("Tovarin", "PortName", "new"), 0);
    EXPECT_NE(store.lastError().find("cannot be replaced"), std::string::npos) << store.lastError();
    struct stat st {};
    ASSERT_EQ(::stat(blocked.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
}

TEST_F(SettingsFileTest, NoTemporaryFileIsLeftBehind) {
    IniSettingsStore store(path);
    std::string error;
    ASSERT_TRUE(store.load(error));
    ASSERT_EQ(store.writeString("Tovarin", "PortName", "x"), 0);
    std::string listing;
    FILE* ls = ::popen(("ls -A '" + folder + "/tovarin'").c_str(), "r");
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, ls) != nullptr) listing += buffer;
    ::pclose(ls);
    EXPECT_EQ(listing, "settings.ini\n");
}

// What a save leaves of a file the user edited by hand: everything but the
// one value changed, and that key once, where a later read finds it.
TEST_F(SettingsFileTest, SaveKeepsWhatTheUserWrote) {
    const struct {
        const char* name;
        const char* before;
        const char* after;
    } cases[] = {
        {"comments, blanks and order",
         "; mine\n\n[Tovarin]\n# the port\nPortName = old\n\n[Other]\nK = v\n",
         "; mine\n\n[Tovarin]\n# the port\nPortName = /dev/c\n\n[Other]\nK = v\n"},
        {"a key given twice", "[Tovarin]\nPortName = /dev/a\nPortName = /dev/b\n",
         "[Tovarin]\nPortName = /dev/c\n"},
        {"a section given twice",
         "[Tovarin]\nPortName = /dev/a\n[Other]\nK = v\n[Tovarin]\nPortName = /dev/b\n",
         "[Tovarin]\n[Other]\nK = v\n[Tovarin]\nPortName = /dev/c\n"},
        {"a new key", "[Tovarin]\nOther = 1\n\n[X]\n",
         "[Tovarin]\nOther = 1\nPortName = /dev/c\n\n[X]\n"},
        {"a new section", "; only this\n", "; only this\n[Tovarin]\nPortName = /dev/c\n"},
        {"a byte-order mark", "\xEF\xBB\xBF[Tovarin]\nPortName = /dev/a\n",
         "[Tovarin]\nPortName = /dev/c\n"},
    };
    for (const auto& c : cases) {
        writeFile(c.before);
        IniSettingsStore store(path);
        std::string error;
        ASSERT_TRUE(store.load(error)) << c.name << ": " << error;
        ASSERT_EQ(store.writeString("Tovarin", "PortName", "/dev/c"), 0) << c.name;
        EXPECT_EQ(contents(), c.after) << c.name;
        IniSettingsStore again(path);
        ASSERT_TRUE(again.load(error)) << c.name;
        EXPECT_EQ(read(again), "/dev/c") << c.name;
    }
}

TEST_F(SettingsFileTest, ARepeatedKeyReadsAsItsLastValue) {
    writeFile("[Tovarin]\nPortName = /dev/a\n[Tovarin]\nPortName = /dev/b\n");
    IniSettingsStore store(path);
    std::string error;
    ASSERT_TRUE(store.load(error));
    EXPECT_EQ(read(store), "/dev/b");
}

TEST_F(SettingsFileTest, SaveGoesThroughASymlinkAndKeepsTheMode) {
    const std::string real = folder + "/real.ini";
    std::ofstream(real) << "[Tovarin]\nPortName = /dev/a\n";
    ASSERT_EQ(::chmod(real.c_str(), 0600), 0);
    ::mkdir((folder + "/tovarin").c_str(), 0755);
    ASSERT_EQ(::symlink(real.c_str(), path.c_str()), 0);
    IniSettingsStore store(path);
    std::string error;
    ASSERT_TRUE(store.load(error));
    ASSERT_EQ(store.writeString("Tovarin", "PortName", "/dev/b"), 0) << store.lastError();
    struct stat st {};
    ASSERT_EQ(::lstat(path.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode)) << "the link was replaced by a file";
    ASSERT_EQ(::stat(real.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    std::ifstream in(real);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_EQ(text.str(), "[Tovarin]\nPortName = /dev/b\n");
}

// A save killed half-way leaves its temporary file; the next save removes
// it, but never one that a live save still holds.
TEST_F(SettingsFileTest, NextSaveRemovesWhatACrashedOneLeft) {
    writeFile("[Tovarin]\nPortName = /dev/a\n");
    const std::string prefix = IniSettingsStore::temporaryPrefix(path);
    const std::string stale = prefix + "crashed";
    const std::string live = prefix + "working";
    std::ofstream(stale) << "half";
    std::ofstream(live) << "half";
    const int held = ::open(live.c_str(), O_RDONLY);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
    IniSettingsStore store(path);
    std::string error;
    ASSERT_TRUE(store.load(error));
    ASSERT_EQ(store.writeString("Tovarin", "PortName", "/dev/b"), 0);
    EXPECT_NE(::access(stale.c_str(), F_OK), 0) << "the crashed save's file is still there";
    EXPECT_EQ(::access(live.c_str(), F_OK), 0) << "a live save's file was taken away";
    ::close(held);
}

TEST_F(SettingsFileTest, AFolderInPlaceOfTheFileSaysWhy) {
    ::mkdir((folder + "/tovarin").c_str(), 0755);
    ::mkdir(path.c_str(), 0755);
    IniSettingsStore store(path);
    std::string error;
    EXPECT_FALSE(store.load(error));
    EXPECT_NE(error.find("Is a directory"), std::string::npos) << error;
}

TEST_F(SettingsFileTest, OverrideAnswersWithoutStoring) {
    writeFile("[Tovarin]\nPortName = stored\n");
    IniSettingsStore store(path);
    std::string error;
    ASSERT_TRUE(store.load(error));
    store.overrideValue("Tovarin", "PortName", "/dev/pts/9");
    EXPECT_EQ(read(store), "/dev/pts/9");
    EXPECT_EQ(contents(), "[Tovarin]\nPortName = stored\n");
}

}  // namespace
