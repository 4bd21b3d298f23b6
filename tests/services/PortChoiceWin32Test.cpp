#include <cstdlib>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "fakes/TemporaryFolder.h"
#include "services/PortChoice.h"

namespace {

struct WindowsNameCase {
    std::string name;
    // What the verdict says, in part; "" for a name that may be stored.
    const char* refusal;
    const char* doubt;
    // The name stored and opened for it.
    std::string stored;
};

// One rule for every way Windows lets a person name a port: the COM port's
// own name is stored, whatever its spelling, and a name Windows keeps for
// a device of its own is refused outright, since opening it opens that
// device (AUX is COM1). The script that runs these tests maps the port
// named in TOVARIN_TEST_COM_PORT.
TEST(PortChoiceWin32Test, EveryWindowsSpellingOfAPortStoresTheComName) {
    const char* mapped = std::getenv("TOVARIN_TEST_COM_PORT");
    if (mapped == nullptr || std::string(mapped) != "COM9") GTEST_SKIP() << "no COM9 to name";
    TemporaryFolder folder("port-choice-win32");
    const std::string file = folder.path() + "\\notes.txt";
    std::ofstream(file) << "not a port\n";
    const char* notAPort = "not a serial port";
    const WindowsNameCase cases[] = {
        {"COM9", "", "", "COM9"},
        {"com9", "", "", "COM9"},
        {"COM9:", "", "", "COM9"},
        {"//./COM9", "", "", "COM9"},
        {"\\\\.\\COM9", "", "", "COM9"},
        {"COM8", "", "does not exist", "COM8"},
        {"CON", "CON is the console, not a serial port", "", "CON"},
        {"CONOUT$", "the console", "", "CONOUT$"},
        {"NUL", "NUL is the null device", "", "NUL"},
        {"nul.txt", "the null device", "", "nul.txt"},
        {"AUX", "AUX is an old DOS name for COM1, not a serial port", "", "AUX"},
        {"aux:", "an old DOS name for COM1", "", "aux:"},
        {"LPT1", "LPT1 is a printer port", "", "LPT1"},
        {"PRN", "a printer port", "", "PRN"},
        {"\\\\.\\PhysicalDrive0", notAPort, "", "\\\\.\\PhysicalDrive0"},
        {folder.path(), "", "is a folder", folder.path()},
        {file, "", "is a regular file", file},
    };
    for (const auto& c : cases) {
        const PortChoice::Verdict v = PortChoice::judge(c.name);
        if (*c.refusal) {
            EXPECT_NE(v.refusal.find(c.refusal), std::string::npos) << c.name << ": " << v.refusal;
        } else {
            EXPECT_EQ(v.refusal, "") << c.name;
        }
        if (*c.doubt) {
            EXPECT_NE(v.doubt.find(c.doubt), std::string::npos) << c.name << ": " << v.doubt;
        } else {
            EXPECT_EQ(v.doubt, "") << c.name;
        }
        EXPECT_EQ(v.name, c.stored) << c.name;
    }
}

}  // namespace
