/*
 * Parses the arguments and runs the resulting commands; a parse failure is reported on stderr with
 * exit code 2.
 */
#include <cstdio>
#include <string>

#include "CommandLine.h"
#include "HostCommands.h"

int main(int argc, char** argv) {
    CommandLine line;
    std::string error;
    if (!CommandLine::parse(argc, argv, line, error)) {
        std::fprintf(stderr, "tovarin-host: %s (try --help)\n", error.c_str());
        return 2;
    }
    return HostCommands(std::move(line)).run();
}
