/*
 * Hands the process arguments to HostCommands::main and exits with its result.
 */
#include "cli/HostCommands.h"

int main(int argc, char** argv) { return HostCommands::main(argc, argv); }
