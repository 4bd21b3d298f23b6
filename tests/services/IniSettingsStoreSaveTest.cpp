#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "fakes/TemporaryFolder.h"
#include "services/IniSettingsStore.h"

// A save over a settings file that changed on disk after the store read it
// (another store's save, a hand edit, the file removed): the save changes
// its one key of the file as it is now and keeps the rest. Built for Linux
// and for Windows (under wine).

namespace {

constexpr char Loaded[] = "; by hand\n[Tovarin]\nPortName = /dev/old\nSpeed = 3\n";

class SaveOverAChangedFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(folder.path().empty());
        write(Loaded);
    }

    std::string contents() const {
        std::ifstream in(std::filesystem::u8path(path), std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    void write(const std::string& text) const {
        std::ofstream(std::filesystem::u8path(path), std::ios::binary | std::ios::trunc) << text;
    }
    bool temporariesLeft() const {
        const std::string prefix =
            std::filesystem::u8path(IniSettingsStore::temporaryPrefix(path)).filename().u8string();
        for (const auto& entry :
             std::filesystem::directory_iterator(std::filesystem::u8path(folder.path()))) {
            if (entry.path().filename().u8string().compare(0, prefix.size(), prefix) == 0) {
                return true;
            }
        }
        return false;
    }

    TemporaryFolder folder{"settings-save"};
    const std::string path = folder / "settings.ini";
};

struct Save {
    const char* section;
    const char* key;
    const char* value;
};

// Two stores on one file, as two programs have it (the server and a
// command run beside it): each loads, then each saves a key of its own.
// The second save keeps the first, and the second store holds what it wrote.
TEST_F(SaveOverAChangedFileTest, TwoStoresOnOneFileEachKeepTheOthersSave) {
    const struct {
        const char* name;
        Save first;
        Save second;
        const char* after;
        const char* firstReads;  // the first save's key, as the second store reads it
    } cases[] = {
        {"keys of one section",
         {"Tovarin", "PortName", "/dev/a"},
         {"Tovarin", "Backlash", "20"},
         "; by hand\n[Tovarin]\nPortName = /dev/a\nSpeed = 3\nBacklash = 20\n",
         "/dev/a"},
        {"another focuser's port",
         {"Tovarin", "PortName", "/dev/a"},
         {"Tovarin.1", "PortName", "/dev/b"},
         "; by hand\n[Tovarin]\nPortName = /dev/a\nSpeed = 3\n[Tovarin.1]\nPortName = /dev/b\n",
         "/dev/a"},
        {"two new sections",
         {"Alpaca", "UniqueID", "id-a"},
         {"Tovarin.1", "PortName", "/dev/b"},
         "; by hand\n[Tovarin]\nPortName = /dev/old\nSpeed = 3\n[Alpaca]\nUniqueID = id-a\n"
         "[Tovarin.1]\nPortName = /dev/b\n",
         "id-a"},
        // One key saved by both: the later save is the one kept, once.
        {"the same key",
         {"Tovarin", "PortName", "/dev/a"},
         {"tovarin", "portname", "/dev/b"},
         "; by hand\n[Tovarin]\nPortName = /dev/b\nSpeed = 3\n",
         "/dev/b"},
    };
    for (const auto& c : cases) {
        write(Loaded);
        IniSettingsStore first(path);
        IniSettingsStore second(path);
        std::string error;
        ASSERT_TRUE(first.load(error)) << c.name << ": " << error;
        ASSERT_TRUE(second.load(error)) << c.name << ": " << error;
        ASSERT_EQ(first.writeString(c.first.section, c.first.key, c.first.value), 0)
            << c.name << ": " << first.lastError();
        ASSERT_EQ(second.writeString(c.second.section, c.second.key, c.second.value), 0)
            << c.name << ": " << second.lastError();
        EXPECT_EQ(contents(), c.after) << c.name;
        EXPECT_EQ(second.value(c.first.section, c.first.key), std::string(c.firstReads))
            << c.name << ": the second store does not hold what it wrote";
        IniSettingsStore again(path);
        ASSERT_TRUE(again.load(error)) << c.name << ": " << error;
        EXPECT_EQ(again.value(c.second.section, c.second.key), std::string(c.second.value))
            << c.name;
    }
}

// A person edits the file while a program that loaded it runs; the
// program's next save changes its own key of the file as edited (the
// edit's value of that key too: the save is the later word) and keeps the
// rest. The store then reads what it wrote.
TEST_F(SaveOverAChangedFileTest, ASaveKeepsAHandEditMadeSinceTheLoad) {
    const struct {
        const char* name;
        std::optional<std::string> edited;  // none: the file was removed
        const char* after;
        Save kept;  // a value the store reads after its save (none: nullptr)
    } cases[] = {
        {"a key added",
         std::string(Loaded) + "Backlash = 20\n",
         "; by hand\n[Tovarin]\nPortName = /dev/c\nSpeed = 3\nBacklash = 20\n",
         {"Tovarin", "Backlash", "20"}},
        {"a comment, a blank line and a section",
         "; by hand\n; the guide scope's below\n[Tovarin]\nPortName = /dev/old\nSpeed = 3\n\n"
         "[Tovarin.1]\nPortName = /dev/ttyUSB1\n",
         "; by hand\n; the guide scope's below\n[Tovarin]\nPortName = /dev/c\nSpeed = 3\n\n"
         "[Tovarin.1]\nPortName = /dev/ttyUSB1\n",
         {"Tovarin.1", "PortName", "/dev/ttyUSB1"}},
        {"a key taken out",
         "; by hand\n[Tovarin]\nPortName = /dev/old\n",
         "; by hand\n[Tovarin]\nPortName = /dev/c\n",
         {"Tovarin", "Speed", nullptr}},
        {"the saved key and another changed",
         "[Tovarin]\nPortName = /dev/hand\nSpeed = 5\n",
         "[Tovarin]\nPortName = /dev/c\nSpeed = 5\n",
         {"Tovarin", "Speed", "5"}},
        {"names in lower case, the key twice",
         "[tovarin]\nportname = /dev/x\nspeed = 4\nportname = /dev/y\n",
         "[tovarin]\nspeed = 4\nportname = /dev/c\n",
         {"Tovarin", "Speed", "4"}},
        {"a Windows editor's byte-order mark and line ends",
         "\xEF\xBB\xBF[Tovarin]\r\nPortName = /dev/old\r\nSpeed = \"two words \"\r\n",
         "[Tovarin]\nPortName = /dev/c\nSpeed = \"two words \"\n",
         {"Tovarin", "Speed", "two words "}},
        {"the file removed",
         std::nullopt,
         "[Tovarin]\nPortName = /dev/c\n",
         {"Tovarin", "Speed", nullptr}},
    };
    for (const auto& c : cases) {
        write(Loaded);
        IniSettingsStore store(path);
        std::string error;
        ASSERT_TRUE(store.load(error)) << c.name << ": " << error;
        if (c.edited) {
            write(*c.edited);
        } else {
            std::filesystem::remove(std::filesystem::u8path(path));
        }
        ASSERT_EQ(store.writeString("Tovarin", "PortName", "/dev/c"), 0)
            << c.name << ": " << store.lastError();
        EXPECT_EQ(contents(), c.after) << c.name;
        const std::optional<std::string> want =
            c.kept.value ? std::optional<std::string>(c.kept.value) : std::nullopt;
        EXPECT_EQ(store.value(c.kept.section, c.kept.key), want) << c.name;
        EXPECT_EQ(store.value("Tovarin", "PortName"), std::string("/dev/c")) << c.name;
    }
}

// A hand edit left half done makes a file that no longer parses: a save then
// is refused, naming the file and the line and what to do, and leaves the
// file byte for byte as the user has it (never an older copy over it). Once
// the line is mended, the next save goes through onto the mended file.
TEST_F(SaveOverAChangedFileTest, ASaveOverAFileThatNoLongerParsesLeavesItAlone) {
    const struct {
        const char* edited;
        const char* line;
    } cases[] = {
        {"; by hand\n[Tovarin]\nPortName = /dev/old\nSpeed = 3\n[Tovarin.1\n", ":5: "},
        {"; by hand\n[Tovarin]\nPortName = \"/dev/new\nSpeed = 3\n", ":3: "},
        {"; by hand\n[Tovarin]\nPortName /dev/new\r\nSpeed = 3\n", ":3: "},
        {"\xEF\xBB\xBFPortName = /dev/new\n[Tovarin]\n", ":1: "},
    };
    for (const auto& c : cases) {
        write(Loaded);
        IniSettingsStore store(path);
        std::string error;
        ASSERT_TRUE(store.load(error)) << c.edited << ": " << error;
        write(c.edited);
        EXPECT_NE(store.writeString("Tovarin", "Backlash", "20"), 0) << c.edited;
        const std::string why = store.lastError();
        EXPECT_EQ(why.find(path + c.line), 0u) << why;
        EXPECT_NE(why.find("not saved"), std::string::npos) << why;
        EXPECT_NE(why.find("mend that line"), std::string::npos) << why;
        EXPECT_EQ(contents(), c.edited) << why;
        EXPECT_FALSE(temporariesLeft()) << c.edited;
        EXPECT_EQ(store.value("Tovarin", "Backlash"), std::nullopt) << c.edited;
        EXPECT_EQ(store.value("Tovarin", "PortName"), std::string("/dev/old")) << c.edited;

        write("; mended\n[Tovarin]\nPortName = /dev/new\n");
        ASSERT_EQ(store.writeString("Tovarin", "Backlash", "20"), 0) << store.lastError();
        EXPECT_EQ(store.lastError(), "");
        EXPECT_EQ(contents(), "; mended\n[Tovarin]\nPortName = /dev/new\nBacklash = 20\n");
    }
}

}  // namespace
