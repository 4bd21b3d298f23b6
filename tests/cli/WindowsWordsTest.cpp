#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli/HostCommands.h"
#include "services/SerialPortError.h"
#include "services/StatusText.h"

namespace {

// What the program prints for `tovarin-host WORDS...`.
std::string printed(std::vector<const char*> words) {
    words.insert(words.begin(), "tovarin-host");
    std::ostringstream out;
    std::ostringstream err;
    HostCommands::main(static_cast<int>(words.size()), words.data(), out, err, nullptr);
    return out.str() + err.str();
}

// On Windows the help and the messages speak of COM ports, never of a
// Linux device path, a terminal device or a pseudo-terminal.
TEST(WindowsWordsTest, HelpAndMessagesNameComPorts) {
    const struct {
        const char* what;
        std::string text;
        const char* names;
    } cases[] = {
        {"port --help", printed({"port", "--help"}), "COM3"},
        {"ports --help", printed({"ports", "--help"}), "COM1"},
        {"status --help", printed({"status", "--help"}), "COM3"},
        {"a port that went away", statusText(SerialPortError::HungUp), "USB unplugged"},
    };
    for (const auto& c : cases) {
        EXPECT_NE(c.text.find(c.names), std::string::npos) << c.what << ":\n" << c.text;
        for (const char* word : {"/dev/", "terminal device", "pseudo-terminal"}) {
            EXPECT_EQ(c.text.find(word), std::string::npos)
                << c.what << " speaks of " << word << ":\n"
                << c.text;
        }
    }
}

}  // namespace
