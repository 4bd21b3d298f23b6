/*
 * Drives the command-line program in-process through HostCommands::main and checks its exit
 * status, its text, its JSON and, where a device matters, the commands that reached a simulated
 * focuser on a pseudo-terminal. The fixture gives a test its own folder and settings file, and
 * run() builds the argument list and leaves what was printed in out and err, which the next run
 * replaces. The settings file outlasts a run, so within a test a port stored by one command is
 * what the later ones read. Tests with a PtyFocuser start it first, pass its devicePath() as the
 * port, and read commands() or isMoving() afterwards to see what was really sent.
 */
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli/HostCommands.h"
#include "fakes/TemporaryFolder.h"
#include "services/PosixSerialPort.h"
#include "services/StatusText.h"
#include "simulator/PtyFocuser.h"

namespace {

// The program as a user runs it, in-process, on a settings file of its own:
// only what needs no focuser, so every case ends at once.
class HostCommandsTest : public ::testing::Test {
protected:
    // A fatal failure in SetUp keeps the test body from running, so no test goes on to build paths
    // such as "/settings.ini" from an empty folder name.
    void SetUp() override { ASSERT_FALSE(folder.empty()); }
    // With the test's own settings file and plug-in, unless `bare`; text is
    // wrapped at `width` columns, so wide by default that a message stays on one line.
    int run(std::vector<const char*> words, bool bare = false, int width = 10000) {
        // The fixture's options go in front of the test's words, so a word list that names
        // --settings or --plugin itself would give that option twice, which the program refuses.
        // Such tests pass bare.
        std::vector<const char*> argv{"tovarin-host", "--settings", settings.c_str(), "--plugin",
                                      TOVARIN_PLUGIN_PATH};
        // Keeps the program name, which argv[0] must hold, and drops the four words after it: both
        // options and their values.
        if (bare) argv.resize(1);
        argv.insert(argv.end(), words.begin(), words.end());
        std::ostringstream toOut;
        std::ostringstream toErr;
        // The width is handed over as a function returning the test's number, so wrapping does not
        // depend on the terminal the tests happen to run in.
        const int status = HostCommands::main(static_cast<int>(argv.size()), argv.data(), toOut,
                                              toErr, nullptr, [width] { return width; });
        // Both are replaced whole by every run. A test that needs the text of an earlier run must
        // check it before it calls run() again.
        out = toOut.str();
        err = toErr.str();
        return status;
    }
    // Returns the whole file, so tests can compare it to the last newline. A file that was never
    // made reads as an empty string, the same as an empty one, which is how a test sees that
    // nothing was stored.
    std::string stored() {
        std::ifstream in(settings);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    // Members are initialised in the order they are declared: the folder's path is taken from
    // temporary and the settings path is built from folder, so these three lines must keep their
    // order.
    TemporaryFolder temporary{"cli-test"};
    const std::string folder = temporary.path();
    const std::string settings = folder + "/settings.ini";
    std::string out;
    std::string err;
};

TEST_F(HostCommandsTest, NonsenseIsRefusedWithAReason) {
    // Many rows sit one step past a limit: 1000000 steps where 999999 is the largest move, 126
    // degrees over 125, a drift of 1001 over 1000, backlash 51 on a travel of 50. The "nan" rows
    // matter because a NaN compares false with both ends of a range, so a plain "below the minimum
    // or above the maximum" test would let it through.
    const struct {
        std::vector<const char*> words;
        int status;
        const char* says;
    } cases[] = {
        {{"move", "99999999999"}, 2, "out of range"},
        {{"move", "1000000"}, 2, "out of range"},
        {{"move", "ten"}, 2, "whole number"},
        {{"goto", "up"}, 2, "'up' is not a whole number"},
        {{"--port", "", "status"}, 2, "--port needs a name"},
        {{"demo", "--port", "/dev/ttyUSB0"}, 2, "takes no --port"},
        {{"serve", "--focuser", "/dev/ttyUSB0", "--focuser", "/dev/ttyUSB0"}, 2, "given twice"},
        {{"--port", "/dev/ttyUSB0", "serve", "--focuser", "/dev/ttyUSB1"}, 2, "leave out --port"},
        {{"serve", "--focuser", ""}, 2, "--focuser needs a name"},
        {{"temp", "--fault", "silent"}, 2, "temp does not take '--fault silent'"},
        {{"help", "nonsense"}, 2, "no command"},
        // In the program's words, never CLI11's.
        {{}, 2, "no command given; see tovarin-host --help"},
        {{"foo"}, 2, "no command 'foo'; see tovarin-host --help"},
        {{"move"}, 2, "move needs STEPS; see tovarin-host move --help"},
        {{"move", "--frob"}, 2, "move does not take '--frob'"},
        {{"move", "1", "2", "3"}, 2, "move does not take '2 3'"},
        {{"status", "--port"}, 2, "--port needs a value"},
        // A simulator that could not exist.
        {{"simulate", "--speed", "nan"}, 2, "--speed: 'nan' is not a number from 0.01 to 1000000"},
        {{"simulate", "--speed", "1e308"}, 2, "out of range: from 0.01 to 1000000"},
        {{"demo", "--temperature", "nan"}, 2, "--temperature: 'nan' is not a number from -55"},
        {{"simulate", "--temperature", "126"}, 2, "out of range: from -55 to 125"},
        {{"simulate", "--maximum", "100000000"}, 2, "from 1 to 99999999"},
        {{"simulate", "--report-ms", "0"}, 2, "from 1 to 60000"},
        {{"simulate", "--position", "70000"}, 2, "--position 70000 is beyond --maximum 60000"},
        {{"simulate", "--backlash", "-1"}, 2, "from 0 to 99999999"},
        {{"simulate", "--maximum", "50", "--backlash", "51"},
         2,
         "--backlash 51 is more than the travel, --maximum 50"},
        // A focuser's option for the run: once for all, or once for each.
        {{"serve", "--focuser", "/dev/a", "--focuser", "/dev/b", "--backlash", "80", "--backlash",
          "-40", "--backlash", "10"},
         2,
         "give --backlash once for every focuser, or once for each --focuser (3 given for 2)"},
        {{"serve", "--temperature-deadband", "0.2", "--temperature-deadband", "0.3"},
         2,
         "give --temperature-deadband once for every focuser, or once for each --focuser (2 "
         "given for 1)"},
        {{"simulate", "--temperature-drift", "1001"}, 2, "out of range: from -1000 to 1000"},
        {{"simulate", "--temperature-drift", "inf"}, 2, "'inf' is not a number"},
        {{"simulate", "--temperature", "none", "--temperature-drift", "0.1"},
         2,
         "--temperature-drift needs a sensor to drift; leave out --temperature none"},
    };
    for (const auto& c : cases) {
        const std::string line = c.words.empty() ? "(nothing)" : c.words[0];
        // run() is called inside the check, and the message after it is put together only once the
        // comparison has failed, so the err shown is that of this run.
        EXPECT_EQ(run(c.words), c.status) << line << ": " << err;
        EXPECT_NE(err.find(c.says), std::string::npos) << line << ": " << err;
        EXPECT_EQ(err.find("not expected"), std::string::npos) << err;
        // Catches a limit printed with std::to_string, which gives a double six decimals: 1000000
        // would come out as 1000000.000000, and that contains the text looked for here.
        EXPECT_EQ(err.find("0.000000"), std::string::npos) << err;
    }
}

// An empty name is a slip, for each option that takes one, never "the default".
TEST_F(HostCommandsTest, EmptyNamesAreRefusedAlike) {
    // Run bare, because with the fixture's own --settings and --plugin in front the program could
    // complain of an option given twice, and not of the empty name.
    for (const char* option : {"--port", "--settings", "--plugin"}) {
        EXPECT_EQ(run({option, "", "info"}, true), 2) << option;
        EXPECT_NE(err.find(std::string(option) + " needs a name"), std::string::npos) << err;
    }
    // Not bare, on purpose: the fixture's --settings comes first, so this one is the second.
    EXPECT_EQ(run({"--settings", "a.ini", "info"}), 2);
    EXPECT_NE(err.find("--settings is given more than once"), std::string::npos) << err;
}

TEST_F(HostCommandsTest, ACommandLineErrorIsAJsonErrorObjectToo) {
    // The last row has --json after the bad word, so the flag must be noticed even when the words
    // before it are already wrong.
    for (const auto& words : std::vector<std::vector<const char*>>{
             {"--json", "foo"}, {"--json", "move"}, {"move", "x", "--json"}}) {
        EXPECT_EQ(run(words), 2) << words[1];
        // With exceptions turned off, text that is not JSON gives a discarded value, which is no
        // object. The assertion below then fails with the text shown, and the test stops before it
        // looks up keys in it.
        const auto doc = nlohmann::json::parse(out, nullptr, false);
        ASSERT_TRUE(doc.is_object()) << words[1] << ": " << out;
        // What was typed was at fault, so the code is null and no number from the driver's table.
        // A failed link, by contrast, carries 200 there.
        EXPECT_TRUE(doc["error"]["code"].is_null());
        EXPECT_FALSE(doc["error"]["message"].get<std::string>().empty());
    }
}

// --json gives one JSON object whatever was asked, help and the version too.
TEST_F(HostCommandsTest, HelpAndTheVersionAreJsonToo) {
    const struct {
        std::vector<const char*> words;
        const char* key;
        const char* holds;
    } cases[] = {
        {{"--json", "help", "move"}, "help", "STEPS"},
        {{"--json", "move", "--help"}, "help", "STEPS"},
        {{"help", "--json"}, "help", "Usage: tovarin-host"},
        {{"--json", "--help"}, "help", "Usage: tovarin-host"},
        {{"--version", "--json"}, "version", "1."},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(run(c.words), 0) << c.words[1];
        const auto doc = nlohmann::json::parse(out, nullptr, false);
        ASSERT_TRUE(doc.is_object()) << c.words[1] << ": " << out;
        // Exactly one key: neither the help nor the version may bring other fields along.
        EXPECT_EQ(doc.size(), 1u) << out;
        ASSERT_TRUE(doc[c.key].is_string()) << out;
        EXPECT_NE(doc[c.key].get<std::string>().find(c.holds), std::string::npos) << out;
    }
}

TEST_F(HostCommandsTest, ADoubtfulPortIsStoredOnlyWhenForced) {
    std::ofstream(folder + "/notes.txt") << "not a port\n";
    const std::string file = folder + "/notes.txt";
    // A device that is not there may be unplugged: 1, as every command has it.
    const struct {
        // A std::string and not a pointer, as two of the names are built from the test's temporary
        // folder. The pointer handed to run() stays good because the table outlives the loop.
        std::string name;
        int status;
        const char* says;
    } cases[] = {
        {"", 2, "the port name is empty"},
        {"/dev/no-such-focuser", 1, "does not exist"},
        {"/dev/null", 2, "is a character device that is not a terminal (1:3), not a serial port"},
        {folder, 2, "is a folder, not a serial port"},
        {file, 2, "is a regular file, not a serial port"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(run({"port", c.name.c_str()}), c.status) << c.name;
        EXPECT_NE(err.find(c.says), std::string::npos) << c.name << ": " << err;
        EXPECT_NE(err.find("nothing was stored"), std::string::npos) << c.name << ": " << err;
    }
    // Checked after all five refusals together: had one of them written anything, the file would
    // no longer read as empty.
    EXPECT_EQ(stored(), "");
    EXPECT_EQ(run({"port", "--force", "/dev/no-such-focuser"}), 0) << err;
    EXPECT_NE(err.find("warning"), std::string::npos);
    // The whole file is compared, so a forced store must write this section and key and nothing
    // more, even for a device that does not exist.
    EXPECT_EQ(stored(), "[Tovarin]\nPortName = /dev/no-such-focuser\n");
    // One character more than the 999 that the message must name. The temporary string lives until
    // the end of the full expression, so its pointer holds for the whole call to run().
    EXPECT_EQ(run({"port", std::string(1000, 'x').c_str()}), 2);
    EXPECT_NE(err.find("999"), std::string::npos) << err;
}

// port shows what the settings file holds, whatever --port stood in for this run.
TEST_F(HostCommandsTest, PortShowsWhatWasStoredNotWhatPortStoodInFor) {
    PtyFocuser focuser({});
    std::string error;
    ASSERT_TRUE(focuser.start(error)) << error;
    const std::string device = focuser.devicePath();
    // The order matters: the first line stores the device, and the second, with no name after
    // port, reads back what the first one stored. In both, --port names something else and must
    // show up as a warning, not as the port.
    for (const auto& words : std::vector<std::vector<const char*>>{
             {"--json", "--port", "/tmp/x", "port", device.c_str()},
             {"--json", "--port", "/tmp/x", "port"}}) {
        ASSERT_EQ(run(words), 0) << err;
        const auto doc = nlohmann::json::parse(out);
        EXPECT_EQ(doc["portName"], device) << out;
        ASSERT_EQ(doc["warnings"].size(), 1u) << out;
        EXPECT_NE(doc["warnings"][0].get<std::string>().find("/tmp/x"), std::string::npos) << out;
    }
    EXPECT_EQ(stored(), "[Tovarin]\nPortName = " + device + "\n");
    focuser.stop();
}

// A port named relative to the folder it was typed in is stored as the same
// device named from anywhere, its links kept (a by-id name stays one).
TEST_F(HostCommandsTest, PortStoresAPathThatHoldsFromAnyFolder) {
    PtyFocuser focuser({});
    std::string error;
    ASSERT_TRUE(focuser.start(error)) << error;
    ASSERT_EQ(::mkdir((folder + "/sub").c_str(), 0755), 0);
    // The link lies in the temporary folder and leads to the simulated device. The names typed
    // below go through it, so the stored text shows whether the link's own name was kept or
    // replaced by its target.
    ASSERT_EQ(::symlink(focuser.devicePath().c_str(), (folder + "/focuser").c_str()), 0);
    // The working folder belongs to the whole process, not to this test, so it is noted here and
    // put back at the end for the tests that run after it.
    char before[4096];
    ASSERT_NE(::getcwd(before, sizeof before), nullptr);
    const struct {
        const char* in;
        const char* typed;
    } cases[] = {
        {"", "focuser"},
        {"", "./focuser"},
        {"", ".//focuser"},
        {"/sub", "../focuser"},
    };
    for (const auto& c : cases) {
        const std::string from = folder + c.in;
        ASSERT_EQ(::chdir(from.c_str()), 0) << from;
        const int status = run({"port", c.typed});
        // Left at once, before anything is checked, so that the status run below starts in a
        // folder where "focuser" or "../focuser" would lead nowhere. It passes only if the stored
        // path is absolute.
        ASSERT_EQ(::chdir("/"), 0);
        EXPECT_EQ(status, 0) << c.typed << ": " << err;
        // A leading "./" or ".//" is dropped, so the first three rows all store folder/focuser. A
        // ".." stays as typed: from folder/sub, "../focuser" is stored as folder/sub/../focuser.
        // Folding it away as text could name another place if a folder on the way were a link.
        const std::string expected = c.in[0] == '\0' ? folder + "/focuser" : from + "/" + c.typed;
        EXPECT_EQ(stored(), "[Tovarin]\nPortName = " + expected + "\n") << c.typed;
        // From another folder it is still the focuser.
        EXPECT_EQ(run({"status"}), 0) << c.typed << ": " << err;
    }
    ASSERT_EQ(::chdir(before), 0);
    focuser.stop();
}

// A settings file written by hand in another case is read as Windows reads
// one, by the plug-in and the program alike: never the default in its place.
TEST_F(HostCommandsTest, ASettingsFileIsReadWhateverTheCaseOfItsNames) {
    PtyFocuser focuser({});
    std::string error;
    ASSERT_TRUE(focuser.start(error)) << error;
    const std::string device = focuser.devicePath();
    for (const char* form :
         {"[tovarin]\nportname = ", "[TOVARIN]\nPORTNAME = ", "[Tovarin]\nportName = "}) {
        // Opening the file anew empties it, so one form never adds to the one before. The stream
        // is a temporary, closed at the end of this statement, and so the text is on disk before
        // the program reads it.
        std::ofstream(settings) << form << device << "\n";
        ASSERT_EQ(run({"--json", "port"}), 0) << form << err;
        EXPECT_EQ(nlohmann::json::parse(out)["portName"], device) << form;
        ASSERT_EQ(run({"--json", "info"}), 0) << form << err;
        EXPECT_EQ(nlohmann::json::parse(out)["portName"], device) << form;
        // No --port is given, so success here means that the name in the file was found and the
        // focuser behind it answered, not merely that the name was echoed.
        EXPECT_EQ(run({"status"}), 0) << form << err;
    }
    focuser.stop();
}

// A failure says what happened and what to do next, whatever failed: the
// settings file, the plug-in, the server's port, the simulator's link, a
// device that is not there, or a halt the focuser ignored.
TEST_F(HostCommandsTest, AFailureSaysWhatToDoNext) {
    // A link that names itself: opening it can never reach a file, and the system reports too many
    // levels of links.
    ASSERT_EQ(::symlink("loop.ini", (folder + "/loop.ini").c_str()), 0);
    ASSERT_EQ(::mkdir((folder + "/sub").c_str(), 0755), 0);
    std::ofstream(folder + "/notes.txt") << "not a link\n";
    // A link that leads to something other than a simulated focuser. The simulate row that uses it
    // must stop and tell the user to remove it, rather than put its own link in its place.
    ASSERT_EQ(::symlink("/etc/passwd", (folder + "/elsewhere").c_str()), 0);
    // The second line has no "=", so it cannot be read as a key and its value.
    std::ofstream(folder + "/broken.ini") << "[Tovarin]\nPortName /dev/ttyUSB0\n";
    // A port another program listens on.
    const int taken = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(taken, 0);
    // The port is left at 0, so the system picks a free one at bind and getsockname reads it back.
    // The test then needs no fixed port number that might already be taken on the machine.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(::bind(taken, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // Without listen the address would be bound but no server would be on it, and the serve row is
    // about a port that another program is serving on.
    ASSERT_EQ(::listen(taken, 1), 0);
    ASSERT_EQ(::getsockname(taken, reinterpret_cast<sockaddr*>(&address), &length), 0);
    const std::string listen = "127.0.0.1:" + std::to_string(ntohs(address.sin_port));
    // A focuser that moves on after a halt, moving.
    PtyFocuser::Options o;
    o.focuser.faults.ignoreHalt = true;
    // At 100 steps a second the 5000 steps sent below take 50 seconds, and the halt row is the
    // last in the table.
    o.focuser.stepsPerSecond = 100;  // still moving, however slowly the cases before run
    PtyFocuser runaway(o);
    std::string error;
    ASSERT_TRUE(runaway.start(error)) << error;
    // O_NOCTTY keeps the pseudo-terminal from becoming the controlling terminal of the test
    // process.
    const int line = ::open(runaway.devicePath().c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(line, 0);
    ASSERT_EQ(::write(line, "CO 5000#", 8), 8);
    // The write returns before the simulator has acted on the command, so this polls for up to 200
    // times 5 ms, one second, and goes on as soon as the focuser moves.
    for (int i = 0; i < 200 && !runaway.isMoving(); ++i) ::usleep(5000);
    ::close(line);
    ASSERT_TRUE(runaway.isMoving());

    const struct {
        std::vector<std::string> words;
        int status;
        std::string next;
    } cases[] = {
        {{"--settings", folder + "/loop.ini", "status"}, 1, "leads round in a circle"},
        {{"--settings", folder + "/sub", "status"},
         1,
         "is a folder: name a file in it, say --settings " + folder + "/sub/settings.ini."},
        {{"--settings", folder + "/broken.ini", "port"}, 1, "Mend that line"},
        {{"--plugin", "/nonexist.so", "status"}, 1, "Check the path given to --plugin"},
        {{"serve", "--listen", listen, "--discovery-port", "0"},
         1,
         "Another program serves on that port"},
        {{"simulate", "--link", folder + "/notes.txt"}, 1, "Name another PATH for --link"},
        {{"simulate", "--link", folder + "/elsewhere"}, 1, "remove that link if nothing needs"},
        {{"simulate", "--link", folder + "/none/focuser"}, 1, "in a folder that exists"},
        {{"port", "/dev/no-such-focuser"}, 1, "Plug the focuser in"},
        {{"--port", runaway.devicePath(), "halt"}, 1, "sends the halt again"},
    };
    for (const auto& c : cases) {
        // These pointers reach into the strings of the cases table, which stays unchanged through
        // the loop, so they hold while run() uses them.
        std::vector<const char*> words;
        std::string typed;
        for (const auto& w : c.words) {
            words.push_back(w.c_str());
            typed += w + " ";
        }
        // The test's own settings and plug-in, unless the case names others.
        for (const char* option : {"--settings", "--plugin"}) {
            // A case that names the option keeps its own value; otherwise the fixture's is put in
            // front. Since run() is called bare, neither option can turn up twice, which would be
            // refused with 2 before the failure under test was reached.
            if (std::find(c.words.begin(), c.words.end(), option) != c.words.end()) continue;
            // The third character tells the two options apart: "--settings" has an "s" there and
            // "--plugin" a "p".
            const char* value = option[2] == 's' ? settings.c_str() : TOVARIN_PLUGIN_PATH;
            words.insert(words.begin(), {option, value});
        }
        EXPECT_EQ(run(words, true), c.status) << typed << "\n" << err;
        // The next step on a line of its own, after what happened.
        const auto said = err.find("\n");
        ASSERT_NE(said, std::string::npos) << typed << "\n" << err;
        // The search starts at the first line break. At the default width of 10000 a message is
        // not wrapped, so that break ends the account of what happened, and advice that stood on
        // the first line would not count.
        EXPECT_NE(err.find(c.next, said), std::string::npos) << typed << "\n" << err;
    }
    ::close(taken);
    runaway.stop();
}

// The demo's focuser is simulated: when a fault it was asked for fails the
// session, the words say so, never what to do about a real focuser.
TEST_F(HostCommandsTest, TheDemoSpeaksOfItsSimulatedFocuser) {
    // The last row asks for two faults at once: the sentence then names both, changes "asks" to
    // "ask", and gives the two descriptions in the same order, parted by a semicolon.
    const struct {
        std::vector<const char*> faults;
        const char* says;
    } cases[] = {
        {{"--fault", "noise"}, "did what --fault noise asks (junk on the line"},
        {{"--fault", "silent"}, "did what --fault silent asks (never answers anything)"},
        {{"--fault", "hang-up"}, "did what --fault hang-up asks"},
        {{"--fault", "stuck"}, "did what --fault stuck asks (says a move is done without moving)"},
        {{"--fault", "overshoot", "--fault", "wrong-way"},
         "did what --fault overshoot and --fault wrong-way ask (travels ten times the steps "
         "asked; moves the opposite way to the one asked)"},
    };
    for (const auto& c : cases) {
        std::vector<const char*> words{"demo", "--speed", "5000"};
        words.insert(words.end(), c.faults.begin(), c.faults.end());
        // Reports often enough for a hang-up after five to fall inside a move.
        words.insert(words.end(), {"--report-ms", "5"});
        // The label holds the option and the first fault's name, such as "--fault noise"; it
        // serves only to tell the rows apart when a check fails.
        const std::string line = c.faults[0] + std::string(" ") + c.faults[1];
        EXPECT_EQ(run(words), 1) << line << "\n" << err;
        EXPECT_NE(err.find(c.says), std::string::npos) << line << "\n" << err;
        // Pieces of the advice that suits a real device: cables, power, other commands to try.
        // None may appear, since a simulated focuser cannot be plugged in again.
        for (const char* real : {"ports --probe", "plugged in", "plug it back", "unplugged",
                                 "power", "'tovarin-host status'", "tovarin-host check"}) {
            EXPECT_EQ(err.find(real), std::string::npos) << line << ": " << real << "\n" << err;
        }
    }
}

// Every command is held to the rule for its exit status: 0 when all went
// well, 1 when the focuser or the driver failed, 2 for what was typed (a
// port that is no serial device among it).
TEST_F(HostCommandsTest, EveryCommandExitsByTheRule) {
    const std::string file = folder + "/notes.txt";
    std::ofstream(file) << "not a port\n";
    PtyFocuser::Options quick;
    // Moves of thousands of steps end in a fraction of a second at this speed, which matters
    // because the cases below are run one after another on the same simulated device.
    quick.focuser.stepsPerSecond = 100000;
    PtyFocuser healthy(quick);
    PtyFocuser::Options strange = quick;
    // The device opens and answers, but with "ER" in place of the expected greeting. That is a
    // failure of what is on the line and not of what was typed, so its rows expect 1 and not 2.
    strange.focuser.faults.handshakeReply = "ER";
    PtyFocuser stranger(strange);
    std::string error;
    ASSERT_TRUE(healthy.start(error)) << error;
    ASSERT_TRUE(stranger.start(error)) << error;
    const std::string ok = healthy.devicePath();
    const std::string bad = stranger.devicePath();
    const std::string missing = "/dev/no-such-focuser";

    // These are the cases with a status of their own; the loops below add the rest. The bare
    // "port" row runs before any row that names a port to store, so it also shows that having none
    // stored is no failure.
    std::vector<std::pair<std::vector<std::string>, int>> cases = {
        {{"info"}, 0},
        {{"ports"}, 0},
        {{"port"}, 0},
        {{"help"}, 0},
        {{"help", "move"}, 0},
        {{"--version"}, 0},
        {{"demo", "--speed", "100000"}, 0},
        {{"demo", "--speed", "100000", "--maximum", "100", "--position", "100"}, 0},
        {{"demo", "--speed", "100000", "--maximum", "1", "--position", "0"}, 0},
        {{"help", "nonsense"}, 2},
        {{"port", "/dev/null"}, 2},
        {{"simulate", "--maximum", "0"}, 2},
        {{"serve", "--listen", "nowhere"}, 2},
        {{"ports", "--probe", ok}, 0},
        {{"ports", "--probe", bad}, 1},
        {{"ports", "--probe", missing}, 1},
        {{"ports", "--probe", "/dev/null"}, 2},
        {{"ports", "--probe", folder}, 2},
        {{"ports", "--probe", file}, 2},
        {{"--port", ok, "goto", "99999"}, 2},
        {{"--port", ok, "check", "--quick"}, 0},
    };
    const std::vector<std::vector<std::string>> driving = {
        {"status"}, {"temp"}, {"halt"}, {"move", "10"}, {"goto", "30000"}, {"check", "--quick"}};
    // The same six names and statuses serve for driving and for storing: 0 for a focuser that
    // answers, 1 for one that answers wrongly or is not there, 2 for something that exists but is
    // no serial port.
    const std::vector<std::pair<std::string, int>> names = {
        {ok, 0}, {bad, 1}, {missing, 1}, {"/dev/null", 2}, {folder, 2}, {file, 2}};
    for (const auto& command : driving) {
        // Six commands on six names make 36 pairs; the full check on the healthy focuser is left
        // out, so 35 are added. A new command in the driving list is thus tried against all the
        // names at once.
        for (const auto& [port, status] : names) {
            if (command[0] == "check" && port == ok) continue;  // once, above, is enough
            std::vector<std::string> words{"--port", port};
            words.insert(words.end(), command.begin(), command.end());
            cases.emplace_back(words, status);
        }
    }
    // A name is judged by the same rule whether it is driven, probed (above) or stored.
    for (const auto& [port, status] : names) {
        // Leaves four rows: 1 for the device that is missing and 2 for the character device, the
        // folder and the plain file. The two simulated devices are not stored here.
        if (port != ok && port != bad) cases.push_back({{"port", port}, status});
    }
    for (const auto& [words, status] : cases) {
        // The pointers are taken only now, when the list of cases has stopped growing. Taken
        // earlier, they could be left dangling when the vector moved its elements.
        std::vector<const char*> argv;
        std::string line;
        for (const auto& w : words) {
            argv.push_back(w.c_str());
            line += w + " ";
        }
        EXPECT_EQ(run(argv), status) << line << "\n" << err;
    }
    healthy.stop();
    stranger.stop();
}

// In an 80-column terminal (or off one) no line for people is longer: the
// help of the program and of every command, and every kind of message.
TEST_F(HostCommandsTest, EverythingForPeopleFitsEightyColumns) {
    PtyFocuser::Options quick;
    quick.focuser.stepsPerSecond = 100000;
    PtyFocuser focuser(quick);
    std::string error;
    ASSERT_TRUE(focuser.start(error)) << error;
    std::vector<std::vector<std::string>> lines = {
        {"--port", focuser.devicePath(), "check", "--quick"},
        {"--help"},
        {"--port", "/dev/null", "status"},
        {"--port", folder, "check"},
        {"--port", "/dev/no-such-focuser-on-a-long-name-that-goes-on", "status"},
        {"status"},
        {"port", "/dev/null"},
        {"ports", "--probe", "/dev/null"},
        {"move", "99999999999"},
        {"simulate", "--temperature", "nan"},
    };
    // The list of commands comes from the program itself, so the help of a command added later is
    // measured here without a change to this test.
    for (auto e = HostCommands::begin(); e != HostCommands::end(); ++e) {
        lines.push_back({e->name, "--help"});
    }
    for (const auto& words : lines) {
        std::vector<const char*> argv;
        for (const auto& w : words) argv.push_back(w.c_str());
        // The status is ignored on purpose, since several of these lines are meant to fail and
        // only the shape of what they print counts.
        run(argv, false, 80);
        std::istringstream shown(out + err);
        std::string line;
        // Without this flag a command that printed nothing would pass, as there would be no line
        // to measure.
        bool anything = false;
        while (std::getline(shown, line)) {
            anything = true;
            int columns = 0;
            // Counts characters and not bytes: in UTF-8 the bytes after the first of a character
            // have the form 10xxxxxx, and those are skipped. A two-byte letter such as C3 A9
            // therefore counts as one column.
            for (unsigned char c : line) columns += (c & 0xC0) != 0x80;
            EXPECT_LE(columns, 80) << words[0] << " " << (words.size() > 1 ? words[1] : "") << ":\n"
                                   << line;
        }
        EXPECT_TRUE(anything) << words[0];
    }
    focuser.stop();
}

// The check's rows give a person a code's plain words and a program the
// codes table's meaning.
TEST_F(HostCommandsTest, ACheckRowSaysACodeInPlainWordsToAPerson) {
    // A folder can never be opened as a port, so the check fails without a device, and it exits
    // with 2 because the name was at fault. The same failure is then asked for again as JSON,
    // where the wording must differ.
    EXPECT_EQ(run({"--port", folder.c_str(), "check"}), 2);
    EXPECT_NE(out.find("error 200"), std::string::npos) << out;
    // The table's own wording must be absent here and present in the JSON below. Changing the text
    // of code 200 breaks neither check, as both ask statusText for it.
    EXPECT_EQ(out.find(statusText(200)), std::string::npos) << out;
    EXPECT_EQ(run({"--json", "--port", folder.c_str(), "check"}), 2);
    EXPECT_NE(out.find(statusText(200)), std::string::npos) << out;
}

// The values are compared as numbers and booleans, so a field written as a string, "2" for 2 or
// "true" for true, would fail: the JSON library does not hold the two equal.
TEST_F(HostCommandsTest, JsonIsTypedData) {
    ASSERT_EQ(run({"--json", "info"}), 0) << err;
    const auto doc = nlohmann::json::parse(out);
    EXPECT_EQ(doc["deviceType"], 2);
    EXPECT_EQ(doc["driverVersion"], 1.0);
    EXPECT_EQ(doc["line"]["baudRate"], 9600);
    EXPECT_EQ(doc["line"]["dataBits"], 8);
    // Fatal, because the lines below index into this array and must not do so unless the entries
    // are there.
    ASSERT_EQ(doc["stepChoices"].size(), 3u);
    EXPECT_EQ(doc["stepChoices"][1]["steps"], 100);
    EXPECT_EQ(doc["stepChoices"][0]["default"], true);
    EXPECT_EQ(doc["settings"], settings);
}

TEST_F(HostCommandsTest, AFailedLinkIsAnErrorObjectWithItsCode) {
    ASSERT_EQ(run({"--json", "--port", "/dev/no-such-focuser", "status"}), 1);
    const auto doc = nlohmann::json::parse(out);
    EXPECT_EQ(doc["error"]["code"], 200);
    EXPECT_EQ(doc["error"]["name"], "NotLinked");
    // With --json the object goes to the standard output, and the message for people, with the
    // port's name in it, still goes to the error output.
    EXPECT_NE(err.find("/dev/no-such-focuser"), std::string::npos) << err;
}

TEST_F(HostCommandsTest, PortsProbesOnlyWhatItIsAskedToAndMarksTheStoredOne) {
    PtyFocuser focuser({});
    std::string error;
    ASSERT_TRUE(focuser.start(error)) << error;
    const std::string device = focuser.devicePath();
    ASSERT_EQ(run({"port", device.c_str()}), 0) << err;
    ASSERT_EQ(run({"--json", "ports", "--probe", device.c_str()}), 0) << err;
    const auto doc = nlohmann::json::parse(out);
    EXPECT_EQ(doc["stored"], device);
    const auto& ports = doc["ports"];
    const auto it = std::find_if(ports.begin(), ports.end(),
                                 [&](const auto& p) { return p["name"] == device; });
    ASSERT_NE(it, ports.end()) << out;
    EXPECT_EQ((*it)["stored"], true);
    EXPECT_EQ((*it)["answered"], true);
    EXPECT_EQ(focuser.commands(), std::vector<std::string>{"??#"});
    // Listing alone writes nothing, and a device is named only to probe it.
    ASSERT_EQ(run({"ports"}), 0) << err;
    EXPECT_NE(out.find("* " + device), std::string::npos) << out;
    // A device named without --probe is refused as a typing error, not probed on a guess. The
    // count below is still 1, so neither this run nor the plain listing wrote to the device.
    EXPECT_EQ(run({"ports", device.c_str()}), 2);
    EXPECT_EQ(focuser.commands().size(), 1u);
    focuser.stop();
}

// Two focusers in one settings file: each command reaches the one --device
// names, by its own stored port, and `ports` says whose each port is. A
// focuser with no port of its own opens nothing, not focuser 0's default.
TEST_F(HostCommandsTest, EachFocuserHasAStoredPortOfItsOwn) {
    PtyFocuser first({});
    PtyFocuser second({});
    std::string error;
    ASSERT_TRUE(first.start(error)) << error;
    ASSERT_TRUE(second.start(error)) << error;
    const std::string a = first.devicePath();
    const std::string b = second.devicePath();
    ASSERT_EQ(run({"port", a.c_str()}), 0) << err;
    ASSERT_EQ(run({"--device", "1", "port", b.c_str()}), 0) << err;
    // Focuser 0 uses the plain section and focuser 1 a numbered one. The second store must leave
    // the first section as it was, which the comparison of the whole file proves.
    EXPECT_EQ(stored(), "[Tovarin]\nPortName = " + a + "\n[Tovarin.1]\nPortName = " + b + "\n");

    ASSERT_EQ(run({"--json", "--device", "1", "status"}), 0) << err;
    EXPECT_TRUE(first.commands().empty()) << "focuser 0 was reached for focuser 1";
    EXPECT_FALSE(second.commands().empty());

    ASSERT_EQ(run({"--json", "ports"}), 0) << err;
    const auto doc = nlohmann::json::parse(out);
    EXPECT_EQ(doc["stored"], a);
    for (const auto& [name, whose] : {std::make_pair(a, 0), std::make_pair(b, 1)}) {
        const auto it = std::find_if(doc["ports"].begin(), doc["ports"].end(),
                                     [&](const auto& p) { return p["name"] == name; });
        ASSERT_NE(it, doc["ports"].end()) << out;
        // The owners are given as an array of numbers even when there is just one, so a reader of
        // the JSON meets the same type in both entries.
        EXPECT_EQ((*it)["focusers"], nlohmann::json::array({whose})) << name;
    }
    ASSERT_EQ(run({"--device", "1", "ports"}), 0) << err;
    // The star follows --device: with --device 1 it stands before the port of focuser 1, and the
    // port of focuser 0 is listed with its owner but without a star.
    EXPECT_NE(out.find("* " + b + "  (stored for focuser 1)"), std::string::npos) << out;
    EXPECT_NE(out.find("  " + a + "  (stored for focuser 0)"), std::string::npos) << out;

    // Counted before the run for focuser 2, which has no port stored. If the program fell back on
    // another focuser's port, one of the two histories would grow and the comparison below would
    // fail.
    const std::size_t heard = first.commands().size() + second.commands().size();
    EXPECT_EQ(run({"--device", "2", "status"}), 1);
    EXPECT_NE(err.find("no port is stored for focuser 2"), std::string::npos) << err;
    EXPECT_NE(err.find("'tovarin-host --device 2 port NAME'"), std::string::npos) << err;
    EXPECT_EQ(first.commands().size() + second.commands().size(), heard);
    ASSERT_EQ(run({"--json", "--device", "2", "port"}), 0) << err;
    // Asking what is stored is no failure when nothing is: the exit status is 0 and the name is
    // null, while status, which needs the port, ends with 1.
    EXPECT_TRUE(nlohmann::json::parse(out)["portName"].is_null()) << out;

    for (const char* bad : {"16", "-1", "one", ""}) {
        EXPECT_EQ(run({"--device", bad, "status"}), 2) << bad;
    }
    EXPECT_EQ(run({"--device", "1", "serve"}), 2);
    EXPECT_NE(err.find("--device is for the other commands"), std::string::npos) << err;
    first.stop();
    second.stop();
}

TEST_F(HostCommandsTest, AGotoForcedBeyondALimitSaysWhereItWillEnd) {
    PtyFocuser::Options o;
    // Ten steps short of the limit of 60000. The goto asks for 60100, so with --force the target
    // is cut to 60000, and the result and the warning must both say so.
    o.focuser.position = 59990;
    PtyFocuser focuser(o);
    std::string error;
    ASSERT_TRUE(focuser.start(error)) << error;
    ASSERT_EQ(run({"--json", "--port", focuser.devicePath().c_str(), "goto", "--force", "60100"}),
              0)
        << err;
    const auto doc = nlohmann::json::parse(out);
    EXPECT_EQ(doc["target"], 60000);
    EXPECT_EQ(doc["position"], 60000);
    ASSERT_EQ(doc["warnings"].size(), 1u) << out;
    EXPECT_NE(doc["warnings"][0].get<std::string>().find("60100 lies outside 0 to 60000"),
              std::string::npos);
    focuser.stop();
}

// The moves a command sent, in order.
std::vector<std::string> movesSent(const PtyFocuser& focuser) {
    // CO and CI are the two move commands: in the tests below a goto to a higher position sends CO
    // and one to a lower position CI. The history is never cleared, so the result covers all moves
    // since the focuser was started.
    std::vector<std::string> moves;
    for (const std::string& c : focuser.commands()) {
        // rfind with a start position of 0 can match at the very beginning only, so this asks
        // whether the command starts with those letters and does not search the rest of it.
        if (c.rfind("CO", 0) == 0 || c.rfind("CI", 0) == 0) moves.push_back(c);
    }
    return moves;
}

// Farther than the driver takes at once, in legs each no longer than that,
// either way, to the very position asked.
TEST_F(HostCommandsTest, AGotoBeyondTheLargestMoveGoesInLegs) {
    PtyFocuser::Options o;
    o.focuser.maximum = 5000000;
    o.focuser.position = 0;
    o.focuser.stepsPerSecond = 1e7;
    PtyFocuser focuser(o);
    std::string error;
    ASSERT_TRUE(focuser.start(error)) << error;
    const std::string port = focuser.devicePath();
    // From 0 to 3000000: three legs of 999999 make 2999997, and a last leg of 3 completes it. Back
    // to 1000000 is 2000000 steps: two legs make 1999998, and 2 remain. Short numbers are padded
    // with spaces to five columns, hence "CO    3#". The second row starts where the first one
    // ended, so the rows cannot change places.
    const struct {
        const char* position;
        std::vector<std::string> legs;
    } cases[] = {
        {"3000000", {"CO999999#", "CO999999#", "CO999999#", "CO    3#"}},
        {"1000000", {"CI999999#", "CI999999#", "CI    2#"}},
    };
    // How many moves the earlier rows had sent. The history keeps growing, so each row compares
    // only the part after this mark.
    std::size_t before = 0;
    for (const auto& c : cases) {
        ASSERT_EQ(run({"--json", "--port", port.c_str(), "goto", c.position}), 0)
            << c.position << ": " << err;
        const auto doc = nlohmann::json::parse(out);
        EXPECT_EQ(doc["position"], std::stoi(c.position)) << out;
        EXPECT_EQ(doc["moving"], false) << out;
        const std::vector<std::string> moves = movesSent(focuser);
        EXPECT_EQ(std::vector<std::string>(moves.begin() + before, moves.end()), c.legs)
            << c.position;
        before = moves.size();
    }
    focuser.stop();
}

// A move is sent only to a focuser seen standing: one still moving (from a
// program stopped mid-move) is said to move, with halt named, and nothing is sent.
TEST_F(HostCommandsTest, AMoveWaitsForNoFocuserStillMoving) {
    PtyFocuser::Options o;
    // At this speed the 5000 steps sent below take ten seconds, long enough to still be under way
    // while both commands are tried.
    o.focuser.stepsPerSecond = 500;
    PtyFocuser focuser(o);
    std::string error;
    ASSERT_TRUE(focuser.start(error)) << error;
    const std::string port = focuser.devicePath();
    // A move left running: sent as a driver sends it, by a program gone since.
    {
        const int line = ::open(port.c_str(), O_RDWR | O_NOCTTY);
        ASSERT_GE(line, 0);
        ASSERT_EQ(::write(line, "CO 5000#", 8), 8);
        ::close(line);
    }
    for (int i = 0; i < 100 && !focuser.isMoving(); ++i) ::usleep(10000);
    ASSERT_TRUE(focuser.isMoving());
    for (std::vector<const char*> words :
         {std::vector<const char*>{"move", "100"}, std::vector<const char*>{"goto", "30000"}}) {
        std::vector<const char*> line{"--json", "--port", port.c_str()};
        line.insert(line.end(), words.begin(), words.end());
        EXPECT_EQ(run(line), 1) << words[0] << ": " << out;
        const auto doc = nlohmann::json::parse(out);
        EXPECT_EQ(doc["moving"], true) << out;
        // No move was begun, so there is no target to report; a field with the position asked for
        // would suggest that the focuser was on its way there.
        EXPECT_FALSE(doc.contains("target")) << out;
        EXPECT_NE(err.find("the focuser is moving"), std::string::npos) << err;
        EXPECT_NE(err.find("'tovarin-host halt' stops it"), std::string::npos) << err;
    }
    // Still just the one move from the start of the test, so neither move nor goto slipped through
    // behind its error message.
    EXPECT_EQ(movesSent(focuser), std::vector<std::string>{"CO 5000#"});
    // Halts are not among the commands counted above, so this is what shows that the refusals did
    // not stop a movement that someone else had begun.
    EXPECT_TRUE(focuser.isMoving());
    focuser.stop();
}

TEST_F(HostCommandsTest, DemoAndStatusMeanTheSameByLinked) {
    ASSERT_EQ(run({"--json", "demo", "--speed", "100000"}), 0) << err;
    const auto doc = nlohmann::json::parse(out);
    EXPECT_EQ(doc["linked"], true);
    EXPECT_EQ(doc["position"], 30000);
}

TEST_F(HostCommandsTest, HelpTeaches) {
    ASSERT_EQ(run({"help", "check"}), 0);
    EXPECT_NE(out.find("moves the focuser"), std::string::npos) << out;
    ASSERT_EQ(run({"move", "--help"}), 0);
    for (const char* part :
         {"STEPS INT", "--port NAME", "--json", "Examples:", "tovarin-host move 500"}) {
        EXPECT_NE(out.find(part), std::string::npos) << part << " in " << out;
    }
    // The table of exit statuses belongs to the program's help alone and is looked for there
    // further down; repeating it under every command would bury what is special to that command.
    EXPECT_EQ(out.find("Exit status"), std::string::npos) << out;
    ASSERT_EQ(run({"simulate", "--help"}), 0);
    // Options shared by several commands must show up only where they have an effect, so a reader
    // is not offered one that the command would refuse.
    EXPECT_EQ(out.find("--trace"), std::string::npos) << "simulate does not trace: " << out;
    ASSERT_EQ(run({"--help"}), 0);
    EXPECT_NE(out.find("Exit status"), std::string::npos) << out;
    EXPECT_NE(out.find("ports"), std::string::npos) << out;
    // Every command's help ends with examples of it.
    for (auto e = HostCommands::begin(); e != HostCommands::end(); ++e) {
        ASSERT_EQ(run({e->name, "--help"}), 0) << e->name;
        EXPECT_NE(out.find(std::string("Examples:\n  tovarin-host ")), std::string::npos)
            << e->name << ": " << out;
    }
    // port heeds --port: it says the name was for one run only.
    ASSERT_EQ(run({"port", "--help"}), 0);
    EXPECT_NE(out.find("--port NAME"), std::string::npos) << out;
}

TEST_F(HostCommandsTest, HelpAndVersion) {
    EXPECT_EQ(run({"help", "move"}), 0);
    EXPECT_NE(out.find("STEPS"), std::string::npos) << out;
    EXPECT_EQ(run({"move", "--help"}), 0);
    EXPECT_NE(out.find("--force"), std::string::npos) << out;
    EXPECT_EQ(run({"--version"}), 0);
    // Only the leading "1." is checked, so a later 1.x passes without a change here.
    EXPECT_NE(out.find("tovarin-host 1."), std::string::npos) << out;
}

// Why a port cannot be used is told by the port's cause, whatever the
// system's words, and the advice follows it.
TEST_F(HostCommandsTest, APortThatCannotBeUsedGetsTheAdviceForItsCause) {
    PtyFocuser focuser({});
    std::string error;
    ASSERT_TRUE(focuser.start(error)) << error;
    const std::string device = focuser.devicePath();
    // Tells whether this user can be kept out by the mark that a program puts on a port it holds.
    // An ordinary user is; root is not, so for root the cases need a system that lets the mark be
    // read with TIOCGEXCL. Where that fails too, the Held rows are skipped.
    int exclusive = 0;
    const int probe = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    // Root passes the mark, and sees it only where the system tells of it.
    const bool holdsBind = ::geteuid() != 0 || ::ioctl(probe, TIOCGEXCL, &exclusive) == 0;
    ::close(probe);
    // Held means that another port object in this process has the device open during the run;
    // Locked means that the device's permissions are all taken away for that time.
    enum class Trouble { Held, Locked };
    struct Case {
        const char* what;
        std::vector<std::string> words;
        Trouble trouble;
        int status;
        std::vector<std::string> says;
    };
    const Case cases[] = {
        {"held",
         {"--port", device, "status"},
         Trouble::Held,
         1,
         {"it is in use by another program", "Close the program that has it open"}},
        {"held, halting",
         {"--port", device, "halt"},
         Trouble::Held,
         1,
         {"it is in use by another program", "halts with Ctrl-C there"}},
        {"not this user's",
         {"--port", device, "status"},
         Trouble::Locked,
         1,
         {"permission denied", "dialout"}},
        {"not this user's, probed", {"ports", "--probe", device}, Trouble::Locked, 1, {"dialout"}},
    };
    for (const Case& c : cases) {
        // Root opens whatever the mode says.
        if (c.trouble == Trouble::Locked ? ::geteuid() == 0 : !holdsBind) continue;
        // Made afresh for each case and alive until its end, so in the Held cases the port is
        // still open while the program tries to use it.
        PosixSerialPort holder;
        struct stat before {};
        if (c.trouble == Trouble::Held) {
            std::uint32_t baud = 9600;
            int parity = 0;
            ASSERT_EQ(holder.open(device.c_str(), baud, parity, ""), 0) << holder.lastError();
        } else {
            ASSERT_EQ(::stat(device.c_str(), &before), 0);
            // With mode 0 even the owner cannot open the device for reading or writing. The old
            // mode was read just before, as it could not be known afterwards.
            ASSERT_EQ(::chmod(device.c_str(), 0), 0);
        }
        std::vector<const char*> argv;
        for (const auto& w : c.words) argv.push_back(w.c_str());
        const int status = run(argv);
        // Put back straight after the run and before any check, as later cases open the same
        // device. The mask drops the file type bits that st_mode also holds and keeps the twelve
        // permission bits that chmod takes.
        if (c.trouble == Trouble::Locked) ::chmod(device.c_str(), before.st_mode & 07777);
        EXPECT_EQ(status, c.status) << c.what << "\n" << err;
        for (const auto& part : c.says) {
            // Both streams are searched together, so a row passes whether its command gives the
            // advice in its listing or in its error message.
            EXPECT_NE((out + err).find(part), std::string::npos) << c.what << ": " << part << "\n"
                                                                 << out << err;
        }
    }
    focuser.stop();
}

}  // namespace
