#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <future>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "fakes/TemporaryFolder.h"
#include "services/IniSettingsStore.h"

namespace {

class SettingsFileTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_FALSE(folder.empty()); }

    // COM4 is the fallback passed in, so a test that gets it back knows the key was not found. The
    // buffer has room for the longest value used here, 998 characters and the closing zero.
    std::string read(IniSettingsStore& store, const char* key = "PortName") {
        char out[1000];
        store.readString("Tovarin", key, "COM4", out, sizeof out);
        return out;
    }
    // The raw text, to show what a save did to lines that readString does not return; a missing
    // file gives an empty string.
    std::string contents() {
        std::ifstream in(path);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    void writeFile(const std::string& text) {
        ::mkdir((folder + "/tovarin").c_str(), 0755);
        // The stream is a temporary that closes at the end of the statement, so the text is in the
        // file before a store opens it. Earlier contents are replaced.
        std::ofstream(path) << text;
    }

    // Members are initialised in this order, and each of the later ones is built from the one
    // before.
    TemporaryFolder temporary{"settings-test"};
    const std::string folder = temporary.path();
    const std::string path = folder + "/tovarin/settings.ini";
};

// Sets an environment variable for a test's lifetime, or unsets it.
class ScopedVariable {
public:
    ScopedVariable(const char* name, std::optional<std::string> value) : name(name) {
        // Copied into a string, because setenv can invalidate the pointer getenv returned. before
        // stays empty when the variable was unset, which is not the same as set to nothing.
        if (const char* old = std::getenv(name)) before = old;
        if (value) {
            ::setenv(name, value->c_str(), 1);
        } else {
            ::unsetenv(name);
        }
    }
    ~ScopedVariable() {
        if (before) {
            ::setenv(name, before->c_str(), 1);
        } else {
            ::unsetenv(name);
        }
    }

private:
    const char* name;
    std::optional<std::string> before;
};

// Started from cron or a service manager, HOME can be missing: the file is
// still the account's own, never one in whatever folder the program runs in.
TEST(SettingsFileDefaultPath, FollowsXdgThenHomeThenTheAccount) {
    const struct passwd* account = ::getpwuid(::getuid());
    ASSERT_NE(account, nullptr);
    const std::string own = std::string(account->pw_dir) + "/.config/tovarin/settings.ini";
    const struct {
        std::optional<std::string> xdg;
        std::optional<std::string> home;
        std::string want;
    } cases[] = {
        {"/srv/config", "/home/ann", "/srv/config/tovarin/settings.ini"},
        // A relative XDG_CONFIG_HOME is not one, by that standard.
        {"config", "/home/ann", "/home/ann/.config/tovarin/settings.ini"},
        {std::nullopt, "/home/ann", "/home/ann/.config/tovarin/settings.ini"},
        {std::nullopt, std::nullopt, own},
        {std::nullopt, "", own},
        {std::nullopt, "relative", own},
    };
    // Both variables get their old values back at the end of each turn, so no case sees the one
    // before.
    for (const auto& c : cases) {
        ScopedVariable xdg("XDG_CONFIG_HOME", c.xdg);
        ScopedVariable home("HOME", c.home);
        EXPECT_EQ(IniSettingsStore::defaultPath(), c.want)
            << c.xdg.value_or("(unset)") << ", " << c.home.value_or("(unset)");
    }
}

// A file that is not there is no error: load succeeds and the caller's fallback comes back.
TEST_F(SettingsFileTest, MissingFileGivesDefaults) {
    IniSettingsStore store(path);
    std::string error;
    ASSERT_TRUE(store.load(error)) << error;
    EXPECT_EQ(read(store), "COM4");
}

// Values that a plain writer would lose or misread: outer blanks, quotes, comment signs, a line
// break. The file stays between turns, so each save also has to replace the value before it. The
// second store reads from disk, not from the first one's memory.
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

// The key in [Other] must not win, and the indent, the missing blanks around the equals sign, the
// trailing blanks and the carriage return must not upset the value.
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

// load must fail with the path and line number together, as in path:2:. The cases are an unclosed
// section, a key before any section, words without an equals sign, an open quote, an empty key and
// an escape without hex digits.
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
    // The folder is what refused, and the system's own word for it.
    EXPECT_NE(store.lastError().find(folder + "/tovarin: Permission denied"), std::string::npos)
        << store.lastError();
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
    // -A lists hidden files too, so a leftover temporary or lock file would show whatever its
    // name.
    FILE* ls = ::popen(("ls -A '" + folder + "/tovarin'").c_str(), "r");
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, ls) != nullptr) listing += buffer;
    ::pclose(ls);
    EXPECT_EQ(listing, "settings.ini\n");
}

// What a save leaves of a file the user edited by hand: everything but the
// one value changed, and that key once, where a later read finds it.
TEST_F(SettingsFileTest, SaveKeepsWhatTheUserWrote) {
    // With a key given twice, the earlier line goes and the last is changed, because the last is
    // the one a read returns. A new key goes in after the section's last entry, before the blank
    // line; a new section goes at the end; a byte-order mark is dropped.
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

// Names match whatever their case, as Windows' INI functions have them: a
// file written by hand in lower case is read, and a save changes its line
// instead of adding a second section. Only A to Z fold.
TEST_F(SettingsFileTest, NamesMatchWhateverTheirCase) {
    const struct {
        const char* before;
        const char* reads;
        const char* after;
    } cases[] = {
        {"[tovarin]\nportname = /dev/a\n", "/dev/a", "[tovarin]\nportname = /dev/c\n"},
        {"[TOVARIN]\nPORTNAME = /dev/a\n", "/dev/a", "[TOVARIN]\nPORTNAME = /dev/c\n"},
        {"[tovarin]\nOther = 1\n", "COM4", "[tovarin]\nOther = 1\nPortName = /dev/c\n"},
        {"[Tovarin]\nportName = /dev/a\n[tovarin]\nPortname = /dev/b\n", "/dev/b",
         "[Tovarin]\n[tovarin]\nPortname = /dev/c\n"},
        // The dotted capital I is no I: a locale's folding would make it one.
        {"[TOVAR\xC4\xB0N]\nPORTNAME = /dev/a\n", "COM4",
         "[TOVAR\xC4\xB0N]\nPORTNAME = /dev/a\n[Tovarin]\nPortName = /dev/c\n"},
        {"[Tovarin]\nPortNames = /dev/a\n", "COM4",
         "[Tovarin]\nPortNames = /dev/a\nPortName = /dev/c\n"},
    };
    for (const auto& c : cases) {
        writeFile(c.before);
        IniSettingsStore store(path);
        std::string error;
        ASSERT_TRUE(store.load(error)) << c.before << ": " << error;
        EXPECT_EQ(read(store), c.reads) << c.before;
        ASSERT_EQ(store.writeString("Tovarin", "PortName", "/dev/c"), 0) << c.before;
        EXPECT_EQ(contents(), c.after) << c.before;
        IniSettingsStore again(path);
        ASSERT_TRUE(again.load(error)) << c.before;
        EXPECT_EQ(read(again), "/dev/c") << c.before;
    }
}

TEST_F(SettingsFileTest, ARepeatedKeyReadsAsItsLastValue) {
    writeFile("[Tovarin]\nPortName = /dev/a\n[Tovarin]\nPortName = /dev/b\n");
    IniSettingsStore store(path);
    std::string error;
    ASSERT_TRUE(store.load(error));
    EXPECT_EQ(read(store), "/dev/b");
}

// A link to a file not made yet stays a link: its target is made, beside
// the link or wherever it points, through a chain of links too.
TEST_F(SettingsFileTest, ASaveThroughALinkToNoFileYetMakesTheTarget) {
    ::mkdir((folder + "/tovarin").c_str(), 0755);
    ::mkdir((folder + "/elsewhere").c_str(), 0755);
    const struct {
        const char* name;
        std::string linkTo;
        std::string made;
    } cases[] = {
        {"absolute", folder + "/elsewhere/a.ini", folder + "/elsewhere/a.ini"},
        {"relative", "../elsewhere/b.ini", folder + "/elsewhere/b.ini"},
        {"beside it", "c.ini", folder + "/tovarin/c.ini"},
        {"a chain", folder + "/elsewhere/link.ini", folder + "/elsewhere/d.ini"},
    };
    ASSERT_EQ(::symlink("d.ini", (folder + "/elsewhere/link.ini").c_str()), 0);
    for (const auto& c : cases) {
        ::unlink(path.c_str());
        ASSERT_EQ(::symlink(c.linkTo.c_str(), path.c_str()), 0) << c.name;
        IniSettingsStore store(path);
        std::string error;
        ASSERT_TRUE(store.load(error)) << c.name << ": " << error;
        ASSERT_EQ(store.writeString("Tovarin", "PortName", "/dev/b"), 0)
            << c.name << ": " << store.lastError();
        struct stat st {};
        ASSERT_EQ(::lstat(path.c_str(), &st), 0);
        EXPECT_TRUE(S_ISLNK(st.st_mode)) << c.name << ": the link was replaced by a file";
        std::ifstream in(c.made);
        std::stringstream text;
        text << in.rdbuf();
        EXPECT_EQ(text.str(), "[Tovarin]\nPortName = /dev/b\n") << c.name;
    }
    // A link into a folder that is not there (a drive not mounted) makes no folder.
    ::unlink(path.c_str());
    ASSERT_EQ(::symlink((folder + "/unmounted/e.ini").c_str(), path.c_str()), 0);
    IniSettingsStore store(path);
    std::string error;
    ASSERT_TRUE(store.load(error)) << error;
    EXPECT_NE(store.writeString("Tovarin", "PortName", "/dev/b"), 0);
    EXPECT_NE(store.lastError().find("does not exist"), std::string::npos) << store.lastError();
    struct stat st {};
    EXPECT_NE(::stat((folder + "/unmounted").c_str(), &st), 0);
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
    // lstat looks at the link itself and stat at its target. Renaming a new file onto the link's
    // own path would destroy the link, and a fresh file could lose the 0600 mode.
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
    // Both names start with the store's own prefix, so the lock is what tells the live save's file
    // from the crashed one's.
    const std::string prefix = IniSettingsStore::temporaryPrefix(path);
    const std::string stale = prefix + "crashed";
    const std::string live = prefix + "working";
    std::ofstream(stale) << "half";
    std::ofstream(live) << "half";
    const int held = ::open(live.c_str(), O_RDONLY);
    ASSERT_GE(held, 0);
    // flock belongs to the open file description, so this lock also holds against another open of
    // the file in this same process.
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

// Nothing but a regular file, or a symlink to one, of a size a settings file
// can have: a device or a FIFO could block, never end, or reset a focuser
// controller merely by being opened.
TEST_F(SettingsFileTest, OnlyARegularFileOfAtMostOneMebibyteIsRead) {
    ::mkdir((folder + "/tovarin").c_str(), 0755);
    const std::string fifo = folder + "/fifo";
    // Opening a FIFO for reading normally waits for a writer, and here none comes, so a store that
    // simply opened it would hang the test.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string huge = folder + "/huge.ini";
    std::ofstream(huge) << std::string(IniSettingsStore::MaxFileBytes + 1, ';');
    const std::string linkToDevice = folder + "/device.ini";
    ASSERT_EQ(::symlink("/dev/zero", linkToDevice.c_str()), 0);
    const std::string largest = folder + "/largest.ini";
    std::ofstream(largest) << "[Tovarin]\nPortName = big\n"
                           << std::string(IniSettingsStore::MaxFileBytes - 26, ';');
    const std::string linkToLargest = folder + "/largest-link.ini";
    ASSERT_EQ(::symlink(largest.c_str(), linkToLargest.c_str()), 0);

    const struct {
        std::string path;
        const char* wantError;  // "" when it is read
    } cases[] = {
        {"/dev/zero", "is not a regular file but a character device"},
        {linkToDevice, "is not a regular file but a character device"},
        {fifo, "is not a regular file but a FIFO"},
        {huge, "is larger than 1 MiB"},
        {largest, ""},
        {linkToLargest, ""},
    };
    for (const auto& c : cases) {
        IniSettingsStore store(c.path);
        std::string error;
        EXPECT_EQ(store.load(error), c.wantError[0] == '\0') << c.path << ": " << error;
        // Finding an empty string always succeeds, so for the files that are read the check that
        // counts is the value below.
        EXPECT_NE(error.find(c.wantError), std::string::npos) << c.path << ": " << error;
        if (error.empty()) {
            EXPECT_EQ(read(store), "big") << c.path;
        } else {
            // The message starts with the path as given, for a symlink too, not with its target.
            EXPECT_EQ(error.find(c.path + ": "), 0u) << error;
        }
    }
}

TEST_F(SettingsFileTest, AReadOnlyFileIsNotReplaced) {
    writeFile("[Tovarin]\nPortName = kept\n");
    // Replacing a file by rename needs write permission on the folder only, so the file's mode
    // alone would not stop a save: the store has to look at it. That is why root need not be
    // skipped here.
    ASSERT_EQ(::chmod(path.c_str(), 0444), 0);
    IniSettingsStore store(path);
    std::string error;
    ASSERT_TRUE(store.load(error)) << error;
    EXPECT_NE(store.writeString("Tovarin", "PortName", "new"), 0);
    EXPECT_NE(store.lastError().find("is read-only (mode 0444)"), std::string::npos)
        << store.lastError();
    EXPECT_EQ(read(store), "kept");
    EXPECT_EQ(contents(), "[Tovarin]\nPortName = kept\n");
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0444u);
}

// Programs 0 to `count - 1`, each of its own (a fork), load the file and
// save `saves` times what `save(program, i)` names (section, value) as its
// port; how many of them failed to load or to save.
int failedWriters(const std::string& path, int count, int saves,
                  const std::function<std::pair<std::string, std::string>(int, int)>& save) {
    std::vector<pid_t> writers;
    int failed = 0;
    for (int w = 0; w < count; ++w) {
        const pid_t pid = ::fork();
        if (pid < 0) {
            failed += count - w;
            break;
        }
        if (pid == 0) {
            IniSettingsStore store(path);
            std::string error;
            if (!store.load(error)) ::_exit(2);
            for (int i = 0; i < saves; ++i) {
                const auto [section, value] = save(w, i);
                if (store.writeString(section.c_str(), "PortName", value.c_str()) != 0) ::_exit(3);
            }
            ::_exit(0);
        }
        writers.push_back(pid);
    }
    for (pid_t pid : writers) {
        int status = 0;
        if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            ++failed;
        }
    }
    return failed;
}

// Saves from several programs at once take turns: none fails, a reader
// always finds a whole file, and the last save's value is the one kept.
TEST_F(SettingsFileTest, ConcurrentSavesNeverFailEachOther) {
    constexpr int Writers = 8;
    constexpr int Saves = 100;
    writeFile("[Tovarin]\nPortName = start\n");
    const pid_t reader = ::fork();
    ASSERT_GE(reader, 0);
    if (reader == 0) {
        for (;;) {
            IniSettingsStore store(path);
            std::string error;
            if (!store.load(error)) ::_exit(10);
            const std::string value = read(store);
            if (value != "start" && value.rfind("writer ", 0) != 0) ::_exit(11);
        }
    }
    const int failed = failedWriters(path, Writers, Saves, [](int w, int i) {
        return std::pair<std::string, std::string>(
            "Tovarin", "writer " + std::to_string(w) + " save " + std::to_string(i));
    });
    int readerStatus = 0;
    const bool readerFailed = ::waitpid(reader, &readerStatus, WNOHANG) == reader;
    ::kill(reader, SIGKILL);
    ::waitpid(reader, &readerStatus, 0);

    EXPECT_EQ(failed, 0) << "writers whose saves failed";
    EXPECT_FALSE(readerFailed) << "a reader found a broken file, status " << readerStatus;
    IniSettingsStore store(path);
    std::string error;
    ASSERT_TRUE(store.load(error)) << error;
    // Whichever writer saved last, its last save is the one there.
    const std::string last = read(store);
    EXPECT_NE(last.find(" save " + std::to_string(Saves - 1)), std::string::npos) << last;
    EXPECT_NE(::access(IniSettingsStore::lockPath(path).c_str(), F_OK), 0)
        << "the lock file outlived the saves";
}

// Several programs that loaded the file once, each saving a key of its own
// over and over (each focuser's `port --device N` beside a running serve):
// every save lands on what the others saved, so each program's last value
// is there at the end, beside the user's own lines.
TEST_F(SettingsFileTest, SavesOfOtherKeysFromSeveralProgramsAtOnceAllSurvive) {
    constexpr int Writers = 4;
    constexpr int Saves = 50;
    const std::string mine = "; the user's own\n[Tovarin]\nPortName = /dev/ttyUSB0\n";
    writeFile(mine);
    const int failed = failedWriters(path, Writers, Saves, [](int w, int i) {
        return std::pair<std::string, std::string>("Tovarin." + std::to_string(w + 1),
                                                   "save " + std::to_string(i));
    });
    EXPECT_EQ(failed, 0) << "writers whose saves failed";
    const std::string text = contents();
    EXPECT_EQ(text.compare(0, mine.size(), mine), 0) << text;
    IniSettingsStore store(path);
    std::string error;
    ASSERT_TRUE(store.load(error)) << error;
    for (int w = 1; w <= Writers; ++w) {
        EXPECT_EQ(store.value("Tovarin." + std::to_string(w), "PortName"),
                  "save " + std::to_string(Saves - 1))
            << "writer " << w << "'s last save is lost:\n"
            << text;
    }
}

// Whether the system lists a lock request on the file `inode` waiting behind
// another (a line "N: -> FLOCK ..." of /proc/locks).
bool aLockWaitsOn(ino_t inode) {
    std::ifstream locks("/proc/locks");
    for (std::string line; std::getline(locks, line);) {
        std::istringstream fields(line);
        std::string number, arrow, kind, advisory, mode, pid, device;
        fields >> number >> arrow >> kind >> advisory >> mode >> pid >> device;
        const std::size_t colon = device.rfind(':');
        if (arrow == "->" && kind == "FLOCK" && colon != std::string::npos &&
            device.substr(colon + 1) == std::to_string(inode)) {
            return true;
        }
    }
    return false;
}

// A save waits while another program holds the lock and goes ahead once it
// lets go. The test holds the lock itself and waits for whichever comes
// first, the save done or the system showing it waiting, so a save that
// takes no lock is seen every time, not only when two saves happen to meet.
TEST_F(SettingsFileTest, ASaveWaitsWhileAnotherHoldsTheLock) {
    if (!std::ifstream("/proc/locks")) GTEST_SKIP() << "the system lists no locks to watch";
    writeFile("[Tovarin]\nPortName = start\n");
    const std::string lock = IniSettingsStore::lockPath(path);
    const int held = ::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
    struct stat lockFile {};
    ASSERT_EQ(::fstat(held, &lockFile), 0);

    std::atomic<bool> saved{false};
    int rc = -1;
    std::thread saver([&] {
        IniSettingsStore store(path);
        std::string error;
        if (store.load(error)) rc = store.writeString("Tovarin", "PortName", "after");
        saved = true;
    });
    while (!saved && !aLockWaitsOn(lockFile.st_ino)) std::this_thread::yield();
    EXPECT_FALSE(saved) << "a save went ahead while another held the lock";
    EXPECT_EQ(contents(), "[Tovarin]\nPortName = start\n");
    // Let go as a save does: the lock file goes first, while still held.
    ::unlink(lock.c_str());
    ::close(held);
    saver.join();

    EXPECT_EQ(rc, 0);
    IniSettingsStore store(path);
    std::string error;
    ASSERT_TRUE(store.load(error)) << error;
    EXPECT_EQ(read(store), "after");
}

// One store serves several focusers' drivers of a program: while one's save
// waits for the disk (here, for another program's lock), another's read of
// the same store answers at once, with what was last saved.
TEST_F(SettingsFileTest, AReadNeverWaitsForASaveOfTheSameStore) {
    if (!std::ifstream("/proc/locks")) GTEST_SKIP() << "the system lists no locks to watch";
    writeFile("[Tovarin]\nPortName = start\n[Tovarin.1]\nPortName = other\n");
    IniSettingsStore store(path);
    std::string error;
    ASSERT_TRUE(store.load(error)) << error;
    const std::string lock = IniSettingsStore::lockPath(path);
    const int held = ::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
    struct stat lockFile {};
    ASSERT_EQ(::fstat(held, &lockFile), 0);

    std::atomic<bool> saved{false};
    std::thread saver([&] {
        store.writeString("Tovarin", "PortName", "after");
        saved = true;
    });
    while (!saved && !aLockWaitsOn(lockFile.st_ino)) std::this_thread::yield();
    ASSERT_FALSE(saved);
    auto reading = std::async(std::launch::async, [&] {
        char out[64];
        store.readString("Tovarin.1", "PortName", "", out, sizeof out);
        return std::string(out) + " " + read(store);
    });
    const bool answered = reading.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    ::unlink(lock.c_str());
    ::close(held);
    saver.join();
    ASSERT_TRUE(answered) << "a read waited for the save";
    EXPECT_EQ(reading.get(), "other start");
    EXPECT_EQ(read(store), "after");
}

// A save that waited for a lock file which was replaced meanwhile (the save
// that held it removed it, and another save made a fresh one and holds that)
// takes the fresh one in turn: the lock it got is on a file that no other
// save looks at any more. The test plays both other saves and waits for the
// system to show the save waiting each time, so a save that went ahead on
// the old file is seen every time.
TEST_F(SettingsFileTest, ALockOnALockFileThatWasReplacedIsTakenAgain) {
    if (!std::ifstream("/proc/locks")) GTEST_SKIP() << "the system lists no locks to watch";
    writeFile("[Tovarin]\nPortName = start\n");
    const std::string lock = IniSettingsStore::lockPath(path);
    const int first = ::open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(first, 0);
    ASSERT_EQ(::flock(first, LOCK_EX), 0);
    struct stat firstFile {};
    ASSERT_EQ(::fstat(first, &firstFile), 0);

    std::atomic<bool> saved{false};
    int rc = -1;
    std::thread saver([&] {
        IniSettingsStore store(path);
        std::string error;
        if (store.load(error)) rc = store.writeString("Tovarin", "PortName", "after");
        saved = true;
    });
    while (!saved && !aLockWaitsOn(firstFile.st_ino)) std::this_thread::yield();
    EXPECT_FALSE(saved) << "a save went ahead while another held the lock";
    // The first save lets go as a save does, and another has made and taken
    // a fresh lock file before the waiting save gets the old one.
    EXPECT_EQ(::unlink(lock.c_str()), 0);
    const int second = ::open(lock.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    EXPECT_GE(second, 0);
    EXPECT_EQ(::flock(second, LOCK_EX), 0);
    struct stat secondFile {};
    EXPECT_EQ(::fstat(second, &secondFile), 0);
    ::close(first);
    while (!saved && !aLockWaitsOn(secondFile.st_ino)) std::this_thread::yield();
    EXPECT_FALSE(saved) << "a save went ahead on a lock file no longer at its path, "
                           "beside the save that holds the one there";
    EXPECT_EQ(contents(), "[Tovarin]\nPortName = start\n");
    ::unlink(lock.c_str());
    ::close(second);
    saver.join();

    EXPECT_EQ(rc, 0);
    IniSettingsStore store(path);
    std::string error;
    EXPECT_TRUE(store.load(error)) << error;
    EXPECT_EQ(read(store), "after");
}

TEST_F(SettingsFileTest, OverrideAnswersWithoutStoring) {
    writeFile("[Tovarin]\nPortName = stored\n");
    IniSettingsStore store(path);
    std::string error;
    ASSERT_TRUE(store.load(error));
    // Changes only what this store answers; the file must keep its own value.
    store.overrideValue("Tovarin", "PortName", "/dev/pts/9");
    EXPECT_EQ(read(store), "/dev/pts/9");
    EXPECT_EQ(contents(), "[Tovarin]\nPortName = stored\n");
}

// A value stored during the run is the one read from then on: the setup page
// of `serve --port X` that stores Y opens Y at the next connect, as it says.
TEST_F(SettingsFileTest, AValueStoredDuringTheRunTakesThePlaceOfTheOverride) {
    writeFile("[Tovarin]\nPortName = stored\n");
    IniSettingsStore store(path);
    std::string error;
    ASSERT_TRUE(store.load(error));
    store.overrideValue("Tovarin", "PortName", "/dev/pts/9");
    store.overrideValue("Alpaca", "UniqueID", "for this run");
    ASSERT_EQ(store.writeString("Tovarin", "PortName", "/dev/ttyUSB1"), 0);
    EXPECT_EQ(read(store), "/dev/ttyUSB1");
    EXPECT_EQ(contents(), "[Tovarin]\nPortName = /dev/ttyUSB1\n");
    char other[64] = "";
    store.readString("Alpaca", "UniqueID", "", other, sizeof other);
    EXPECT_STREQ(other, "for this run") << "another key's override stays";
}

}  // namespace
