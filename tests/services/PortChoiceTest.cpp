/*
 * Checks how port names are judged before they are stored, when a stored port joins the list of
 * ports, and how text is repaired into valid UTF-8. The two port tests each open a pseudo-terminal
 * of their own, so a real terminal is at hand without serial hardware. Names and texts run through
 * tables of cases, and the port judgement is matched by fragments of its wording, not whole
 * messages.
 */
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "fakes/TemporaryFolder.h"
#include "services/PortChoice.h"
#include "services/Utf8Text.h"

namespace {

// A pseudo-terminal of the test's own: a terminal device that is no usual serial name.
class Pty {
public:
    Pty() : fd(::posix_openpt(O_RDWR | O_NOCTTY)) {
        // `path` stays empty if any step fails, which is what the tests assert on before using it.
        // The string copies the name at once, since ptsname may reuse its buffer.
        if (fd >= 0 && ::grantpt(fd) == 0 && ::unlockpt(fd) == 0) path = ::ptsname(fd);
    }
    ~Pty() {
        if (fd >= 0) ::close(fd);
    }
    // Held open for the object's whole life: the terminal named by `path` goes away once the
    // master side is closed.
    int fd;
    std::string path;
};

// Nothing when `part` is "", otherwise something holding it.
bool says(const std::string& text, const char* part) {
    return *part ? text.find(part) != std::string::npos : text.empty();
}

struct JudgeCase {
    std::string name;
    // What the verdict says, in part; "" for a name that may be stored.
    const char* refusal;
    const char* doubt;
};

TEST(PortChoiceTest, OneRuleForWhatMayBeStoredAndWhatOnlyWhenInsisted) {
    TemporaryFolder folder("port-choice");
    const std::string file = folder / "notes.txt";
    // The temporary stream closes at the end of this statement, so the file is on disk before it
    // is judged.
    std::ofstream(file) << "not a port\n";
    Pty pty;
    // An empty path would turn the first row into the empty-name case, with the wrong expectation.
    ASSERT_FALSE(pty.path.empty());
    const JudgeCase cases[] = {
        {pty.path, "", ""},
        {"", "", "the port name is empty"},
        {"/dev/no-such-focuser", "", "does not exist"},
        {"/dev/null", "", "not a serial port"},
        {folder.path(), "", "is a folder"},
        {file, "", "is a regular file"},
        {std::string(PortChoice::LongestName, 'x'), "", "does not exist"},
        {std::string(PortChoice::LongestName + 1, 'x'), "longer than the 999 characters", ""},
        {std::string(1200, 'x'), "longer than", ""},
        {pty.path + "\nPortName = /dev/other", "control characters", ""},
        {"/dev/tty\x7F", "control characters", ""},
    };
    for (const auto& c : cases) {
        const PortChoice::Verdict v = PortChoice::judge(c.name);
        // Cutting at 40 bytes keeps the long names readable in a failure, but may split a
        // character, hence the repair.
        const std::string shown = Utf8Text::repaired(c.name.substr(0, 40));
        EXPECT_TRUE(says(v.refusal, c.refusal)) << shown << ": " << v.refusal;
        EXPECT_TRUE(says(v.doubt, c.doubt)) << shown << ": " << v.doubt;
        // Either text alone bars plain storing: "/dev/null" has no refusal, yet its doubt makes
        // storable() false.
        EXPECT_EQ(v.storable(), !*c.refusal && !*c.doubt) << shown;
    }
}

TEST(PortChoiceTest, TheStoredPortIsListedOnceWhenItIsATerminal) {
    Pty pty;
    ASSERT_FALSE(pty.path.empty());
    const std::vector<SerialPortList::Port> machine = {{"/dev/ttyUSB0", "/dev/ttyUSB0", true}};
    auto names = [](const std::vector<SerialPortList::Port>& ports) {
        std::vector<std::string> out;
        for (const auto& p : ports) out.push_back(p.name);
        return out;
    };
    using Names = std::vector<std::string>;
    EXPECT_EQ(names(PortChoice::withStored(machine, pty.path)), (Names{"/dev/ttyUSB0", pty.path}));
    EXPECT_EQ(names(PortChoice::withStored(machine, "/dev/ttyUSB0")), Names{"/dev/ttyUSB0"});
    // "/dev/null" exists but is no terminal, so it is left out.
    EXPECT_EQ(names(PortChoice::withStored(machine, "/dev/null")), Names{"/dev/ttyUSB0"});
    EXPECT_EQ(names(PortChoice::withStored(machine, "")), Names{"/dev/ttyUSB0"});
}

struct Utf8Case {
    const char* what;
    // A std::string, not a char pointer, so that the row with a NUL keeps all three bytes.
    std::string text;
    std::string shown;
};

TEST(Utf8TextTest, EveryByteOutsideAValidSequenceBecomesTheReplacementCharacter) {
    // U+FFFD in UTF-8. One stands for each bad byte, not each bad sequence: E2 82 cut short gives
    // two.
    const std::string r = "\xEF\xBF\xBD";
    const Utf8Case cases[] = {
        {"plain", "/dev/ttyUSB0", "/dev/ttyUSB0"},
        {"valid",
         "Temp \xC2\xB0"
         "C \xE2\x82\xAC \xF0\x9F\x94\xAD",
         "Temp \xC2\xB0"
         "C \xE2\x82\xAC \xF0\x9F\x94\xAD"},
        {"0xFF", "/dev/\xFF", "/dev/" + r},
        {"lone continuation",
         "a\x80"
         "b",
         "a" + r + "b"},
        {"cut short", "a\xE2\x82", "a" + r + r},
        {"overlong", "\xC0\xAF", r + r},
        {"overlong three", "\xE0\x80\xAF", r + r + r},
        {"surrogate", "\xED\xA0\x80", r + r + r},
        {"beyond U+10FFFF", "\xF4\x90\x80\x80", r + r + r + r},
        {"a NUL is text", std::string("a\0b", 3), std::string("a\0b", 3)},
    };
    for (const auto& c : cases) EXPECT_EQ(Utf8Text::repaired(c.text), c.shown) << c.what;
}

}  // namespace
