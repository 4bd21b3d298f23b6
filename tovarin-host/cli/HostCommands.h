#pragma once

#include <iosfwd>

#include "cli/CommandLine.h"
#include "cli/Output.h"

// The program: the table of its commands, the one place a command is added,
// and the run of one command line against it.
class HostCommands {
public:
    // The commands, in the order the overview lists them.
    static const CommandLine::Entry* begin();
    static const CommandLine::Entry* end();

    // The program on stdout and stderr.
    static int main(int argc, const char* const* argv);
    // Parses the line, runs the command and gives the program's exit status;
    // what is printed goes to `out` and `err`, `columns` is the width of the
    // terminal `out` shows on (empty when it is none), and text for people is
    // wrapped at `width` (80 when empty) when it is not.
    static int main(int argc, const char* const* argv, std::ostream& out, std::ostream& err,
                    const Output::Columns& columns, const Output::Columns& width = nullptr);
};
