#include "cli/HostCommands.h"

#if defined(_WIN32)
#include <string>
#include <vector>

#include "services/Win32Text.h"

// Windows keeps a program's command line in UTF-16: main's arguments come in
// the ANSI code page, which has no "Иван" and turns "Jürgen" into whatever
// its own letters are. `/?` asks for help, as of every Windows program.
int main() {
    std::vector<std::string> arguments = Win32Text::arguments();
    bool options = true;
    for (std::size_t i = 1; i < arguments.size(); ++i) {
        if (arguments[i] == "--") options = false;
        if (options && arguments[i] == "/?") arguments[i] = "--help";
    }
    std::vector<const char*> argv;
    for (const std::string& a : arguments) argv.push_back(a.c_str());
    argv.push_back(nullptr);
    return HostCommands::main(static_cast<int>(arguments.size()), argv.data());
}
#else
int main(int argc, char** argv) { return HostCommands::main(argc, argv); }
#endif
